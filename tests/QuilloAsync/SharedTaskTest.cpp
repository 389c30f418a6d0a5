/*
 * Checks that one task can be awaited by many coroutines while its body runs only once. Awaiters
 * that join early wait for the same run, and later ones get the stored result. An exception
 * reaches them all, and an awaiter that gives up leaves the work running.
 */
#include "quillo/async/SharedTask.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Race.h"

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

QCoro::Task<int> load(ManualClock &clock, int &runs)
{
    ++runs;
    // The empty token keeps the load independent of its awaiters: nothing but the clock ends it.
    co_await sleepFor(10ms, {}, clock);
    co_return 7;
}

// Takes the handle by value so the coroutine frame keeps the shared task alive while it waits.
QCoro::Task<int> join(SharedTask<int> shared)
{
    co_return co_await shared;
}

TEST(SharedTaskTest, JoinedAwaitersSeeOneRun)
{
    ManualClock clock;
    int runs = 0;
    SharedTask<int> shared(load(clock, runs));
    auto a = join(shared);
    auto b = join(shared);
    auto c = join(shared);
    EXPECT_FALSE(shared.isDone());
    clock.advance(10ms);
    EXPECT_EQ(runToCompletion(std::move(a)), 7);
    EXPECT_EQ(runToCompletion(std::move(b)), 7);
    EXPECT_EQ(runToCompletion(std::move(c)), 7);
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(shared.isDone());
    // A late awaiter gets the stored result without another run.
    EXPECT_EQ(runToCompletion(join(shared)), 7);
    EXPECT_EQ(runs, 1);
}

TEST(SharedTaskTest, AnAwaiterThatGivesUpDoesNotCancelTheWork)
{
    ManualClock clock;
    int runs = 0;
    SharedTask<int> shared(load(clock, runs));
    // The deadline falls at 5ms and the load at 10ms, so the awaiter gives up halfway. Another 5ms
    // completes the same load, and runs stays at 1.
    auto impatient = withTimeout<int>(clock, 5ms, [shared](CancellationToken) { return join(shared); });
    clock.advance(5ms);
    const auto gaveUp = runToCompletion(std::move(impatient));
    ASSERT_FALSE(gaveUp);
    EXPECT_TRUE(gaveUp.error().isTimeout());
    EXPECT_FALSE(shared.isDone());
    clock.advance(5ms);
    EXPECT_EQ(runToCompletion(join(shared)), 7);
    EXPECT_EQ(runs, 1);
}

QCoro::Task<int> failing(ManualClock &clock)
{
    co_await sleepFor(1ms, {}, clock);
    // Thrown after the sleep, so both awaiters are already waiting when the failure arrives.
    throw std::runtime_error("load failed");
}

TEST(SharedTaskTest, FailureReachesEveryAwaiter)
{
    ManualClock clock;
    SharedTask<int> shared(failing(clock));
    auto a = join(shared);
    auto b = join(shared);
    clock.advance(1ms);
    EXPECT_THROW(runToCompletion(std::move(a)), std::runtime_error);
    // The first awaiter must not use up the stored exception.
    EXPECT_THROW(runToCompletion(std::move(b)), std::runtime_error);
}

} // namespace
