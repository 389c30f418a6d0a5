// The four recording flows the coordinator runs as session tasks: start and
// stop for push-to-talk and compose, the streaming hand-over, the compose
// first-audio watchdog and the hand-over of a recorded file.
#include "quillo/app/ComposeRecordingStartPlanner.h"
#include "quillo/app/PushToTalkRecordingStartPlanner.h"
#include "quillo/async/Sleep.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace quillo::interaction {

namespace he = app::hotkey_event;
using Kind = app::PushToTalkPhase::Kind;
using app::ComposeRecordingStartPlanner;
using app::InteractionMode;
using app::PushToTalkRecordingStartPlanner;

namespace {

// A connected session still counts as silent, because a connection proves nothing about received
// audio. Both the watchdog and the compose stop rely on this to tell a dead session from one worth
// finalizing.
bool noAudioYet(const app::SessionProgress &progress)
{
    return progress.stage == app::SessionProgress::Stage::none ||
           progress.stage == app::SessionProgress::Stage::connected;
}

// Separates a recorder that is really running from other start outcomes; only a running one gets a
// capture lease or needs releasing.
bool started(const app::RecordingStartOutcome &outcome)
{
    return outcome.kind == app::RecordingStartOutcome::Kind::started;
}

} // namespace

// Asks whether the session that began a start is still the one in charge. The runtime, the store's
// session id, the phase and the runtime's mode must all agree. Start flows call it before and
// after their wait, since the user may release, cancel or switch mode in between.
bool InteractionCoordinator::canContinueCaptureStart(std::uint64_t sessionID, InteractionMode mode) const
{
    const auto &state = m_store.state();
    if (!runtimeFor(sessionID) || state.sessionID != sessionID || mode == InteractionMode::none)
        return false;
    // Everything except push-to-talk maps to composing, which is why mode none has to be rejected
    // first.
    const auto wanted = mode == InteractionMode::pushToTalk ? Kind::recording : Kind::composing;
    return state.phase.kind == wanted && m_currentRuntime->mode == mode;
}

// Undoes a start whose session went away during preparation. With nothing started it must do
// nothing, because cancelAllCapture is not tied to a session and would also hit a capture
// belonging to a newer one.
void InteractionCoordinator::releaseStaleStart(bool captureStarted)
{
    if (!captureStarted)
        return;
    m_bridge->cancelDeferredSystemAudioMuteTask();
    m_captureController.cancelAllCapture();
}

// Bundles all that the recognition needs into one request and hands it to the bridge. The audio
// stream, provider and supplier are moved in, so the caller's stream is spent afterwards. The
// token carries session id and generation.
void InteractionCoordinator::startStreamingSession(audio::PcmChunkStream audioStream,
                                                   std::shared_ptr<core::InferenceProvider> provider,
                                                   SessionTransportSupplier supplier,
                                                   const app::FrozenSessionPolicy &policy, bool useStreamingHUD,
                                                   ManagedRealtimeTranscriptionTarget target,
                                                   std::shared_ptr<audio::AudioPreRollStream> preRoll,
                                                   SessionContinuationToken token)
{
    // The values are positional, so their order has to follow the request's own. The release
    // strategy is read from the store at this moment, while the policy is the one frozen during
    // preparation.
    ManagedRealtimeSessionRequest request{std::move(audioStream),
                                          std::move(provider),
                                          std::move(supplier),
                                          policy,
                                          useStreamingHUD,
                                          m_store.state().releaseStrategy,
                                          target,
                                          // Holds the pre-roll stream for as long as the recognition keeps the closure.
                                          [preRoll = std::move(preRoll)] { static_cast<void>(preRoll); },
                                          weak_from_this(),
                                          token};
    m_bridge->startManagedRealtimeSession(std::move(request));
}

