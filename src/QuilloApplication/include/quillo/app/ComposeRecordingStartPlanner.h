#pragma once
// What follows a compose recording start; every failing plan also resets the
// compose session. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/RecordingStartOutcome.h"

namespace quillo::app {

struct ComposeRecordingStartPlan {
    bool micPermissionGranted = true;
    std::vector<std::string> logMessages;
    std::optional<std::string> transientErrorTitle;
    bool transientErrorUsesNoSpeechAutoHide = false;
    // The HUD's compose-session flag and the compose session are cleared.
    bool resetComposeSession = false;
    bool finishInteraction = false;
    friend bool operator==(const ComposeRecordingStartPlan &, const ComposeRecordingStartPlan &) = default;
};

struct ComposeRecordingStartPlanner {
    static ComposeRecordingStartPlan planNonStreaming(const RecordingStartOutcome &outcome, std::uint64_t sessionID);
    static ComposeRecordingStartPlan planStreamingPermissionDenied();
    static ComposeRecordingStartPlan planStreamingFailed(std::uint64_t sessionID, const std::string &errorDescription);
    static ComposeRecordingStartPlan planStreamingStarted(std::uint64_t sessionID);
};

} // namespace quillo::app
