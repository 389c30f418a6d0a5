// Compose execution: the recognised text of a compose session is rewritten by
// the chat model of the selected compose mode within a time limit, then
// post-processed (without inverse text normalisation) and inserted. A reply
// that comes too late or was cut off falls back to the recognised text; a
// missing rewriter gets one awaited token refresh and one more attempt; any
// other failure inserts nothing but keeps the recognised text as the last
// transcription, so it can still be copied. Also the compose processing HUD
// and its fail-safe, which ends a compose interaction stuck in processing.
#include "quillo/orchestrator/QuilloModel.h"

#include <cstdio>

#include "quillo/app/CloudAccessPresentationMapper.h"
#include "quillo/app/MainUIRoute.h"
#include "quillo/async/Sleep.h"
#include "quillo/auth/CloudProviderAccessProjector.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/bridge/Overloaded.h"
#include "quillo/bridge/Unicode.h"
#include "quillo/core/Logger.h"
#include "quillo/diagnostics/DiagnosticsReport.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/orchestrator/MainUIRouting.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/rewrite/ComposeRewriteExecutor.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

using namespace std::chrono_literals;
using inference::transcribe::session::ActiveSessionTaskKind;
using rewrite::ComposeProviderUnavailableError;
using rewrite::ComposeRewriteFailure;
using rewrite::ComposeRewriteOperationError;
using rewrite::ComposeRewriteTimeoutError;
using rewrite::RewriteError;

// Shortest time the recognised text stays on the HUD in its pending look before the flow moves on
// to post-processing and insertion.
constexpr auto kMinimumPendingTextTime = 220ms;
// Added on top of the session's compose timeout, so the fail-safe fires later than that limit
// instead of racing it.
constexpr auto kFailSafeMargin = 2s;
// Passed to finishProcessingHUD on the paths that end without inserting text.
constexpr auto kProcessingFinishDelay = 180ms;

std::string formatSeconds(async::Duration duration)
{
    // snprintf writes at most the buffer's size including the terminator, so an extreme value
    // would be cut instead of overrunning. A duration of 1500 ms gives "1.500".
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", std::chrono::duration<double>(duration).count());
    return buffer;
}

std::int64_t characters(const std::string &text)
{
    // Counts graphemes, not bytes, so the logged sizes match what a reader would call characters:
    // an "é" stored as two UTF-8 bytes counts as one.
    return static_cast<std::int64_t>(unicode::graphemeCount(text));
}

QString qt(const std::string &text)
{
    return QString::fromStdString(text);
}

// The rewrite of one attempt: the compose rewriter's reply, trimmed; a blank
// reply counts as an empty response.
QCoro::Task<Result<std::string, ComposeRewriteOperationError>> rewriteComposeText(std::weak_ptr<QuilloModel> weak,
                                                                                 std::string input,
                                                                                 async::CancellationToken cancel)
{
    // A model that is already gone is reported as an unavailable provider, the same error as a
    // rewriter that could not be made, so the caller has one case to handle for both.
    auto model = weak.lock();
    if (!model)
        co_return fail(ComposeRewriteOperationError(ComposeProviderUnavailableError{}));
    auto making = model->makeComposeRewriter();
    auto rewriter = co_await making;
    if (!rewriter)
        co_return fail(ComposeRewriteOperationError(ComposeProviderUnavailableError{}));
    model.reset(); // the request does not keep the model alive
    auto rewriting = rewriter->rewriteText(std::move(input), cancel);
    auto reply = co_await rewriting;
    if (!reply)
        co_return fail(ComposeRewriteOperationError(reply.error()));
    // A reply of blanks and line breaks trims to nothing and becomes an error here. The caller
    // treats that as a failed rewrite, not as a fallback to the recognised text, which is kept for
    // timeouts and truncated replies.
    auto trimmed = unicode::trimmed(*reply);
    if (trimmed.empty())
        co_return fail(ComposeRewriteOperationError(RewriteError::emptyResponse()));
    co_return trimmed;
}

} // namespace

