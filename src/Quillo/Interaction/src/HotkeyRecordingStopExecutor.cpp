/*
 * Prepares the work that follows a file recording: transcribing it, then inserting or composing
 * text. The progress display appears at once, while the transcription waits in the returned task.
 * That task follows one of two paths, either asking a session owner whether to go on and reporting
 * the end to it, or checking the runtime's own session ids and finishing there.
 */
#include "quillo/interaction/HotkeyRecordingStopExecutor.h"

namespace quillo::interaction {

inference::transcribe::session::ActiveSessionTask HotkeyRecordingStopExecutor::schedulePostStopFileTranscription(
    std::filesystem::path recordingURL, std::uint64_t generation, bool useStreamingHUD,
    const std::string &processingHUDReason, PostStopFlow flow, std::shared_ptr<HotkeyRecordingStopRuntime> runtime,
    std::weak_ptr<InteractionSessionContinuing> continuation, std::optional<SessionContinuationToken> token)
{
    const bool compose = flow.mode == app::InteractionMode::compose;
    if (useStreamingHUD)
        runtime->interactionHUD().showTranscribing(QString(), std::nullopt);
    else if (compose)
        runtime->showComposeProcessingHUD(processingHUDReason, flow.sessionID);
    else
        runtime->showThinkingHUD(processingHUDReason);

    // Recorded now, so an owner that disappears before the task runs ends it instead of sending it
    // down the path without an owner.
    const bool hasContinuation = !continuation.expired();
    // The coroutine reads these captures after each suspension, so the returned callable must
    // outlive the coroutine it starts.
    return [recordingURL = std::move(recordingURL), generation, flow = std::move(flow), runtime = std::move(runtime),
            continuation = std::move(continuation), token, hasContinuation,
            compose](async::CancellationToken cancel) -> QCoro::Task<> {
        if (cancel.isCancelled())
            co_return;
        if (hasContinuation && token) {
            auto owner = continuation.lock();
            if (!owner || !owner->canContinueSession(*token))
                co_return;
            // The strong reference is dropped before the long wait, so a running transcription
            // does not keep the owner alive.
            owner.reset();
            if (compose)
                co_await runtime->transcribeAndCompose(recordingURL, generation, token->sessionID, cancel);
            else
                co_await runtime->transcribeAndInsert(recordingURL, generation, flow.provider, token->sessionID, cancel);
            if (auto again = continuation.lock())
                again->finishSession(*token);
            co_return;
        }
        if (compose) {
            // A newer session or generation skips the transcription, yet the interaction is still
            // finished below for this session id.
            if (runtime->activeComposeSessionID() == flow.sessionID && runtime->isInteractionGenerationCurrent(generation))
                co_await runtime->transcribeAndCompose(recordingURL, generation, flow.sessionID, cancel);
            runtime->finishInteraction(flow.sessionID, true, true);
        } else {
            if (runtime->activePushToTalkSessionID() == flow.sessionID &&
                runtime->isInteractionGenerationCurrent(generation))
                co_await runtime->transcribeAndInsert(recordingURL, generation, flow.provider, flow.sessionID, cancel);
            runtime->finishInteraction(flow.sessionID, false, true);
        }
    };
}

} // namespace quillo::interaction
