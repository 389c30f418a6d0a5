#pragma once
// A flat picture of the whole interaction (state machine, session state,
// recorder, HUD, running tasks) taken at a notable moment, with a one-line
// text form for the log and a dictionary form for the control API. Immutable
// plain value; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace quillo::app {

struct InteractionRuntimeSnapshot {
    std::optional<std::string> hotkeyPhase; // phase text; absent without a coordinator
    bool hotkeyIsCapturePhase = false;
    std::uint64_t hotkeySessionID = 0;
    bool hotkeyIsDown = false;
    std::uint64_t pushToTalkSessionID = 0;
    std::uint64_t composeSessionID = 0;
    std::uint64_t generation = 0;
    bool recorderIsRecording = false;
    bool recorderIsStreaming = false;
    std::optional<std::string> hudPhase; // absent when the HUD is not the panel HUD
    bool hudIsCapturePhase = false;
    bool hudComposeSessionActive = false;
    bool hudTranscribingComposeContext = false;
    bool hudTranscribingPendingRewrite = false;
    bool hudIsIdleSafe = false;
    std::vector<std::string> activeTaskKinds;

    // "hotkey_phase=.. hotkey_capture=.. ... tasks=a,b": sixteen key=value
    // items joined by single spaces, absent texts as nil, flags as true/false.
    std::string serialized() const;
    // One entry per field under its field name; absent phases are null.
    nlohmann::json payload() const;

    friend bool operator==(const InteractionRuntimeSnapshot &, const InteractionRuntimeSnapshot &) = default;
};

} // namespace quillo::app
