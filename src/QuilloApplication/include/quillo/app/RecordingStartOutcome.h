#pragma once
// How an attempt to start a recording ended. A failure carries the error's
// localised description.
#include <string>

namespace quillo::app {

struct RecordingStartOutcome {
    enum class Kind { failed, started, permissionDenied };
    Kind kind = Kind::started;
    std::string errorDescription; // failed only

    static RecordingStartOutcome failed(std::string description) { return {Kind::failed, std::move(description)}; }
    static RecordingStartOutcome started() { return {}; }
    static RecordingStartOutcome permissionDenied() { return {Kind::permissionDenied, {}}; }
    friend bool operator==(const RecordingStartOutcome &, const RecordingStartOutcome &) = default;
};

} // namespace quillo::app
