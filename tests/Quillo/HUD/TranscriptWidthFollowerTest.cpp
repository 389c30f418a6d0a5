// The live-transcript pill following its row on a manual clock: one step at
// once, then 15 points per 16 ms, up to the row and at most 340, never
// narrower, only while the phase is transcribing.
#include "quillo/hud/TranscriptWidthFollower.h"

#include <gtest/gtest.h>

#include <chrono>

#include "quillo/async/ManualClock.h"

namespace quillo::hud {
namespace {

using namespace std::chrono_literals;
using Phase = DynamicIslandPhase;

class WidthFollowing : public ::testing::Test {
protected:
    double pill() const { return state.transcriptPillWidth(); }

    DynamicIslandState state;
    async::ManualClock clock;
    TranscriptWidthFollower follower{state, clock};
};

TEST_F(WidthFollowing, WidensOnlyAsTheClockMoves)
{
    state.showTranscribing("Hello there", std::nullopt);
    state.setTranscriptContentWidth(200);
    EXPECT_EQ(pill(), 135); // the first step at once
    clock.advance(15ms);
    EXPECT_EQ(pill(), 135);
    clock.advance(1ms);
    EXPECT_EQ(pill(), 150);
    clock.advance(16ms * 3);
    EXPECT_EQ(pill(), 195);
    clock.advance(16ms);
    EXPECT_EQ(pill(), 200); // the last 5 in one step
    EXPECT_EQ(state.islandSize(), QSizeF(200, 44));
    // Arrived: nothing ticks until the row changes again.
    EXPECT_FALSE(follower.isFollowing());
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WidthFollowing, ARowChangeWithinATickOfTheLastMoveWaitsForTheTick)
{
    state.showTranscribing("Hello", std::nullopt);
    state.setTranscriptContentWidth(130);
    EXPECT_EQ(pill(), 130);
    clock.advance(5ms);
    state.setTranscriptContentWidth(260);
    EXPECT_EQ(pill(), 130);
    clock.advance(10ms);
    EXPECT_EQ(pill(), 130);
    clock.advance(1ms); // 16 ms after the last move
    EXPECT_EQ(pill(), 145);
}

TEST_F(WidthFollowing, NeverNarrowsAndStopsAt340)
{
    state.showTranscribing("a long line", std::nullopt);
    state.setTranscriptContentWidth(500);
    clock.advance(1s);
    EXPECT_EQ(pill(), 340);
    state.setTranscriptContentWidth(90);
    state.showTranscribing("a", std::nullopt);
    clock.advance(1s);
    EXPECT_EQ(pill(), 340);
}

TEST_F(WidthFollowing, ARowNarrowerThan120KeepsThePillAt120)
{
    state.showTranscribing("Hi", std::nullopt);
    state.setTranscriptContentWidth(80);
    clock.advance(1s);
    EXPECT_EQ(pill(), 120);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(WidthFollowing, LeavingTheTranscriptStopsTheStepsAndTheNextOneStartsAt120)
{
    state.showTranscribing("Hello there", std::nullopt);
    state.setTranscriptContentWidth(300);
    clock.advance(16ms);
    EXPECT_EQ(pill(), 150);
    state.showProcessing();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1s);
    EXPECT_EQ(pill(), 150);

    state.showTranscribing("Next", std::nullopt);
    EXPECT_EQ(pill(), 120);
    EXPECT_EQ(state.transcriptContentWidth(), 0);
    state.setTranscriptContentWidth(140);
    EXPECT_EQ(pill(), 135); // a new transcript moves at once
    clock.advance(16ms);
    EXPECT_EQ(pill(), 140);
}

TEST_F(WidthFollowing, RowWidthsOutsideATranscriptMoveNothing)
{
    state.showListening();
    state.setTranscriptContentWidth(300);
    clock.advance(1s);
    EXPECT_EQ(pill(), 120);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
} // namespace quillo::hud
