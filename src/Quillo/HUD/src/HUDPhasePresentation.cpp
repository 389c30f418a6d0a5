// The show operations, their timers, the progress ring and the spectrum poll,
// and the toolbar's compose-mode appearance.
#include "quillo/hud/HUDPanelController.h"

#include "quillo/bridge/Unicode.h"
#include "quillo/hud/HexColor.h"

#include <algorithm>

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

// Call before changing the state, so the panel is in front and large enough when the new phase
// starts to animate. If the panel is created here, ensurePanel sets the phase as well, and the
// later show call finds it already in place.
void HUDPanelController::prepare(const Phase &phase)
{
    ensurePanel(phase);
    orderPanelFront();
    preparePanelFrameForPhaseTransition(phase);
}

// Call after the state's show operation, since the phase is read from there. The frame and mouse
// work is done at once instead of waiting for the queued handler, which does not run for a phase
// that ensurePanel set on creation.
void HUDPanelController::finish()
{
    updatePanelFrame(m_state.phase(), true);
    updateMouseInteraction();
}

void HUDPanelController::stopSpectrum() { m_spectrumUpdate.cancel(); }

void HUDPanelController::showMini()
{
    invalidateTransientTimers();
    m_orderOut.cancel();
    m_toolbarHoverExit.cancel();
    // While the phase is still Toolbar, closing the menu schedules a hover-exit check again;
    // handlePhaseChanged cancels it after the phase has moved on.
    dismissComposeDropdown();
    const bool existed = m_panel != nullptr;
    ensurePanel(Phase::mini());
    m_state.returnToMini();
    // A new panel takes the mini frame at once; an existing one shrinks later.
    updatePanelFrame(m_state.phase(), existed);
    updateMouseInteraction();
    orderPanelFront();
}

void HUDPanelController::showListening(bool active, SpectrumProvider spectrumProvider)
{
    Q_UNUSED(active);
    invalidateTransientTimers();
    m_spectrumProvider = std::move(spectrumProvider);
    prepare(Phase::listening());
    m_state.setTranscribingComposeContext(false);
    m_state.showListening();
    finish();
    // Comes last, because pollSpectrum stops at once unless the phase is Listening or Composing.
    startSpectrumUpdates();
}

void HUDPanelController::showComposing(bool active, SpectrumProvider spectrumProvider)
{
    Q_UNUSED(active);
    invalidateTransientTimers();
    m_spectrumProvider = std::move(spectrumProvider);
    prepare(Phase::composing());
    m_state.setTranscribingComposeContext(true);
    m_state.showComposing();
    finish();
    startSpectrumUpdates();
}

// Decides from the state before a transcript is shown. From Composing the first transcript counts
// as compose and its flag is stored; the next one finds Transcribing with that flag set and so
// keeps the answer.
bool HUDPanelController::transcriptBelongsToCompose() const
{
    const Kind kind = m_state.phase().kind();
    return m_state.isComposeSessionActive() || kind == Kind::Composing || kind == Kind::ComposeProcessing ||
           (kind == Kind::Transcribing && m_state.isTranscribingComposeContext());
}

void HUDPanelController::showTranscribing(const QString &confirmed, const std::optional<QString> &provisional)
{
    invalidateTransientTimers();
    stopSpectrum();
    // Has to come before prepare, which may set the phase to Transcribing when it creates the
    // panel and so lose the kind the answer depends on.
    const bool compose = transcriptBelongsToCompose();
    prepare(Phase::transcribing(confirmed, provisional));
    m_state.setTranscribingComposeContext(compose);
    m_state.showTranscribing(confirmed, provisional);
    finish();
}

void HUDPanelController::showTranscribingPending(const QString &confirmed)
{
    invalidateTransientTimers();
    stopSpectrum();
    const bool compose = transcriptBelongsToCompose();
    prepare(Phase::transcribing(confirmed, std::nullopt));
    m_state.setTranscribingComposeContext(compose);
    m_state.showTranscribingPending(confirmed);
    finish();
}

void HUDPanelController::showThinking(std::optional<double> durationSeconds, std::function<void()> onComplete)
{
    invalidateTransientTimers();
    stopSpectrum();
    prepare(Phase::processing());
    m_state.setTranscribingComposeContext(false);
    m_state.showProcessing();
    finish();
    // With no duration, or one of zero or less, the ring stays at 0 and onComplete is never
    // called; the check also guards the division in the loop.
    if (durationSeconds && *durationSeconds > 0)
        startProgressLoop(Phase::processing(), *durationSeconds, std::move(onComplete));
}

