/*
 * Checks whenAny, which runs contenders against each other, and withTimeout, which limits a single
 * piece of work by a deadline. Each contender receives a token that is cancelled when it loses or
 * when the parent token is cancelled. The race can deliver its result before the losers have wound
 * up, so the tests drain events before looking at them. Time comes from a ManualClock, which makes
 * the order of finishing exact.
 */
#include "quillo/async/Race.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

// Written by a contender as it ends, which may be after the race has returned, so a probe has to
// outlive the contender and not just the race.
struct Probe {
    bool sawCancel = false;
    bool finished = false;
};

Contender<int> sleeper(ManualClock &clock, Duration duration, int value, Probe &probe)
{
    // The lambda is itself a coroutine, and its captures live in the closure, not in the coroutine
    // frame. The closure must therefore stay alive until the task ends. A cancelled sleep still
    // returns value instead of throwing.
    return [&clock, duration, value, &probe](CancellationToken token) -> QCoro::Task<int> {
        const auto outcome = co_await sleepFor(duration, token, clock);
        probe.sawCancel = outcome == SleepOutcome::Cancelled;
        probe.finished = true;
        co_return value;
    };
}

TEST(RaceTest, FirstToFinishWinsAndTheLoserIsCancelled)
{
    ManualClock clock;
    Probe fast, slow;
    // The faster contender stands second, so index 1 proves that finishing order decides and not
    // position in the list.
    auto race = whenAny<int>({sleeper(clock, 20ms, 2, slow), sleeper(clock, 10ms, 1, fast)});
    clock.advance(10ms);
    const auto winner = runToCompletion(std::move(race));
    EXPECT_EQ(winner.index, 1u);
    EXPECT_EQ(winner.value, 1);
    drainEvents();
    EXPECT_TRUE(slow.finished);
    EXPECT_TRUE(slow.sawCancel);
    EXPECT_FALSE(fast.sawCancel);
    // The clock stands at 10ms, so the loser's 20ms timer can only have gone through cancellation.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(RaceTest, WinnersExceptionIsRethrown)
{
    ManualClock clock;
    Probe slow;
    auto thrower = [](CancellationToken) -> QCoro::Task<int> {
        throw std::runtime_error("connect failed");
        // Never reached, but it makes the lambda a coroutine, so the exception is stored in the
        // task instead of escaping from the call.
        co_return 0;
    };
    auto race = whenAny<int>({sleeper(clock, 1s, 2, slow), thrower});
    // The clock is not moved: the thrower ends the race by itself, and the 1s sleeper can only end
    // by being cancelled.
    EXPECT_THROW(runToCompletion(std::move(race)), std::runtime_error);
    drainEvents();
    EXPECT_TRUE(slow.sawCancel);
}

TEST(RaceTest, ParentCancellationReachesEveryContender)
{
    ManualClock clock;
    Probe a, b;
    CancellationSource parent;
    auto race = whenAny<int>({sleeper(clock, 1s, 1, a), sleeper(clock, 2s, 2, b)}, parent.token());
    parent.cancel();
    runToCompletion(std::move(race));
    drainEvents();
    EXPECT_TRUE(a.sawCancel);
    EXPECT_TRUE(b.sawCancel);
}

TEST(WithTimeoutTest, WorkThatFinishesInTimeReturnsItsValue)
{
    ManualClock clock;
    Probe work;
    auto limited = withTimeout<int>(clock, 30s, sleeper(clock, 1s, 42, work));
    clock.advance(1s);
    const auto result = runToCompletion(std::move(limited));
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 42);
    drainEvents();
    EXPECT_EQ(clock.pendingTimers(), 0u); // the deadline's timer is gone
}

TEST(WithTimeoutTest, ThirtySecondDeadlineOnAManualClockTimesOutAndCancelsTheWork)
{
    ManualClock clock;
    Probe work;
    auto limited = withTimeout<int>(clock, 30s, sleeper(clock, 1h, 1, work));
    // One second short of the deadline the task must still be open; the next second brings it to
    // exactly 30s.
    clock.advance(29s);
    drainEvents();
    EXPECT_FALSE(limited.isReady());
    clock.advance(1s);
    const auto result = runToCompletion(std::move(limited));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Timeout);
    drainEvents();
    EXPECT_TRUE(work.sawCancel);
}

TEST(WithTimeoutTest, ParentCancellationIsReportedAsCancellationNotTimeout)
{
    ManualClock clock;
    CancellationSource parent;
    // Work that ignores its token: the race still ends at once with the cancellation.
    auto stubborn = [&clock](CancellationToken) -> QCoro::Task<int> {
        // The empty token means that only the clock can end this sleep.
        co_await sleepFor(1h, {}, clock);
        co_return 1;
    };
    auto limited = withTimeout<int>(clock, 30s, stubborn, parent.token());
    parent.cancel();
    const auto result = runToCompletion(std::move(limited));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
    clock.advance(1h); // let the stubborn work end before the clock goes away
}

TEST(WithTimeoutTest, WorkThatAnswersCancellationKeepsItsOwnResult)
{
    ManualClock clock;
    Probe work;
    CancellationSource parent;
    auto limited = withTimeout<int>(clock, 30s, sleeper(clock, 1h, 5, work), parent.token());
    parent.cancel();
    const auto result = runToCompletion(std::move(limited));
    ASSERT_TRUE(result);
    // Unlike the stubborn work above, the sleeper ends when cancelled and returns 5, and that
    // value is preferred to a cancellation error.
    EXPECT_EQ(*result, 5);
    EXPECT_TRUE(work.sawCancel);
}

} // namespace
