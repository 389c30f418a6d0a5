// The session policy an interaction is frozen with, its log line, and the
// reset of the per-interaction runtime that begin, cancel and converge share.
#include "quillo/orchestrator/QuilloModel.h"

#include <algorithm>

#include "quillo/async/MainThread.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

namespace {

// Truncates toward zero: 1,999,999 ns is printed as "1".
std::string milliseconds(std::chrono::nanoseconds duration)
{
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

} // namespace

// The inputs a provider may build its policy from. The same values feed the fallback policy, so a
// provider without a policy of its own still follows the user's hold threshold.
app::SessionPolicyContext QuilloModel::sessionPolicyContext() const
{
    app::SessionPolicyContext context;
    // Clamped before the cast, because a negative threshold would wrap to a huge unsigned value
    // and no press would ever count as held.
    context.holdThresholdMs = std::uint64_t(std::max<std::int64_t>(m_settings.holdThresholdMs(), 0));
    context.defaultPushToTalkWatchdogMs = 12000;
    // No value means no time limit for compose, which logSessionPolicy prints as "unlimited".
    // Push-to-talk gets 12 seconds.
    context.defaultComposeWatchdogMs = std::nullopt;
    context.defaultWatchdogIdleExtensionMs = 8000;
    context.defaultIdleThresholdMs = 300000;
    return context;
}

// Returns a value of its own, so later changes to the settings do not alter a policy already
// resolved. A null provider is replaced by a newly made one, which lets callers ask before they
// have created any.
app::FrozenSessionPolicy QuilloModel::resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider> provider)
{
    if (!provider)
        provider = makeInferenceProvider();
    const auto context = sessionPolicyContext();
    const auto identifier = provider->identifier();
    // Supplying a policy is an optional ability, found by the cast. The source recorded beside the
    // policy tells the log whether the provider chose the numbers or the defaults did.
    if (const auto *providing =
            dynamic_cast<const inference::transcribe::session::SessionPolicyProviding *>(provider.get()))
        return app::FrozenSessionPolicy(identifier, app::SessionPolicySource::provider,
                                        providing->sessionPolicy(context));
    m_logger.log("SessionPolicy: fallback provider=" + identifier + " reason=provider_missing_policy_protocol");
    return app::FrozenSessionPolicy(identifier, app::SessionPolicySource::fallback,
                                    app::SessionPolicy::fallbackDefaults(context));
}

// Optional values are written as words, so absent and zero stay distinct: a missing session id
// prints "nil", not "0", and preflight_ready is "true", "false" or "nil" when it was not
// determined.
void QuilloModel::logSessionPolicy(const app::FrozenSessionPolicy &policy, std::optional<std::uint64_t> sessionID,
                                   const std::string &context, std::optional<bool> preflightReady)
{
    const auto composeWatchdog = policy.capture.composeWatchdogMs();
    const auto &finalization = policy.finalization;
    m_logger.log("SessionPolicy: context=" + context + " sid=" + (sessionID ? std::to_string(*sessionID) : "nil") +
                 " provider=" + policy.providerIdentifier + " source=" + std::string(app::rawValue(policy.source)) +
                 " policy_id=" + policy.policyID +
                 " preflight_ready=" + (preflightReady ? (*preflightReady ? "true" : "false") : "nil") +
                 " ptt_watchdog_ms=" + std::to_string(policy.capture.pushToTalkWatchdogMs()) +
                 " compose_watchdog_ms=" + (composeWatchdog ? std::to_string(*composeWatchdog) : "unlimited") +
                 " ptt_finalization_ms=" + milliseconds(finalization.pushToTalkTimeout) +
                 " compose_finalization_ms=" + milliseconds(finalization.composeTimeout) +
                 " provider_finalization_ms=" + milliseconds(finalization.providerStreamingTimeout) +
                 " connect_timeout_ms=" + milliseconds(policy.realtimeHealth.connectTimeout) +
                 " connect_retries=" + std::to_string(policy.realtimeHealth.maxConnectRetries));
}

// The three flags let a caller keep the pre-roll, the waveform or the current HUD; the rest is
// reset each time. The realtime cancel is only queued here, so the session manager has not yet
// acted on it when this method returns.
void QuilloModel::resetInteractionRuntimeState(bool clearPreRoll, bool resetWaveformObserver, bool showMiniHUD)
{
    cancelDeferredSystemAudioMuteTask();
    // A missing coordinator has no tasks to cancel. The runtime is tested as well, since there may
    // be none between interactions.
    if (m_interactionCoordinator)
        if (const auto &runtime = m_interactionCoordinator->currentRuntime())
            runtime->cancelAllTasks();
    m_interactionDomain.presentationState.clearProcessingHUDStarted();
    cancelRealtimeSessionAsync();
    ensureInteractionCoordinator().captureController().cancelAllCapture();
    if (clearPreRoll)
        clearPreRollRuntimeState();
    if (resetWaveformObserver) {
        // The observer is removed before the analyzer is reset, so audio arriving between the two
        // steps finds no observer to run.
        m_recorder.setTapObserver({});
        m_spectrumAnalyzer.reset();
    }
    if (showMiniHUD)
        m_hud.showMini();
}

// The snapshot is logged after the advance and therefore already carries the new generation. Work
// that remembered the old number can compare it and see that it is out of date.
std::uint64_t QuilloModel::bumpInteractionGeneration()
{
    const auto generation = m_interactionDomain.sessionState.advanceInteractionGeneration();
    logInteractionSnapshot("interaction.generation.bump -> " + std::to_string(generation));
    return generation;
}

void QuilloModel::signalRealtimeReleaseAsync()
{
    // On a later turn of the loop, so the caller never runs into the
    // manager's own callbacks.
    async::postToMainThread([weak = weakSelf()] {
        // Looked up when the posted call runs, not when it was queued. If the model went away in
        // between, the release is dropped.
        if (auto model = weak.lock())
            model->m_transcriptionLifecycleDomain.runtimeSessionManager().signalRelease();
    });
}

void QuilloModel::cancelRealtimeSessionAsync()
{
    // The manager's cancel ends the current session, marks it released and
    // drops a pending release signal in one step.
    async::postToMainThread([weak = weakSelf()] {
        // A cancel that outlives the model does nothing, as with the release above.
        if (auto model = weak.lock())
            model->m_transcriptionLifecycleDomain.runtimeSessionManager().cancel();
    });
}

} // namespace quillo::orchestrator
