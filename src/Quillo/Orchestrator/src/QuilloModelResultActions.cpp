// What an interaction leaves behind: a partial transcript shown after a bad
// ending, the result card with its copy, dismiss and "Ask AI" actions, the
// last transcription kept for five minutes, and the realtime provider that
// rescued a session, which becomes the selection once the interaction is over.
#include "quillo/orchestrator/QuilloModel.h"

#include <QUrl>

#include "quillo/async/Sleep.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/InteractionHUDCoordinator.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/Pasteboard.h"
#include "quillo/platform/Permissions.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

// A task of the model's scope as the presentation state cancels it.
class ScopedExpiryTask final : public app::CancellableTask {
public:
    explicit ScopedExpiryTask(std::function<void()> cancel) : m_cancel(std::move(cancel)) {}
    void cancel() override
    {
        // Calling an empty std::function throws, so a task built without a cancel action cancels
        // as a no-op.
        if (m_cancel)
            m_cancel();
    }

private:
    std::function<void()> m_cancel;
};

// Only these three endings leave text worth offering: two timeouts and a session that closed
// without its complete result. For any other reason presentRecoveredPartialResult returns false
// and shows nothing.
bool allowsRecoveredResult(app::SessionTerminalReason reason)
{
    using R = app::SessionTerminalReason;
    return reason == R::watchdogTimeout || reason == R::finalizationTimeout || reason == R::missingCompleteResult;
}

} // namespace

// Returns true only after the text went to the cache and onto the card. The false paths all come
// before the first change, so the caller can still present the ending in another way.
bool QuilloModel::presentRecoveredPartialResult(app::SessionTerminalReason reason,
                                                std::optional<std::uint64_t> sessionID, const std::string &flow)
{
    if (!allowsRecoveredResult(reason) || !m_interactionCoordinator || !sessionID)
        return false;
    const auto &runtime = m_interactionCoordinator->currentRuntime();
    // The coordinator may already hold the runtime of a newer session. The id check keeps that
    // session's text from being shown for the one that ended.
    if (!runtime || runtime->sessionID() != *sessionID || !runtime->recoverableTranscript)
        return false;
    // Copied, not referenced: the transcript belongs to the runtime and is cleared a few lines
    // below, before the text is used twice more.
    const std::string text = runtime->recoverableTranscript->text;
    m_logger.log("Interaction: recovered partial result flow=" + flow + " sid=" + std::to_string(*sessionID) +
                 " reason=" + std::string(app::rawValue(reason)) +
                 " chars=" + std::to_string(unicode::graphemeCount(text)));
    m_interactionCoordinator->clearRecoverableTranscript(*sessionID);
    cacheLastTranscription(text);
    showResultPopup(text);
    return true;
}

// The callbacks stay with the HUD, so they hold the model weakly and do nothing once it is gone.
// They capture the text by value, which lets copy and "Ask AI" work on what the card shows even
// after the cached transcription has expired or been replaced.
void QuilloModel::showResultPopup(const std::string &text)
{
    hud::intent::Result result;
    result.text = QString::fromStdString(text);
    result.onDismiss = [weak = weakSelf()] {
        if (auto model = weak.lock())
            model->hideHUD();
    };
    result.onCopy = [weak = weakSelf(), text] {
        auto model = weak.lock();
        if (!model)
            return;
        if (auto *pasteboard = model->m_env.pasteboard) {
            pasteboard->clearContents();
            pasteboard->setString(text);
        }
        model->hideHUD();
    };
    result.onAskAI = [weak = weakSelf(), text] {
        if (auto model = weak.lock())
            model->handleAskAI(text);
    };
    interactionHUD().present(result);
}

void QuilloModel::handleAskAI(const std::string &text)
{
    // The text is one query value: everything but the unreserved characters
    // is escaped, so "&", "=", "+" and "#" stay part of it.
    const QByteArray query = QUrl::toPercentEncoding(QString::fromStdString(text));
    const QString address = QStringLiteral("https://") + QString::fromStdString(m_settings.askAISearchHost()) +
                            QStringLiteral("/search?q=") + QString::fromLatin1(query) + QStringLiteral("&udm=50");
    // The host comes from the settings, so the assembled address is checked before it is opened.
    // An empty host is refused, and a host that brings its own path is too: with "/x" at its end
    // the path becomes "/x/search". A refusal returns before hideHUD, so the card stays up.
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.path() != QStringLiteral("/search"))
        return;
    // The default formatting of QUrl decodes some escapes for display, a space for example.
    // FullyEncoded keeps "a b" as "a%20b" for the program that receives it.
    const auto encoded = url.toString(QUrl::FullyEncoded).toStdString();
    if (m_env.openAddress)
        m_env.openAddress(encoded);
    else
        platform::Permissions::openAddress(QStringLiteral("xdg-open"), QString::fromStdString(encoded));
    hideHUD();
}

