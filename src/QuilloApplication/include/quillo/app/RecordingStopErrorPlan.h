#pragma once
// What follows a capture that could not be stopped cleanly.
#include <optional>
#include <string>
#include <vector>

namespace quillo::app {

struct PushToTalkRecordingStopErrorPlan {
    std::vector<std::string> logMessages;
    std::string transientErrorTitle;
    std::optional<std::string> transientErrorMessage; // second line
    bool transientErrorUsesNoSpeechAutoHide = false;
    bool representsCancellation = false; // counts as a cancellation, not an error
    bool cancelRecorder = false;
    bool finishInteraction = true;
    friend bool operator==(const PushToTalkRecordingStopErrorPlan &, const PushToTalkRecordingStopErrorPlan &) = default;
};

struct ComposeRecordingStopErrorPlan {
    std::vector<std::string> logMessages;
    std::string transientErrorTitle;
    std::optional<std::string> transientErrorMessage;
    bool transientErrorUsesNoSpeechAutoHide = false;
    bool representsCancellation = false;
    bool cancelRecorder = false;
    bool resetComposeSession = true;
    bool finishInteraction = true;
    friend bool operator==(const ComposeRecordingStopErrorPlan &, const ComposeRecordingStopErrorPlan &) = default;
};

} // namespace quillo::app