// Runs in three steps: check the session, wait for the bridge to prepare, then check again and act
// on the prepared variant. Each variant applies its start plan; only a running capture goes on to
// set the lease, dispatch the capture input and report readiness.
QCoro::Task<> InteractionCoordinator::startPushToTalkRecording(std::uint64_t s, async::CancellationToken cancel)
{
    auto runtime = runtimeFor(s);
    if (!runtime || !canContinueCaptureStart(s, InteractionMode::pushToTalk))
        co_return;
    // The generation is kept by value and the runtime pointer dropped, so the suspended coroutine
    // does not hold on to a runtime that may be replaced during the wait.
    const auto g = runtime->sessionGeneration;
    runtime.reset();
    auto context = co_await m_bridge->preparePushToTalkRecordingStart(s, g);
    if (!context)
        co_return;
    // Three things can have changed during the wait: the task was cancelled, the session left its
    // recording phase, or the same id now runs under another generation.
    if (cancel.isCancelled() || !canContinueCaptureStart(s, InteractionMode::pushToTalk) || !runtimeFor(s, g)) {
        const auto *ready = std::get_if<ptt_start::StreamingReady>(&context->preparation);
        const auto *file = std::get_if<ptt_start::NonStreaming>(&context->preparation);
        // StreamingReady means capture is already running, while a file start counts only if its
        // outcome is started. A denied or failed preparation leaves nothing to release.
        releaseStaleStart(ready != nullptr || (file != nullptr && started(file->outcome)));
        co_return;
    }
    runtime = m_currentRuntime;
    // Stored for later flows: the stop flow reads the provider and the HUD flag back from the
    // runtime.
    runtime->provider = context->provider;
    runtime->useStreamingHUD = context->useStreamingHUD;
    runtime->frozenPolicy = context->frozenPolicy;

    auto &preparation = context->preparation;
    if (auto *file = std::get_if<ptt_start::NonStreaming>(&preparation)) {
        // The plan is applied whether or not the recorder started, so a failed start also reaches
        // the bridge. Only the steps below depend on success.
        m_bridge->applyPushToTalkRecordingStartPlan(PushToTalkRecordingStartPlanner::planNonStreaming(file->outcome), s);
        if (started(file->outcome)) {
            // Looked up again after the bridge call, so the lease lands only on the runtime with
            // this id and generation.
            if (auto current = runtimeFor(s, g))
                current->captureLease = CaptureLease{s, g, InteractionMode::pushToTalk};
            dispatch(he::SetCaptureInput{app::CaptureInput::live});
            m_bridge->didReachCaptureReady(s);
        }
    } else if (std::holds_alternative<ptt_start::PermissionDenied>(preparation)) {
        m_bridge->applyPushToTalkRecordingStartPlan(PushToTalkRecordingStartPlanner::planPermissionDenied(), s);
    } else if (auto *failed = std::get_if<ptt_start::StreamingFailed>(&preparation)) {
        m_bridge->applyPushToTalkRecordingStartPlan(
            PushToTalkRecordingStartPlanner::planStreamingFailed(failed->errorDescription), s);
    } else if (auto *ready = std::get_if<ptt_start::StreamingReady>(&preparation)) {
        m_bridge->applyPushToTalkRecordingStartPlan(PushToTalkRecordingStartPlanner::planStreamingStarted(ready->source),
                                                    s);
        auto supplier = m_bridge->makeSessionTransportSupplier(context->provider);
        if (!supplier) {
            // The started plan has already been applied here, so the failure plan follows it.
            // Returning at once means no lease, capture input or readiness is set for a session
            // without a transport.
            m_bridge->applyPushToTalkRecordingStartPlan(
                PushToTalkRecordingStartPlanner::planStreamingFailed(supplier.error().description), s);
            co_return;
        }
        startStreamingSession(std::move(ready->audioStream), context->provider, std::move(*supplier),
                              context->frozenPolicy, context->useStreamingHUD,
                              ManagedRealtimeTranscriptionTarget::pushToTalk(s), ready->preRoll, {s, g});
        if (auto current = runtimeFor(s, g))
            current->captureLease = CaptureLease{s, g, InteractionMode::pushToTalk};
        // Audio flushed from the pre-roll is marked as a hand-off; any other source counts as
        // live.
        dispatch(he::SetCaptureInput{ready->source == app::PushToTalkStreamingStartSource::preRollFlushed
                                         ? app::CaptureInput::preRollHandoff
                                         : app::CaptureInput::live});
        m_bridge->didReachCaptureReady(s);
    }
}

