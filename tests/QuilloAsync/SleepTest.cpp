/*
 * Checks that a sleep ends either by its timer or by its token, and that the outcome tells which.
 * Calling sleepFor starts the sleep at once: its timer is pending before anyone awaits the task.
 * The coroutine then finishes through the event loop, so tests drain events or use
 * runToCompletion(). Most cases use a ManualClock; one uses the system clock to cover real timers
 * and threads.
 */
#include "quillo/async/Sleep.h"

#include <gtest/gtest.h>

#include <thread>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

TEST(SleepTest, ElapsesOnlyWhenTheClockReachesTheDeadline)
{
    ManualClock clock;
    auto sleep = sleepFor(30s, {}, clock);
    clock.advance(29s);
    // Without draining, a wake-up that came too early could sit unseen in the event queue.
    drainEvents();
    EXPECT_FALSE(sleep.isReady());
    clock.advance(1s);
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Elapsed);
}

TEST(SleepTest, CancelWakesEarlyAndReportsIt)
{
    ManualClock clock;
    CancellationSource source;
    auto sleep = sleepFor(30s, source.token(), clock);
    EXPECT_EQ(clock.pendingTimers(), 1u);
    source.cancel();
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Cancelled);
    // The timer is stopped too, not left to fire into a finished sleep.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SleepTest, AlreadyCancelledTokenReturnsAtOnce)
{
    ManualClock clock;
    CancellationSource source;
    source.cancel();
    auto sleep = sleepFor(30s, source.token(), clock);
    EXPECT_TRUE(sleep.isReady());
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Cancelled);
    // Either no timer was started or it was removed again; a leftover would show here.
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST(SleepTest, CancelAfterElapsingChangesNothing)
{
    ManualClock clock;
    CancellationSource source;
    auto sleep = sleepFor(1s, source.token(), clock);
    clock.advance(1s);
    source.cancel(); // the wake-up is already on its way
    // Whichever comes first settles the outcome, even though the token is cancelled before the
    // task has been seen to finish.
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Elapsed);
}

TEST(SleepTest, RealClockShortSleepAndCancelFromAnotherThread)
{
    EXPECT_EQ(runToCompletion(sleepFor(2ms, {}, SystemClock::shared())), SleepOutcome::Elapsed);

    CancellationSource source;
    auto sleep = sleepFor(1h, source.token(), SystemClock::shared());
    // The cancel may land before or during the wait below, and both must work. If it were lost,
    // the test would sit out the full hour.
    std::thread canceller([&] { source.cancel(); });
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Cancelled);
    canceller.join();
}

// A boot-time sleep counts a suspend; the monotonic one waits the full span
// of running time.
TEST(SleepTest, BootTimeSleepCountsSystemSleep)
{
    ManualClock clock;
    auto bootSleep = sleepForBootTime(24h, {}, clock);
    auto monotonicSleep = sleepFor(24h, {}, clock);
    // After 1h running and 22h suspended, boot time is at 23h and monotonic time at 1h. One more
    // hour completes the boot sleep at 24h, with monotonic time at 2h; the last 22h bring that to
    // 24h as well.
    clock.advance(1h);
    clock.suspendFor(22h);
    drainEvents();
    EXPECT_FALSE(bootSleep.isReady());
    clock.advance(1h);
    EXPECT_EQ(runToCompletion(std::move(bootSleep)), SleepOutcome::Elapsed);
    EXPECT_FALSE(monotonicSleep.isReady());
    clock.advance(22h);
    EXPECT_EQ(runToCompletion(std::move(monotonicSleep)), SleepOutcome::Elapsed);
}

TEST(SleepTest, BootTimeSleepEndsOnResumeWhenItFellDueAsleep)
{
    ManualClock clock;
    auto sleep = sleepForBootTime(15s, {}, clock);
    // No advance() follows, so the suspend alone has to fire the overdue timer.
    clock.suspendFor(1h);
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Elapsed);
}

TEST(SleepTest, BootTimeSleepWakesOnCancel)
{
    ManualClock clock;
    CancellationSource source;
    auto sleep = sleepForBootTime(15s, source.token(), clock);
    source.cancel();
    EXPECT_EQ(runToCompletion(std::move(sleep)), SleepOutcome::Cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
