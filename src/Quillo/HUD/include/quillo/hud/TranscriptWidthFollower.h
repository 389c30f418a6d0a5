#pragma once
// Widens the live-transcript pill towards its row: while the phase is
// transcribing, every 16 ms of the injected clock it moves the state's
// `transcriptPillWidth` one step of nextTranscribingWidth() towards the row's
// `transcriptContentWidth` (at most 15 points a step, never narrower, within
// 120...340). It ticks only while the pill still has to move; a move that
// follows a pause comes at once, never sooner than 16 ms after the last one.
// Main thread only; the state and the clock must outlive it.
#include <QObject>

#include <optional>

#include "quillo/hud/DynamicIslandState.h"
#include "quillo/hud/HUDTimer.h"

namespace quillo::hud {

class TranscriptWidthFollower : public QObject {
    Q_OBJECT

public:
    static constexpr async::Duration kTick = std::chrono::milliseconds(16);

    TranscriptWidthFollower(DynamicIslandState &state, async::Clock &clock, QObject *parent = nullptr);

    // A step is due.
    bool isFollowing() const { return m_tick.isPending(); }

private:
    void phaseDidChange();
    // Steps now, or at the next tick when the last move was less than a tick ago.
    void follow();
    // Moves the pill one step; ticks again while it has not arrived.
    void step();

    DynamicIslandState &m_state;
    async::Clock &m_clock;
    HUDTimer m_tick;
    // When the pill last moved in this transcript.
    std::optional<async::MonotonicTime> m_lastStep;
    bool m_wasTranscribing = false;
};

} // namespace quillo::hud
