#pragma once
// Which sound cues an interaction has played so far.

namespace quillo::app {

struct InteractionCueState {
    bool captureReady = false;
    bool readyPlayed = false;
    bool completionPlayed = false;
    static InteractionCueState empty() { return {}; }
    friend bool operator==(const InteractionCueState &, const InteractionCueState &) = default;
};

} // namespace quillo::app