QCoro::Task<> QuilloModel::composeTranscriptionAndFinish(std::string text,
                                                         std::optional<core::TranscriptionPipelineContext> baseContext,
                                                         std::uint64_t sessionID,
                                                         std::shared_ptr<core::TranscriptionTraceSpan> trace,
                                                         bool showRewritePendingOnTextHUD,
                                                         core::InferenceTrace inferenceTrace,
                                                         async::CancellationToken cancel)
{
    // Holds the model for the whole coroutine. The lambdas below capture this, and members are
    // used after each co_await, so without it the model could be destroyed during a wait.
    auto self = shared_from_this();
    std::shared_ptr<core::TranscriptionTraceSpan> span;
    if (trace)
        span = trace->startChild("quillo.compose", "rewrite + insert");
    // The span is not closed automatically by this code: every return path below has to call this,
    // directly or through endMovedOn, and a new early return must do so too.
    const auto finishSpan = [&span] {
        if (span)
            span->finish();
    };
    const auto mark = [&span](const std::string &key, core::SpanValue value) {
        if (span)
            span->setData(key, std::move(value));
    };
    const auto outcomeTag = [&span](const std::string &outcome) {
        if (span)
            span->setTag("compose.rewrite.outcome", outcome);
    };
    const auto diag = [this, &inferenceTrace](const std::string &message) {
        m_logger.log(inferenceTrace.prefix("DIAG") + message);
    };

    // The interaction this text belongs to. A fail-safe, a sign-out, a provider
    // switch or a listener change while the rewrite runs moves it on: what
    // the rewrite returns is then typed nowhere.
    const auto &sessionState = m_interactionDomain.sessionState;
    // Taken before the first co_await, so that movedOn() compares the state after a wait with the
    // state in which the text arrived.
    const auto generation = sessionState.currentInteractionGeneration();
    const bool sessionWasActive = sessionState.isComposeSessionActive(sessionID);
    // The session check counts only if the session was active at the start. Without that
    // condition, text handed over for a session that was not active would be dropped after the
    // first wait even though nothing had changed.
    const auto movedOn = [this, &cancel, generation, sessionWasActive, sessionID] {
        const auto &state = m_interactionDomain.sessionState;
        return cancel.isCancelled() || !state.isInteractionGenerationCurrent(generation) ||
               (sessionWasActive && !state.isComposeSessionActive(sessionID));
    };

    // From here on the trimmed text is used for the rewrite, the fallback, the cached
    // transcription and the context. Blank text takes the no-speech path before any HUD is shown
    // or request made.
    const std::string input = unicode::trimmed(text);
    if (input.empty()) {
        handleNoSpeechDetected(sessionID);
        finishSpan();
        co_return;
    }

    std::optional<async::Duration> pendingStart;
    // Two ways of waiting: the text HUD shows the recognised words and records a start time for
    // the minimum display below, while the spinner goes through showComposeProcessingHUD, which
    // also arms the fail-safe for this session.
    if (showRewritePendingOnTextHUD) {
        m_hud.showTranscribingPending(qt(input));
        mark("compose.hud.pending_mode", std::string("text_shimmer"));
        pendingStart = m_clock.bootNow();
    } else {
        showComposeProcessingHUD("compose-rewrite-pending", sessionID);
        mark("compose.hud.pending_mode", std::string("spinner"));
    }

    // Read before the first wait, so the id and name recorded in the context are those of the mode
    // selected when the rewrite began, even if the selection changes meanwhile.
    const ComposeMode mode = m_composeModeStore.selectedMode();
    // Each call starts a new rewrite with the full time limit, so the second attempt does not
    // inherit what the first one used up. The input is captured by reference, which holds because
    // it lives in this coroutine's frame until the attempts are over.
    const auto attempt = [this, &input, &cancel] {
        return rewrite::ComposeRewriteExecutor::runRewriteWithTimeout(
            input, kComposeRewriteTimeout,
            [weak = weakSelf()](std::string in, async::CancellationToken token) {
                return rewriteComposeText(weak, std::move(in), std::move(token));
            },
            m_clock, cancel);
    };
    const auto unavailable = [](const Result<std::string, ComposeRewriteFailure> &result) {
        return !result && std::holds_alternative<ComposeProviderUnavailableError>(result.error());
    };

    const auto sid = std::to_string(sessionID);
    // Leaves the HUD alone and caches nothing: the interaction has ended elsewhere, so only the
    // log and the span record at which step it was noticed.
    const auto endMovedOn = [&](const char *step) {
        diag("compose.rewrite dropped sid=" + sid + " step=" + step);
        outcomeTag("interaction_ended");
        finishSpan();
    };

    auto first = attempt();
    auto result = co_await first;
    // Checked before the result is looked at, so a rewrite that returns an error because it was
    // cancelled is recorded as an ended interaction and shows no error message.
    if (movedOn()) {
        endMovedOn("rewrite");
        co_return;
    }
    // Just this kind of failure is retried, and at most once. If the refresh returns false, or the
    // second attempt is unavailable too, the result stays unavailable and is presented in the
    // failure branch below.
    if (unavailable(result)) {
        auto refreshing = refreshComposeCloudTokenIfNeeded("compose-rewriter-unavailable");
        const bool refreshed = co_await refreshing;
        if (movedOn()) {
            endMovedOn("refresh");
            co_return;
        }
        if (refreshed) {
            auto second = attempt();
            result = co_await second;
            if (movedOn()) {
                endMovedOn("rewrite");
                co_return;
            }
        }
    }

    std::string output;
    bool fallback = false;
    if (result) {
        output = *result;
        outcomeTag("success");
        diag("compose.rewrite success sid=" + sid + " in_chars=" + std::to_string(characters(input)) +
             " out_chars=" + std::to_string(characters(output)));
    } else {
        const auto &failure = result.error();
        // Both pointers refer into the error held by result, so result must not be reassigned
        // while they are in use.
        const auto *timeout = std::get_if<ComposeRewriteTimeoutError>(&failure);
        const auto *rewriteError = std::get_if<RewriteError>(&failure);
        if (timeout) {
            const auto seconds = formatSeconds(timeout->timeout);
            outcomeTag("timeout_fallback");
            mark("compose.rewrite.timeout_seconds", std::chrono::duration<double>(timeout->timeout).count());
            if (auto *reporting = m_env.errorReporting)
                reporting->addBreadcrumb("info", "compose",
                                         "rewrite timeout sid=" + sid + " timeout=" + seconds + "s fallback=asr");
            diag("compose.rewrite timeout sid=" + sid + " timeout=" + seconds + "s fallback=asr");
            output = input;
            // Marks the output as recognised text, not a rewritten reply; the flag ends up in the
            // span and in the rewrite context further down.
            fallback = true;
        } else if (rewriteError && rewriteError->kind() == RewriteError::Kind::truncated) {
            const auto description = rewriteError->errorDescription();
            outcomeTag("truncated_fallback");
            mark("compose.rewrite.error", description);
            diag("compose.rewrite truncated sid=" + sid + " " + description + " fallback=asr");
            output = input;
            fallback = true;
        } else {
            // Nothing is inserted, but the dictation is not lost: the result
            // card's copy action still offers the recognised text.
            cacheLastTranscription(input);
            if (std::holds_alternative<ComposeProviderUnavailableError>(failure)) {
                outcomeTag("provider_unavailable");
                mark("compose.rewrite.error", std::string("provider_unavailable"));
                // The message is shown before the processing HUD is finished, and the finish
                // carries a short delay; the generic failure below keeps the same order.
                presentComposeCloudAccessUnavailable();
                finishProcessingHUD("compose-provider-unavailable", kProcessingFinishDelay);
            } else {
                const auto description = rewrite::describe(failure);
                outcomeTag("failed");
                mark("compose.rewrite.error", description);
                m_hud.showTransientError(QStringLiteral("Compose rewrite failed"),
                                         qt(diagnostics::DiagnosticsReport::sanitizeForDisplay(description)),
                                         kNoSpeechErrorAutoHide);
                finishProcessingHUD("compose-rewrite-failed", kProcessingFinishDelay);
            }
            finishSpan();
            co_return;
        }
    }

    // Set only when the text HUD was used. If the rewrite took 150 ms, the remaining 220 - 150 =
    // 70 ms are waited out; after 300 ms there is no wait. This keeps a quick reply from replacing
    // the text almost as soon as it appears.
    if (pendingStart) {
        const auto elapsed = m_clock.bootNow() - *pendingStart;
        if (elapsed < kMinimumPendingTextTime) {
            auto waiting = async::sleepForBootTime(kMinimumPendingTextTime - elapsed, cancel, m_clock);
            co_await waiting; // the check below decides what a cancelled wait means
            if (movedOn()) {
                endMovedOn("settle");
                co_return;
            }
        }
    }

    // Runs for fallback text as well as for a rewritten reply, so both go through the same steps
    // before insertion.
    auto processing = postProcessTextWithContext(output, std::nullopt, AppliedProcessing{}, AppliedProcessing{}, false,
                                                 trace, inferenceTrace);
    auto processed = co_await processing;
    // Post-processing can leave nothing but blanks, so the emptiness check is repeated on its
    // result; in that case an error is shown and nothing is inserted.
    const std::string finalText = unicode::trimmed(processed.output);
    if (finalText.empty()) {
        m_hud.showTransientError(QStringLiteral("Compose output is empty."), std::nullopt, kNoSpeechErrorAutoHide);
        finishProcessingHUD("compose-empty-output", kProcessingFinishDelay);
        finishSpan();
        co_return;
    }
    if (fallback)
        mark("compose.rewrite.fallback_inserted", true);

    core::TranscriptionPipelineContext context;
    // A context supplied by the caller is moved in and extended, keeping its own source and raw
    // text. Otherwise a compose context is built with the trimmed input as the raw text.
    if (baseContext) {
        context = std::move(*baseContext);
    } else {
        context.source = core::TranscriptionPipelineContext::Source::compose;
        context.rawASRText = input;
    }
    // Keeps three stages apart: input is the recognised text, output is the reply before
    // post-processing, and finalText is what gets inserted. On a fallback, input and output are
    // equal and the flag tells why.
    core::ComposeRewriteContext rewriteContext{mode.id, mode.name, input, output, fallback};
    context = context.withComposeRewrite(std::move(rewriteContext), finalText)
                  .withPostProcessing(processed.context, finalText);

    playCompletionCueIfEligible(sessionID);
    auto inserting = insertTranscriptionAndFinish(finalText, std::move(context), trace, inferenceTrace);
    co_await inserting;
    // Finished after the insertion has been awaited, because the span covers both the rewrite and
    // the insert.
    finishSpan();
}