// Stores the trimmed text and starts its expiry. Blank text returns early and leaves the previous
// entry with its running timer untouched.
void QuilloModel::cacheLastTranscription(const std::string &text)
{
    auto value = unicode::trimmed(text);
    if (value.empty())
        return;
    setLastTranscription(std::move(value));
    if (auto *panel = dynamic_cast<hud::HUDPanelController *>(&m_hud))
        panel->state().setHasLastResult(true);
    auto &presentation = m_interactionDomain.presentationState;
    // The token ties an expiry task to its entry. If text B replaces text A after two minutes, A's
    // task finds B's token current when it wakes and clears nothing, so B keeps its full lifetime.
    const auto token = presentation.issueLastTranscriptionToken();
    const auto id = m_tasks.start([weak = weakSelf(), token](async::CancellationToken cancel) -> QCoro::Task<> {
        async::Clock *clock = nullptr;
        // The lock lasts only for this statement, so the sleeping task does not keep the model
        // alive.
        if (auto model = weak.lock())
            clock = &model->m_clock;
        if (!clock)
            co_return;
        // Ended or cancelled alike: only the current entry is cleared.
        co_await async::sleepForBootTime(kLastTranscriptionTTL, cancel, *clock);
        auto model = weak.lock();
        if (!model || !model->m_interactionDomain.presentationState.isCurrentLastTranscriptionToken(token))
            co_return;
        model->setLastTranscription(std::nullopt);
        if (auto *panel = dynamic_cast<hud::HUDPanelController *>(&model->m_hud))
            panel->state().setHasLastResult(false);
    });
    // The new token has been issued by this point. An older task that is cancelled now therefore
    // wakes to a token no longer current and cannot clear the new entry.
    presentation.replaceLastTranscriptionExpiryTask(std::make_unique<ScopedExpiryTask>([weak = weakSelf(), id] {
        if (auto model = weak.lock())
            model->m_tasks.cancel(id);
    }));
}

// Only notes the provider; the settings are written later by
// applyDeferredRecoveredRealtimeProviderSelectionIfNeeded. A chat provider cannot become the
// transcription selection, and one already selected needs no change. A later rescue overwrites an
// earlier one still waiting.
void QuilloModel::scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &provider)
{
    if (provider.type() == AIProviderType::chat)
        return;
    if (m_settings.transcribeProviderId() == provider.id)
        return;
    m_deferredRecoveredRealtimeProvider = provider;
}

// Adds the name of the coming provider to a providerUnavailable error and returns other errors
// unchanged. With one attempt or fewer no second provider was tried, so there is nothing to
// announce.
core::TranscriptionSessionError QuilloModel::decorateManagedRealtimeFailureForDeferredSelection(
    core::TranscriptionSessionError error, int attemptedProviderCount)
{
    if (attemptedProviderCount <= 1 || !m_deferredRecoveredRealtimeProvider)
        return error;
    const std::string note = "Future sessions will use " + m_deferredRecoveredRealtimeProvider->name + ".";
    const auto *inference = std::get_if<InferenceError>(&error);
    if (!inference || inference->kind() != InferenceError::Kind::providerUnavailable)
        return error;
    const auto &reason = inference->detail();
    // Makes a repeated call harmless: a detail that already carries the note is not given it
    // twice.
    if (reason.find(note) != std::string::npos)
        return error;
    // "Timed out" becomes "Timed out. Future sessions…", while "Timed out." gets only the space,
    // so the full stop is not doubled.
    const bool endsWithStop = !reason.empty() && reason.back() == '.';
    return InferenceError::providerUnavailable(reason + (endsWithStop ? " " : ". ") + note);
}

void QuilloModel::applyDeferredRecoveredRealtimeProviderSelectionIfNeeded()
{
    // An id of zero means no session of that kind. While either is active the pending provider
    // stays in place for a later call.
    const auto &sessionState = m_interactionDomain.sessionState;
    if (sessionState.activePushToTalkSessionID() != 0 || sessionState.activeComposeSessionID() != 0)
        return;
    if (!m_deferredRecoveredRealtimeProvider)
        return;
    // Taken out before the setters run, so a call that re-enters through a settings change finds
    // nothing pending. The reset is needed because a moved-from optional still counts as filled.
    const auto pending = std::move(*m_deferredRecoveredRealtimeProvider);
    m_deferredRecoveredRealtimeProvider.reset();
    const auto stored = m_providerStore.provider(pending.id);
    if (!stored)
        return; // deleted meanwhile
    if (m_settings.transcribeProviderId() != stored->id)
        m_settings.setTranscribeProviderId(stored->id);
    // The last cloud choice is kept apart from the selection, so an on-device provider leaves it
    // as it was.
    if (stored->capabilities().executionDomain == ProviderExecutionDomain::cloud)
        m_settings.setLastCloudTranscribeProviderId(stored->id);
    m_logger.log("Realtime recovery: persisted provider selection provider=" + stored->name +
                 " id=" + stored->id.toString());
}

} // namespace quillo::orchestrator
