/*
 * Pins down the rules of a clock that moves only when told to. advance() moves monotonic, boot and
 * wall time together and steps through due timers, showing each callback its own due time.
 * suspendFor() moves boot and wall time but leaves monotonic time still, so it can make only
 * boot-time timers due. Callbacks run inside these calls, which is why results are checked
 * directly afterwards.
 */
#include "quillo/async/ManualClock.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

TEST(ManualClockTest, FiresDueTimersInOrderAtTheirDueTime)
{
    ManualClock clock;
    const auto start = clock.now();
    std::vector<std::pair<int, Duration>> fired;
    // Scheduled out of order on purpose: the 30ms timer comes first, and the two 10ms timers must
    // fire in the order they were scheduled.
    clock.schedule(30ms, [&] { fired.emplace_back(3, clock.now() - start); });
    clock.schedule(10ms, [&] { fired.emplace_back(1, clock.now() - start); });
    clock.schedule(10ms, [&] { fired.emplace_back(2, clock.now() - start); });
    clock.schedule(50ms, [&] { fired.emplace_back(4, clock.now() - start); });

    // now() reads 10ms, 10ms and 30ms inside the three callbacks and settles at 40ms afterwards;
    // the 50ms timer stays pending.
    clock.advance(40ms);
    ASSERT_EQ(fired.size(), 3u);
    EXPECT_EQ(fired[0], std::make_pair(1, Duration(10ms)));
    EXPECT_EQ(fired[1], std::make_pair(2, Duration(10ms)));
    EXPECT_EQ(fired[2], std::make_pair(3, Duration(30ms)));
    EXPECT_EQ(clock.now() - start, 40ms);
    EXPECT_EQ(clock.pendingTimers(), 1u);
}

TEST(ManualClockTest, TimersScheduledByCallbacksFireWithinTheSameAdvance)
{
    ManualClock clock;
    int ticks = 0;
    // A std::function rather than auto, because the lambda has to name itself to reschedule.
    std::function<void()> tick = [&] {
        ++ticks;
        clock.schedule(1s, tick);
    };
    clock.schedule(1s, tick);
    // Each tick schedules the next from its own due time: 1s, 2s and so on up to 30s, which is
    // still included. If now() jumped straight to 30s, the second tick would fall due at 31s and
    // the count would stop at 1.
    clock.advance(30s);
    EXPECT_EQ(ticks, 30);
}

TEST(ManualClockTest, CancelledTimerNeverFires)
{
    ManualClock clock;
    bool fired = false;
    const auto id = clock.schedule(5ms, [&] { fired = true; });
    EXPECT_TRUE(clock.cancel(id));
    // The first call removed the timer, so a second one finds nothing to cancel and says so.
    EXPECT_FALSE(clock.cancel(id));
    clock.advance(1s);
    EXPECT_FALSE(fired);
}

TEST(ManualClockTest, SuspendMovesBootAndWallTimeButNotMonotonic)
{
    ManualClock clock;
    const auto mono = clock.now();
    const auto boot = clock.bootNow();
    const auto wall = clock.wallNow();
    bool fired = false;
    clock.schedule(1s, [&] { fired = true; });
    clock.suspendFor(1h);
    EXPECT_EQ(clock.now(), mono);
    EXPECT_EQ(clock.bootNow() - boot, 1h);
    EXPECT_EQ(clock.wallNow() - wall, 1h);
    EXPECT_FALSE(fired);
}

// Boot-time timers count a suspend; monotonic ones do not. Both kinds fire
// in one order when the clock advances normally.
TEST(ManualClockTest, BootTimeTimersCountSuspendAndFireOnResume)
{
    ManualClock clock;
    std::vector<std::string> fired;
    clock.schedule(2h, [&] { fired.push_back("monotonic 2h"); });
    clock.scheduleOnBootTime(2h, [&] { fired.push_back("boot 2h"); });
    clock.scheduleOnBootTime(5h, [&] { fired.push_back("boot 5h"); });
    clock.advance(1h);
    EXPECT_TRUE(fired.empty());
    clock.suspendFor(3h); // boot time is now 4h on: the 2h boot timer is overdue
    EXPECT_EQ(fired, std::vector<std::string>{"boot 2h"});
    clock.advance(1h); // monotonic 2h, boot 5h: both due, in scheduling order
    EXPECT_EQ(fired, (std::vector<std::string>{"boot 2h", "monotonic 2h", "boot 5h"}));
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(ManualClockTest, BootTimeTimerCanBeCancelled)
{
    ManualClock clock;
    bool fired = false;
    const auto id = clock.scheduleOnBootTime(1s, [&] { fired = true; });
    EXPECT_EQ(clock.pendingTimers(), 1u);
    EXPECT_TRUE(clock.cancel(id));
    EXPECT_FALSE(clock.cancel(id));
    // Boot time is moved both ways, by suspend and by normal running, since either could fire a
    // timer that was still there.
    clock.suspendFor(1h);
    clock.advance(1h);
    EXPECT_FALSE(fired);
}

} // namespace