// Turns the state of cloud access into one HUD message. A blocked state gives a prompt with an
// action button; the other outcomes give a transient error that hides by itself.
void QuilloModel::presentComposeCloudAccessUnavailable()
{
    const auto provider = selectedComposeProvider();
    std::optional<app::CloudProviderAccessState> projected;
    if (auto *store = m_env.cloudTokenStore) {
        const auto &state = store->state();
        // In the Idle state the store's latest snapshot is used in place of the state's own, so
        // the projection can still draw on what was last known.
        const auto snapshot = std::holds_alternative<app::CloudAccessState::Idle>(state.value()) ? store->latestSnapshot()
                                                                                                   : state.snapshot();
        projected = auth::CloudProviderAccessProjector::project(provider, state, store->bootstrapState(), snapshot);
    } else {
        // Without a token store the projection gets default-constructed states and no snapshot, so
        // the provider alone tells the cases apart.
        projected = auth::CloudProviderAccessProjector::project(provider, app::CloudAccessState{},
                                                                app::CloudAccessBootstrapState{}, std::nullopt);
    }
    const auto transient = [this](const std::string &title, const std::string &message) {
        m_hud.showTransientError(qt(title), qt(message), kNoSpeechErrorAutoHide);
    };
    // No projection means there is no access state to explain, so a general retry message is
    // shown.
    if (!projected) {
        transient("Compose is unavailable.", "Cloud access is still preparing. Please retry in a second.");
        return;
    }
    std::visit(Overloaded{
                   [&](const app::CloudProviderAccessState::Blocked &blocked) {
                       const auto shown = app::CloudAccessPresentationMapper::blocked(blocked.reason, blocked.snapshot);
                       // The action may be chosen long after this method has returned, so it holds
                       // the model weakly and does nothing if the model or the main UI is absent.
                       m_hud.showPrompt(qt(shown.message), qt(shown.actionTitle), [weak = weakSelf()] {
                           auto model = weak.lock();
                           if (model && model->m_env.mainUI)
                               model->m_env.mainUI->open(app::MainUIRoute::settings);
                       });
                   },
                   [&](const app::CloudProviderAccessState::Unavailable &unavailable) {
                       const auto shown = app::CloudAccessPresentationMapper::unavailable(unavailable.issue);
                       transient(shown.title, shown.message);
                   },
                   [&](const app::CloudProviderAccessState::Preparing &) {
                       transient("Preparing cloud access\u2026", "Please try again in a moment.");
                   },
                   [&](const app::CloudProviderAccessState::Available &) {
                       // Reached when no rewriter could be had although access now projects as
                       // available, for example because the state changed in between; the user is
                       // simply asked to retry.
                       transient("Compose is unavailable.", "Cloud access is still preparing. Please retry in a second.");
                   },
               },
               projected->value());
}

