#include "quillo/async/TaskScope.h"

#include <gtest/gtest.h>

#include <memory>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

struct Record {
    bool started = false;
    bool ended = false;
    bool cancelled = false;
};

// Sleeps on the manual clock until its time is up or its token is cancelled.
auto sleeper(ManualClock &clock, std::shared_ptr<Record> record, Duration length)
{
    return [&clock, record, length](CancellationToken token) -> QCoro::Task<> {
        record->started = true;
        const auto slept = co_await sleepFor(length, token, clock);
        record->cancelled = slept == SleepOutcome::Cancelled;
        record->ended = true;
    };
}

// Sets its flag when destroyed: shows how long a scope keeps a callable.
struct Witness {
    explicit Witness(std::shared_ptr<bool> flag) : destroyed(std::move(flag)) {}
    Witness(Witness &&other) noexcept = default;
    ~Witness()
    {
        if (destroyed)
            *destroyed = true;
    }
    std::shared_ptr<bool> destroyed;
};

TEST(TaskScopeTest, WorkStartsAtOnceAndAnEndedTaskLeavesTheScope)
{
    ManualClock clock;
    TaskScope scope;
    auto record = std::make_shared<Record>();
    scope.start(sleeper(clock, record, 5s));
    EXPECT_TRUE(record->started);
    EXPECT_EQ(scope.runningCount(), 1u);

    clock.advance(5s);
    drainEvents();
    EXPECT_TRUE(record->ended);
    EXPECT_FALSE(record->cancelled);
    EXPECT_EQ(scope.runningCount(), 0u);

    // A task that never suspends is over before start() returns.
    const auto id = scope.start([](CancellationToken) -> QCoro::Task<> { co_return; });
    EXPECT_EQ(scope.runningCount(), 0u);
    EXPECT_FALSE(scope.cancel(id));
}

TEST(TaskScopeTest, DestroyingTheScopeCancelsItsTasksWhoseCapturesLiveUntilTheyEnd)
{
    ManualClock clock;
    auto record = std::make_shared<Record>();
    auto destroyed = std::make_shared<bool>(false);
    {
        TaskScope scope;
        // A coroutine lambda reads its captures after its first suspension:
        // the scope must keep the lambda, not only the task, alive.
        scope.start([&clock, record, witness = Witness(destroyed)](CancellationToken token) -> QCoro::Task<> {
            const auto slept = co_await sleepFor(10s, token, clock);
            record->cancelled = slept == SleepOutcome::Cancelled && !*witness.destroyed;
            record->ended = true;
        });
    }
    // Cancelled, but not resumed yet: the frame and its captures are intact.
    EXPECT_FALSE(record->ended);
    EXPECT_FALSE(*destroyed);
    drainEvents();
    EXPECT_TRUE(record->ended);
    EXPECT_TRUE(record->cancelled);
    EXPECT_TRUE(*destroyed);
}

TEST(TaskScopeTest, CancelStopsOneTaskAndCancelAllLeavesLaterTasksAlone)
{
    ManualClock clock;
    TaskScope scope;
    auto first = std::make_shared<Record>();
    auto second = std::make_shared<Record>();
    const auto firstId = scope.start(sleeper(clock, first, 5s));
    scope.start(sleeper(clock, second, 5s));

    EXPECT_TRUE(scope.cancel(firstId));
    drainEvents();
    EXPECT_TRUE(first->cancelled);
    EXPECT_FALSE(second->ended);
    EXPECT_FALSE(scope.cancel(firstId)); // it has ended
    EXPECT_EQ(scope.runningCount(), 1u);

    scope.cancelAll();
    drainEvents();
    EXPECT_TRUE(second->cancelled);

    auto later = std::make_shared<Record>();
    scope.start(sleeper(clock, later, 5s));
    clock.advance(5s);
    drainEvents();
    EXPECT_TRUE(later->ended);
    EXPECT_FALSE(later->cancelled);
    EXPECT_EQ(scope.runningCount(), 0u);
}

TEST(TaskScopeTest, AParentTokenCancelsRunningTasksAndStartsLaterOnesCancelled)
{
    ManualClock clock;
    CancellationSource parent;
    TaskScope scope(parent.token());
    auto running = std::make_shared<Record>();
    scope.start(sleeper(clock, running, 5s));
    parent.cancel();
    drainEvents();
    EXPECT_TRUE(running->cancelled);

    auto late = std::make_shared<Record>();
    scope.start(sleeper(clock, late, 5s));
    EXPECT_TRUE(late->started);
    drainEvents();
    EXPECT_TRUE(late->ended);
    EXPECT_TRUE(late->cancelled);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
