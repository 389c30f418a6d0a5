#pragma once
// Hands the file of an ended file capture to transcription: the processing HUD
// shows at once, and the returned task (which the caller registers as the
// session's processing task) transcribes only while the session is current,
// then ends the interaction. Keeps no state; main thread.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/ActiveSessionRuntime.h"
#include "quillo/interaction/HotkeyRecordingStopRuntime.h"
#include "quillo/interaction/InteractionSessionContinuing.h"

namespace quillo::interaction {

struct PostStopFlow {
    app::InteractionMode mode = app::InteractionMode::pushToTalk; // pushToTalk or compose
    std::uint64_t sessionID = 0;
    std::shared_ptr<core::InferenceProvider> provider; // push-to-talk only

    static PostStopFlow pushToTalk(std::uint64_t sessionID, std::shared_ptr<core::InferenceProvider> provider)
    {
        return {app::InteractionMode::pushToTalk, sessionID, std::move(provider)};
    }
    static PostStopFlow compose(std::uint64_t sessionID) { return {app::InteractionMode::compose, sessionID, nullptr}; }
};

namespace HotkeyRecordingStopExecutor {
// The task starts when it is called with its cancellation token; a token
// cancelled by then ends it at once. Without a continuation or token a stale
// session is finished without being transcribed.
inference::transcribe::session::ActiveSessionTask schedulePostStopFileTranscription(
    std::filesystem::path recordingURL, std::uint64_t generation, bool useStreamingHUD,
    const std::string &processingHUDReason, PostStopFlow flow, std::shared_ptr<HotkeyRecordingStopRuntime> runtime,
    std::weak_ptr<InteractionSessionContinuing> continuation, std::optional<SessionContinuationToken> token);
} // namespace HotkeyRecordingStopExecutor

} // namespace quillo::interaction