// Used when the release has to wait for the start. The release is completed even if the start
// returned early, for example with no context, and is skipped only when this task was cancelled.
QCoro::Task<> InteractionCoordinator::startPushToTalkRecordingThenRelease(std::uint64_t s,
                                                                         async::CancellationToken cancel)
{
    auto starting = startPushToTalkRecording(s, cancel);
    co_await std::move(starting);
    if (!cancel.isCancelled())
        completePendingRelease(s);
}

// Follows the same check, wait and recheck pattern as startPushToTalkRecording, with compose
// plans. It differs in showing the HUD itself and in guarding a streaming start with the
// first-audio watchdog.
QCoro::Task<> InteractionCoordinator::startComposeRecording(std::uint64_t s, async::CancellationToken cancel)
{
    auto runtime = runtimeFor(s);
    if (!runtime || !canContinueCaptureStart(s, InteractionMode::compose))
        co_return;
    const auto g = runtime->sessionGeneration;
    runtime.reset();
    auto context = co_await m_bridge->prepareComposeRecordingStart(s, g);
    if (!context)
        co_return;
    // Same recheck as for push-to-talk: a stale start must release its capture and leave the
    // current session's runtime untouched.
    if (cancel.isCancelled() || !canContinueCaptureStart(s, InteractionMode::compose) || !runtimeFor(s, g)) {
        const auto *ready = std::get_if<compose_start::StreamingReady>(&context->preparation);
        const auto *file = std::get_if<compose_start::NonStreaming>(&context->preparation);
        releaseStaleStart(ready != nullptr || (file != nullptr && started(file->outcome)));
        co_return;
    }
    runtime = m_currentRuntime;
    runtime->provider = context->provider;
    runtime->useStreamingHUD = context->useStreamingHUD;
    runtime->frozenPolicy = context->frozenPolicy;
    // Shown before the preparation is examined, so denied and failed starts pass through here too.
    m_bridge->presentComposeRecordingHUD(context->useStreamingHUD);

    auto &preparation = context->preparation;
    if (auto *file = std::get_if<compose_start::NonStreaming>(&preparation)) {
        m_bridge->applyComposeRecordingStartPlan(ComposeRecordingStartPlanner::planNonStreaming(file->outcome, s), s);
        if (started(file->outcome)) {
            if (auto current = runtimeFor(s, g))
                current->captureLease = CaptureLease{s, g, InteractionMode::compose};
            dispatch(he::SetCaptureInput{app::CaptureInput::live});
            m_bridge->didReachCaptureReady(s);
        }
    } else if (std::holds_alternative<compose_start::StreamingPermissionDenied>(preparation)) {
        m_bridge->applyComposeRecordingStartPlan(ComposeRecordingStartPlanner::planStreamingPermissionDenied(), s);
    } else if (auto *failed = std::get_if<compose_start::StreamingFailed>(&preparation)) {
        m_bridge->applyComposeRecordingStartPlan(
            ComposeRecordingStartPlanner::planStreamingFailed(s, failed->errorDescription), s);
    } else if (auto *ready = std::get_if<compose_start::StreamingReady>(&preparation)) {
        m_bridge->applyComposeRecordingStartPlan(ComposeRecordingStartPlanner::planStreamingStarted(s), s);
        auto supplier = m_bridge->makeSessionTransportSupplier(context->provider);
        if (!supplier) {
            m_bridge->applyComposeRecordingStartPlan(
                ComposeRecordingStartPlanner::planStreamingFailed(s, supplier.error().description), s);
            co_return;
        }
        const auto input = ready->input;
        startStreamingSession(std::move(ready->audioStream), context->provider, std::move(*supplier),
                              context->frozenPolicy, context->useStreamingHUD,
                              ManagedRealtimeTranscriptionTarget::compose(s), ready->preRoll, {s, g});
        if (auto current = runtimeFor(s, g))
            current->captureLease = CaptureLease{s, g, InteractionMode::compose};
        dispatch(he::SetCaptureInput{input});
        m_bridge->didReachCaptureReady(s);
        // Armed last and only for streaming. A file recording never gets a watchdog, and neither
        // does a start that failed to obtain a transport.
        armFirstAudioWatchdog(s, g);
    }
}

