/*
 * Moves the transcript pill's width towards the width of its content in timed steps while the
 * phase is Transcribing. Changes of phase or content width lead to follow(), which steps at once
 * or arms the timer; step() sets the width and arms the next tick until the width no longer moves.
 */
#include "quillo/hud/TranscriptWidthFollower.h"

#include "quillo/hud/IslandLayout.h"

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

TranscriptWidthFollower::TranscriptWidthFollower(DynamicIslandState &state, async::Clock &clock, QObject *parent)
    : QObject(parent), m_state(state), m_clock(clock), m_tick(clock)
{
    connect(&m_state, &DynamicIslandState::phaseChanged, this, &TranscriptWidthFollower::phaseDidChange);
    connect(&m_state, &DynamicIslandState::transcriptContentWidthChanged, this, &TranscriptWidthFollower::follow);
    // Picks up a phase that was already Transcribing before the signals were connected.
    phaseDidChange();
}

void TranscriptWidthFollower::phaseDidChange()
{
    const bool transcribing = m_state.phase().kind() == Kind::Transcribing;
    if (transcribing && !m_wasTranscribing)
        m_lastStep.reset(); // a new transcript: its first move comes at once
    m_wasTranscribing = transcribing;
    follow();
}

void TranscriptWidthFollower::follow()
{
    if (m_state.phase().kind() != Kind::Transcribing) {
        m_tick.cancel();
        return;
    }
    if (m_tick.isPending())
        return; // the next tick reads the new width
    const auto now = m_clock.now();
    if (m_lastStep && now - *m_lastStep < kTick) {
        // Waits only for the rest of the interval: were kTick 16 ms and the last step 10 ms ago,
        // this would be 6 ms.
        m_tick.start(*m_lastStep + kTick - now, [this] { step(); });
        return;
    }
    step();
}

void TranscriptWidthFollower::step()
{
    if (m_state.phase().kind() != Kind::Transcribing)
        return;
    const double row = m_state.transcriptContentWidth();
    const double next = nextTranscribingWidth(m_state.transcriptPillWidth(), row);
    // Returning before m_lastStep is set keeps an idle check from delaying the next real move.
    if (next == m_state.transcriptPillWidth())
        return;
    m_lastStep = m_clock.now();
    m_state.setTranscriptPillWidth(next);
    // Arrived: the next change of the row starts the steps again.
    if (nextTranscribingWidth(next, row) != next)
        m_tick.start(kTick, [this] { step(); });
}

} // namespace quillo::hud