// The session id decides about the fail-safe: with one, a new watchdog is armed for that session;
// without one, the current fail-safe state is cancelled, since there is no session whose end it
// could watch.
void QuilloModel::showComposeProcessingHUD(const std::string &reason, std::optional<std::uint64_t> sessionID)
{
    m_interactionDomain.presentationState.markProcessingHUDStarted(m_clock.bootNow());
    if (m_settings.debugTraceEnabled())
        m_logger.log(interactionTrace().prefix("TRACE") + "hud.compose_processing show reason=" + reason);
    m_hud.showComposeProcessing(std::nullopt, nullptr);
    if (!sessionID)
        cancelComposeProcessingFailSafeTaskState();
    else
        armComposeProcessingFailSafeWatchdog(*sessionID, reason);
}

// The watchdog is a task of the session's runtime, tied to the current interaction generation.
// Arming again replaces the earlier task of the same kind, so the limit counts from the latest
// call.
void QuilloModel::armComposeProcessingFailSafeWatchdog(std::uint64_t sessionID, const std::string &reason)
{
    auto &sessionState = m_interactionDomain.sessionState;
    // The policy frozen for the session is preferred, so that settings changed during the session
    // do not alter its limit; one is resolved on the spot when none was frozen.
    auto policy = sessionState.frozenSessionPolicy(sessionID);
    if (!policy)
        policy = resolveFrozenSessionPolicy(nullptr);
    // A compose timeout of 30 s, for example, gives a limit of 32 s.
    const async::Duration limit =
        std::chrono::duration_cast<async::Duration>(policy->finalization.composeTimeout) + kFailSafeMargin;
    // The watchdog carries the token of its own arming and compares it when it wakes, so one that
    // has been superseded but still runs does not end the interaction.
    const auto token = m_interactionDomain.presentationState.issueComposeProcessingFailSafeToken();
    const auto generation = sessionState.currentInteractionGeneration();
    const auto &runtime = ensureInteractionCoordinator().currentRuntime();
    if (!runtime || runtime->sessionID() != sessionID)
        return; // a fail-safe for another session's runtime never starts
    // The model is captured weakly and the session id, token, limit and texts by value, because
    // the task outlasts this call and should not keep the model alive while it sleeps.
    runtime->replaceTask(ActiveSessionTaskKind::composeProcessingFailSafe, generation,
                         [weak = weakSelf(), sessionID, token, limit, policyID = policy->policyID, reason,
                          clock = &m_clock](async::CancellationToken cancel) {
                             return runComposeProcessingFailSafe(weak, sessionID, token, limit, policyID, reason,
                                                                 *clock, cancel);
                         });
}