// Registers the timer as a task of the runtime, in the slot for this kind, so arming again
// replaces the earlier timer. The closure holds a weak reference, and a waiting timer therefore
// does not keep the coordinator alive.
void InteractionCoordinator::armFirstAudioWatchdog(std::uint64_t s, std::uint64_t g)
{
    auto runtime = runtimeFor(s, g);
    if (!runtime)
        return;
    // The connect timeout doubles as the limit for the first audio and is copied out of the frozen
    // policy now.
    const auto timeout = runtime->frozenPolicy.realtimeHealth.connectTimeout;
    runtime->replaceTask(ActiveSessionTaskKind::firstAudioWatchdog, g,
                         [weak = weak_from_this(), s, g, timeout,
                          clock = &m_clock](async::CancellationToken token) -> QCoro::Task<> {
                             // Checked before the clock is used, because the clock is a member of
                             // the coordinator.
                             if (weak.expired())
                                 co_return;
                             // A cancelled sleep is no verdict on the session, so nothing is
                             // noted.
                             if (co_await async::sleepFor(timeout, token, *clock) == async::SleepOutcome::Cancelled)
                                 co_return;
                             if (auto self = weak.lock())
                                 self->firstAudioWatchdogFired(s, g);
                         });
}

// Decides only after the full timeout. A session still at none or connected is failed; one that
// has moved further, or whose id, generation or mode no longer fits, is left alone.
void InteractionCoordinator::firstAudioWatchdogFired(std::uint64_t s, std::uint64_t g)
{
    auto runtime = runtimeFor(s, g);
    if (!runtime || runtime->mode != InteractionMode::compose || !noAudioYet(runtime->progress))
        return;
    // Noted before the cancel, so noteFinishOutcome finds an outcome already set and does not
    // derive its own.
    noteTerminalOutcome(s, rewrite::ComposeTerminalOutcome::failure);
    dispatch(he::CancelAll{"failure"});
}

// Hands a finished recording to a transcription task owned by the runtime. Without a stop runtime
// from the bridge or a live session it returns without scheduling anything.
void InteractionCoordinator::schedulePostStopFileTranscription(const std::filesystem::path &recording,
                                                               std::uint64_t g, const std::string &reason,
                                                               PostStopFlow flow)
{
    auto stopRuntime = m_bridge->recordingStopRuntime();
    auto runtime = runtimeFor(flow.sessionID);
    if (!stopRuntime || !runtime)
        return;
    // Taken out first because flow is moved into the call below, while the id is needed again
    // afterwards.
    const auto s = flow.sessionID;
    auto task = HotkeyRecordingStopExecutor::schedulePostStopFileTranscription(
        recording, g, runtime->useStreamingHUD, reason, std::move(flow), std::move(stopRuntime), weak_from_this(),
        SessionContinuationToken{s, g});
    // Looked up afresh after the task was built, since the runtime that owns the task must be the
    // current one for this id.
    if (auto current = runtimeFor(s)) {
        current->replaceTask(ActiveSessionTaskKind::sessionProcessing, g, std::move(task));
        return;
    }
    // The session was replaced meanwhile: the task is cancelled before it does anything.
    async::CancellationSource cancelled;
    cancelled.cancel();
    auto running = task(cancelled.token());
    static_cast<void>(running);
}

