/*
 * Pairs a failure kind with its text as one value, which PushToTalkRecordingStopErrorPlanner::plan
 * takes to build its plan.
 */
#pragma once
// Why a capture could not be stopped cleanly.
#include <string>

namespace quillo::app {

struct RecordingStopFailure {
    enum class Kind { tooShort, captureInterrupted, other, microphonePermissionDenied };
    Kind kind = Kind::other;
    std::string description; // not for microphonePermissionDenied

    static RecordingStopFailure tooShort(std::string d) { return {Kind::tooShort, std::move(d)}; }
    static RecordingStopFailure captureInterrupted(std::string d) { return {Kind::captureInterrupted, std::move(d)}; }
    static RecordingStopFailure other(std::string d) { return {Kind::other, std::move(d)}; }
    // Leaves description empty, so two values made here compare equal, while failures of the other
    // kinds are equal only if their texts match too.
    static RecordingStopFailure microphonePermissionDenied() { return {Kind::microphonePermissionDenied, {}}; }
    friend bool operator==(const RecordingStopFailure &, const RecordingStopFailure &) = default;
};

} // namespace quillo::app
