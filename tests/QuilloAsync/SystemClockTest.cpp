/*
 * Runs the system clock against real time and a Qt event loop. Scheduled callbacks arrive while
 * the loop is running, so a test that expects one spins a QEventLoop and lets the callback quit
 * it. Cancelling is tried from the owning thread and from another one.
 */
#include "quillo/async/Clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <thread>

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

TEST(SystemClockTest, BootTimeNeverRunsBehindMonotonicProgress)
{
    SystemClock clock;
    const auto mono0 = clock.now();
    const auto boot0 = clock.bootNow();
    std::this_thread::sleep_for(2ms);
    // The two clocks are read one after the other, so their intervals differ slightly; the 1ms
    // margin absorbs that.
    EXPECT_GE(clock.bootNow() - boot0, clock.now() - mono0 - 1ms);
    EXPECT_GT(clock.bootNow(), Duration::zero());
}

TEST(SystemClockTest, ScheduledCallbackRunsOnTheEventLoopAndCancelStopsIt)
{
    SystemClock clock;
    QEventLoop loop;
    bool fired = false;
    bool cancelledFired = false;
    // Due before the 5ms timer that quits the loop, so a failed cancel would have its chance to
    // show.
    const auto cancelled = clock.schedule(1ms, [&] { cancelledFired = true; });
    clock.schedule(5ms, [&] {
        fired = true;
        loop.quit();
    });
    EXPECT_TRUE(clock.cancel(cancelled));
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // guard against a hang
    loop.exec();
    EXPECT_TRUE(fired);
    EXPECT_FALSE(cancelledFired);
}

TEST(SystemClockTest, CancelFromAnotherThreadIsSafe)
{
    SystemClock clock;
    bool fired = false;
    const auto id = clock.schedule(50ms, [&] { fired = true; });
    bool result = false;
    // Joined before the loop starts, so result is ready to read and the cancel comes before any
    // callback can run.
    std::thread([&] { result = clock.cancel(id); }).join();
    EXPECT_TRUE(result);
    QEventLoop loop;
    // Runs for twice the timer's 50ms, long enough for a callback that was not stopped to appear.
    QTimer::singleShot(100, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_FALSE(fired);
}

TEST(SystemClockTest, BootTimeTimerFiresOnTheEventLoopAndCancelStopsIt)
{
    SystemClock clock;
    QEventLoop loop;
    bool fired = false;
    bool cancelledFired = false;
    const auto start = clock.bootNow();
    Duration firedAt{};
    const auto cancelled = clock.scheduleOnBootTime(1ms, [&] { cancelledFired = true; });
    clock.scheduleOnBootTime(5ms, [&] {
        fired = true;
        firedAt = clock.bootNow() - start;
        loop.quit();
    });
    EXPECT_TRUE(clock.cancel(cancelled));
    QTimer::singleShot(5000, &loop, &QEventLoop::quit); // guard against a hang
    loop.exec();
    EXPECT_TRUE(fired);
    // Only a lower bound: a timer may run late on a busy machine, but not early.
    EXPECT_GE(firedAt, 5ms);
    // One more pass over the queue, in case the cancelled callback was still waiting when the loop
    // quit.
    QCoreApplication::processEvents();
    EXPECT_FALSE(cancelledFired);
}

} // namespace