void HUDPanelController::showComposeProcessing(std::optional<double> durationSeconds,
                                               std::function<void()> onComplete)
{
    invalidateTransientTimers();
    stopSpectrum();
    prepare(Phase::composeProcessing());
    m_state.setTranscribingComposeContext(true);
    m_state.showComposeProcessing();
    finish();
    if (durationSeconds && *durationSeconds > 0)
        startProgressLoop(Phase::composeProcessing(), *durationSeconds, std::move(onComplete));
}

void HUDPanelController::showBoot(const std::optional<QString> &message)
{
    invalidateTransientTimers();
    stopSpectrum();
    prepare(Phase::boot(message));
    m_state.setOnDismiss({});
    m_state.setOnRetry({});
    m_state.setOnSecondaryAction({});
    m_state.showBoot(message);
    finish();
}

void HUDPanelController::showHelloThenHide(const QString &text, async::Duration after)
{
    invalidateTransientTimers();
    stopSpectrum();
    // Taken after the invalidation raised it, so a later show operation that raises it again voids
    // this timer.
    const auto token = m_transientToken;
    prepare(Phase::hello(text));
    m_state.setOnDismiss({});
    m_state.setOnRetry({});
    m_state.setOnSecondaryAction({});
    m_state.showHello(text);
    finish();
    // There are two waits in a row: the greeting stays for the given time, then
    // finishProcessingAndHide uses the same timer slot for kGreetingToMiniDelay.
    m_autoHide.start(after, [this, token] {
        if (token == m_transientToken && m_state.phase().kind() == Kind::Hello)
            finishProcessingAndHide(kGreetingToMiniDelay);
    });
}

void HUDPanelController::showPrompt(const QString &message, const QString &actionTitle,
                                    std::function<void()> onAction)
{
    invalidateTransientTimers();
    stopSpectrum();
    prepare(Phase::prompt(message, actionTitle));
    m_state.setOnDismiss(HUDAction([this] { showMini(); }));
    // The prompt's action goes into the retry slot; dismissing returns to mini without calling
    // onAction.
    m_state.setOnRetry(HUDAction(std::move(onAction)));
    m_state.setOnSecondaryAction({});
    m_state.showPrompt(message, actionTitle);
    finish();
}

void HUDPanelController::showTransientError(const QString &title, const std::optional<QString> &message,
                                            async::Duration autoHideAfter)
{
    // Only the timer slot moves on: a pending shrink and the spectrum poll stay.
    const auto token = ++m_transientToken;
    m_autoHide.cancel();
    prepare(Phase::error(title, message));
    m_state.setOnDismiss(HUDAction([this] { showMini(); }));
    m_state.setOnRetry({});
    m_state.setOnSecondaryAction({});
    // A spectrum poll still running ends by itself at its next tick, since the phase is then
    // Error.
    m_state.showError(title, message);
    finish();
    m_autoHide.start(autoHideAfter, [this, token] {
        if (token == m_transientToken && m_state.phase().kind() == Kind::Error)
            showMini();
    });
}

void HUDPanelController::showToolbar()
{
    invalidateTransientTimers();
    m_miniDragState.reset();
    m_toolbarHoverExit.cancel();
    dismissComposeDropdown();
    prepare(Phase::toolbar());
    m_state.showToolbar();
    finish();
}

// Unlike showMini, this neither creates a panel nor brings it to the front, and it does not cancel
// the transient timers.
void HUDPanelController::dismissToolbar()
{
    m_miniDragState.reset();
    m_toolbarHoverExit.cancel();
    dismissComposeDropdown();
    m_state.returnToMini();
    finish();
}

void HUDPanelController::scheduleAutoReturnToMini(async::Duration after,
                                                  std::function<bool(const Phase &)> predicate)
{
    // The new token voids an earlier callback of the shared slot, and the copy tells
    // runtimeSnapshot that this timer is a return to mini. The predicate judges the phase at
    // firing time.
    const auto token = ++m_transientToken;
    m_returnToMiniToken = token;
    m_autoHide.start(after, [this, token, predicate = std::move(predicate)] {
        if (token == m_transientToken && predicate(m_state.phase()))
            showMini();
    });
}

void HUDPanelController::finishProcessingAndHide(async::Duration after)
{
    // A card that has taken over in the meantime stays up.
    scheduleAutoReturnToMini(after, [](const Phase &phase) { return !phase.isCard(); });
}