// Stops the capture once and branches on the kind of result. The cancellation token is unnamed and
// unused, so a stop that has begun runs through to its end.
QCoro::Task<> InteractionCoordinator::stopPushToTalkRecording(std::uint64_t s, async::CancellationToken)
{
    auto runtime = runtimeFor(s);
    if (!runtime)
        co_return;
    const auto g = runtime->sessionGeneration;
    // Both calls come before stopCapture: the pending mute is dropped and the realtime side learns
    // of the release while the capture is still being wound down.
    m_bridge->cancelDeferredSystemAudioMuteTask();
    m_bridge->signalRealtimeReleaseAsync();
    auto result = m_captureController.stopCapture(CaptureStopRequest{s, g});
    if (auto *file = std::get_if<capture_stop::LocalRecording>(&result)) {
        // The provider is set by the start flow after its preparation. Without one there is
        // nothing to transcribe the file with, so the session is finished directly instead of
        // being left open.
        if (!runtime->provider) {
            log("missing runtime provider for local ptt stop sid=" + std::to_string(s));
            finishSession({s, g});
            co_return;
        }
        schedulePostStopFileTranscription(file->result.url(), g, "ptt-file-stop",
                                          PostStopFlow::pushToTalk(s, runtime->provider));
    } else if (auto *failed = std::get_if<capture_stop::Failed>(&result)) {
        co_await m_bridge->handlePushToTalkStreamingStopFailure(s, audio::describe(failed->error));
    } else if (std::holds_alternative<capture_stop::StreamingStopped>(result)) {
        co_await m_bridge->finalizePushToTalkStreamingStop(s, runtime->useStreamingHUD);
    } else if (std::holds_alternative<capture_stop::TooShort>(result)) {
        m_bridge->log("Recording stop too short (streaming): Hold Right ⌘ a bit longer and speak.");
        m_bridge->handleNoSpeechDetected(s);
        // The flag is false here and true in the compose stop.
        co_await m_bridge->finalizeStreamingStopFailure(s, false);
    } else {
        // Reached when the result is none of the four kinds above; the bridge takes over from
        // there.
        m_bridge->hasActiveRecorderForStopRecording(s);
    }
}

// Mirrors the push-to-talk stop but also keeps the compose trace. Each branch that ends in failure
// notes the outcome before calling the bridge or dispatching a cancel, so later teardown cannot
// replace it with a derived one.
QCoro::Task<> InteractionCoordinator::stopComposeRecording(std::uint64_t s, async::CancellationToken)
{
    auto runtime = runtimeFor(s);
    if (!runtime)
        co_return;
    const auto g = runtime->sessionGeneration;
    // Noted before the capture is stopped, so the trace records the request whatever the result
    // turns out to be.
    noteStopRequested(s);
    m_bridge->cancelDeferredSystemAudioMuteTask();
    auto result = m_captureController.stopCapture(CaptureStopRequest{s, g});
    if (auto *file = std::get_if<capture_stop::LocalRecording>(&result)) {
        // No outcome is noted yet, because the transcription still has to run. The compose flow
        // takes no provider, hence no check for one as in push-to-talk.
        schedulePostStopFileTranscription(file->result.url(), g, "compose-file-stop", PostStopFlow::compose(s));
    } else if (auto *failed = std::get_if<capture_stop::Failed>(&result)) {
        noteTerminalOutcome(s, rewrite::ComposeTerminalOutcome::failure);
        co_await m_bridge->handleComposeStreamingStopFailure(s, audio::describe(failed->error));
    } else if (std::holds_alternative<capture_stop::StreamingStopped>(result)) {
        // A clean stop can still come too early. With the stage at connected, for instance, there
        // is no audio to finalize, so the session is failed and cancelled just as the watchdog
        // would do.
        if (noAudioYet(runtime->progress)) {
            noteTerminalOutcome(s, rewrite::ComposeTerminalOutcome::failure);
            dispatch(he::CancelAll{"failure"});
        } else {
            co_await m_bridge->finalizeComposeStreamingStop(s, runtime->useStreamingHUD);
        }
    } else if (std::holds_alternative<capture_stop::TooShort>(result)) {
        noteTerminalOutcome(s, rewrite::ComposeTerminalOutcome::failure);
        m_bridge->handleNoSpeechDetected(s);
        co_await m_bridge->finalizeStreamingStopFailure(s, true);
    } else {
        // An unexpected result counts as a failure in the trace before the bridge handles it.
        noteTerminalOutcome(s, rewrite::ComposeTerminalOutcome::failure);
        m_bridge->hasActiveRecorderForStopRecording(s);
    }
}

} // namespace quillo::interaction