QCoro::Task<> QuilloModel::runComposeProcessingFailSafe(std::weak_ptr<QuilloModel> weak, std::uint64_t sessionID,
                                                        std::uint64_t token, async::Duration limit,
                                                        std::string policyID, std::string reason, async::Clock &clock,
                                                        async::CancellationToken cancel)
{
    // Sleeps before touching the model, which is locked only once the limit has passed.
    auto sleeping = async::sleepForBootTime(limit, cancel, clock);
    if (co_await sleeping == async::SleepOutcome::Cancelled)
        co_return;
    auto model = weak.lock();
    if (!model)
        co_return;
    // Both conditions must hold after the sleep: the token is still the current one, and this
    // compose session is still active. If the rewrite finished in time, or a later arming took
    // over, the watchdog ends without a log line or message.
    if (!model->m_interactionDomain.presentationState.isCurrentComposeProcessingFailSafeToken(token) ||
        !model->m_interactionDomain.sessionState.isComposeSessionActive(sessionID))
        co_return;
    // The logged figure includes the margin: a 30 s compose timeout appears as 32000.
    const auto timeoutMs = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    model->m_logger.log("Interaction: compose fail-safe triggered sid=" + std::to_string(sessionID) +
                        " policy_id=" + policyID + " timeout_ms=" + std::to_string(timeoutMs) + " reason=" + reason);
    // The interaction is ended before the message is shown. A rewrite still in flight then finds
    // movedOn() true when it returns, so it cannot insert text after the user has been told that
    // the session timed out.
    model->convergeActiveInteractionState("finalizationTimeout");
    model->m_hud.showTransientError(QStringLiteral("Compose timed out"), QStringLiteral("Session ended safely. Try again."),
                                    kNoSpeechErrorAutoHide);
}

} // namespace quillo::orchestrator