void HUDPanelController::startProgressLoop(const Phase &phase, double durationSeconds,
                                           std::function<void()> onComplete)
{
    // Each loop ends on its own when its phase is left or the ring is full.
    const auto id = m_nextProgressLoop++;
    auto loop = std::make_unique<ProgressLoop>(m_clock);
    loop->phase = phase;
    loop->start = m_clock.now();
    loop->durationSeconds = durationSeconds;
    loop->onComplete = std::move(onComplete);
    // Stays valid until the map entry is erased; the loop's timer goes with it, so no later tick
    // can use the pointer.
    ProgressLoop *raw = loop.get();
    m_progressLoops.emplace(id, std::move(loop));

    // The function refers to itself weakly, since a strong reference would form a cycle and never
    // be freed.
    auto tick = std::make_shared<std::function<void()>>();
    *tick = [this, id, raw, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        const auto end = [this, id, raw] {
            // Moved out before the erase destroys the loop, and called last, when nothing of the
            // loop is needed any more.
            auto completion = std::move(raw->onComplete);
            // A phase left early ends the loop without calling the completion.
            const bool stillShowing = m_state.phase() == raw->phase;
            m_progressLoops.erase(id); // destroys `raw`
            if (stillShowing && completion)
                completion();
        };
        if (!(m_state.phase() == raw->phase)) {
            end();
            return;
        }
        const double elapsed = std::chrono::duration<double>(m_clock.now() - raw->start).count();
        // At 0.5 seconds of 2 this gives 0.25; at 2.1 it is held at 1, which ends the loop.
        const double progress = std::min(elapsed / raw->durationSeconds, 1.0);
        m_state.setProgress(progress);
        if (progress >= 1) {
            end();
            return;
        }
        if (auto next = weakTick.lock())
            raw->timer.start(kTick, [next] { (*next)(); });
    };
    // The loop's timer holds the only strong reference to the tick between ticks.
    (*tick)();
}

void HUDPanelController::startSpectrumUpdates()
{
    m_spectrumUpdate.cancel();
    if (!m_spectrumProvider)
        return;
    pollSpectrum();
}

void HUDPanelController::pollSpectrum()
{
    // Leaving both phases ends the polling, because the next tick is then not scheduled.
    const Kind kind = m_state.phase().kind();
    if ((kind != Kind::Listening && kind != Kind::Composing) || !m_spectrumProvider)
        return;
    // The state's setter stores only a spectrum that differs, so an unchanged
    // one causes no redraw.
    m_state.setAudioSpectrum(m_spectrumProvider());
    m_spectrumUpdate.start(kTick, [this] { pollSpectrum(); });
}

void HUDPanelController::updateComposeMode(const ComposeMode &mode)
{
    m_currentComposeModeId = mode.id;
    const bool isRewrite = mode.id == ComposeMode::rewrite().id;
    const bool isTranslate = mode.id == ComposeMode::translate().id;
    // Translate gets a fixed label whatever the mode's own name is.
    m_state.setToolbarModeName(isTranslate ? QStringLiteral("Translate") : QString::fromStdString(mode.name));
    if (mode.isBuiltin) {
        m_state.setToolbarModeIconSystemName(isRewrite     ? QStringLiteral("pencil.line")
                                             : isTranslate ? QStringLiteral("character.book.closed")
                                                           : QStringLiteral("sparkles"));
    } else {
        // Clearing the value keeps a custom mode from showing the icon of the built-in mode before
        // it.
        m_state.setToolbarModeIconSystemName(std::nullopt);
    }
    // Rewrite has the subtle border whatever its colour; another mode gets it when its colour text
    // cannot be read and white stands in.
    bool subtleBorder = isRewrite;
    if (const auto color = colorFromHex(QString::fromStdString(mode.colorHex))) {
        m_state.setToolbarModeColor(*color);
    } else {
        m_state.setToolbarModeColor(Qt::white);
        subtleBorder = true;
    }
    m_state.setUsesSubtleMiniModeBorder(subtleBorder);
}

void HUDPanelController::setComposeTooltipShortcutLabel(const QString &label)
{
    const QString trimmed = QString::fromStdString(unicode::trimmed(label.toStdString()));
    // Blank input such as two spaces trims to nothing and falls back to Fn.
    m_composeHoverTooltipShortcutLabel = trimmed.isEmpty() ? QStringLiteral("Fn") : trimmed;
    if (composeHoverTooltipConditionHolds())
        showComposeHoverTooltip();
    else
        dismissComposeHoverTooltip();
}

} // namespace quillo::hud
