#pragma once
// What follows a push-to-talk recording start: log lines, a short HUD error,
// the microphone flag and whether the interaction ends. Pure; any thread.
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/RecordingStartOutcome.h"

namespace quillo::app {

// Streaming started from a new capture, or the pre-roll buffer was flushed into it.
enum class PushToTalkStreamingStartSource { fresh, preRollFlushed };

struct PushToTalkRecordingStartPlan {
    bool micPermissionGranted = true;
    std::vector<std::string> logMessages;
    std::optional<std::string> transientErrorTitle; // shown with no message
    bool transientErrorUsesNoSpeechAutoHide = false; // else hidden after 2 s
    bool finishInteraction = false;
    friend bool operator==(const PushToTalkRecordingStartPlan &, const PushToTalkRecordingStartPlan &) = default;
};

struct PushToTalkRecordingStartPlanner {
    static PushToTalkRecordingStartPlan planNonStreaming(const RecordingStartOutcome &outcome);
    static PushToTalkRecordingStartPlan planPermissionDenied();
    static PushToTalkRecordingStartPlan planStreamingFailed(const std::string &errorDescription);
    static PushToTalkRecordingStartPlan planStreamingStarted(PushToTalkStreamingStartSource source);
};

} // namespace quillo::app
