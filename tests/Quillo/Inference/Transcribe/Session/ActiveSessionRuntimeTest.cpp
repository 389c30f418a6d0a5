// The task registry of the active session runtime: one task per kind,
// replacement, self-removal through the monitor, and teardown.
#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/inference/transcribe/session/ActiveSessionRuntime.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;
using namespace std::chrono_literals;

namespace {

// Drives the runtime with coroutines that sleep on a manual clock, so time passes only when a test
// advances it. Each sleeper writes how it ended into a shared record, which the test still holds
// after the task, or the runtime itself, is gone. The tests register sleepers under a kind, then
// replace, cancel or outlive them, and compare the records with the kinds the runtime still lists.
struct TaskRecord {
    bool ended = false;
    bool cancelled = false;
};

// The record and token are taken by value, so the coroutine frame owns them across the sleep. The
// clock is only a reference and has to outlive the task.
QCoro::Task<> run(async::ManualClock &clock, std::shared_ptr<TaskRecord> record, async::Duration length,
                  async::CancellationToken token)
{
    auto slept = co_await async::sleepFor(length, token, clock);
    record->cancelled = slept == async::SleepOutcome::Cancelled;
    record->ended = true;
}

// A task that sleeps on the manual clock until its time is up or it is cancelled.
ActiveSessionTask sleeper(async::ManualClock &clock, std::shared_ptr<TaskRecord> record, async::Duration length)
{
    // This lambda is not a coroutine itself: it calls run, whose frame gets its own copies, so the
    // task does not depend on the lambda's captures staying alive.
    return [&clock, record, length](async::CancellationToken token) -> QCoro::Task<> {
        return run(clock, record, length, token);
    };
}

class ActiveSessionRuntimeTest : public ::testing::Test {
protected:
    // Declared before the runtime because the runtime is built with it; members are destroyed in
    // reverse order, so the clock also goes last.
    async::ManualClock clock;
    std::shared_ptr<ActiveSessionRuntime> runtime =
        ActiveSessionRuntime::make(42, 3, InteractionMode::pushToTalk, FrozenSessionPolicy{}, CapturedFocus{1234}, clock);
};

TEST_F(ActiveSessionRuntimeTest, startsEmpty)
{
    EXPECT_EQ(runtime->sessionID(), 42u);
    EXPECT_EQ(runtime->sessionGeneration, 3u);
    EXPECT_FALSE(runtime->provider);
    EXPECT_FALSE(runtime->recoverableTranscript);
    EXPECT_EQ(runtime->cueState, InteractionCueState::empty());
    EXPECT_EQ(runtime->overlay, InteractionLiveHUDOverlay{});
    EXPECT_EQ(runtime->nextTaskID(), 0u);
    EXPECT_TRUE(runtime->activeTaskKinds().empty());
}

TEST_F(ActiveSessionRuntimeTest, replacingAKindCancelsTheOlderTaskWhichThenRemovesNothing)
{
    auto first = std::make_shared<TaskRecord>();
    auto second = std::make_shared<TaskRecord>();
    runtime->replaceTask(ActiveSessionTaskKind::sessionProcessing, 3, sleeper(clock, first, 10s));
    runtime->replaceTask(ActiveSessionTaskKind::sessionProcessing, 4, sleeper(clock, second, 10s));
    // No time passes, so neither 10 s sleep can run out; the first task can have ended only
    // through its cancellation.
    clock.advance(0s);
    EXPECT_TRUE(first->ended);
    EXPECT_TRUE(first->cancelled);
    EXPECT_FALSE(second->ended);
    EXPECT_EQ(runtime->activeTaskKinds(), (std::vector<std::string>{"sessionProcessing"}));
    // The lease carries generation 4, from the second registration, so the first task's ending did
    // not take the newer entry with it.
    const auto lease = runtime->lease(ActiveSessionTaskKind::sessionProcessing);
    ASSERT_TRUE(lease);
    EXPECT_EQ(lease->generation, 4u);
    EXPECT_EQ(lease->sessionID, 42u);
    // IDs count from 0: the two registrations used 0 and 1, which leaves 2 as the next.
    EXPECT_EQ(runtime->nextTaskID(), 2u);

    clock.advance(10s);
    EXPECT_TRUE(second->ended);
    EXPECT_FALSE(second->cancelled);
    EXPECT_TRUE(runtime->activeTaskKinds().empty());
}

TEST_F(ActiveSessionRuntimeTest, kindsAreSortedAndTeardownCancelsEverything)
{
    std::vector<std::shared_ptr<TaskRecord>> records;
    for (auto kind : {ActiveSessionTaskKind::sessionProcessing, ActiveSessionTaskKind::firstAudioWatchdog,
                      ActiveSessionTaskKind::composeProcessingFailSafe}) {
        records.push_back(std::make_shared<TaskRecord>());
        runtime->replaceTask(kind, std::nullopt, sleeper(clock, records.back(), 5s));
    }
    // Registered as sessionProcessing, firstAudioWatchdog, composeProcessingFailSafe, but listed
    // alphabetically.
    EXPECT_EQ(runtime->activeTaskKinds(),
              (std::vector<std::string>{"composeProcessingFailSafe", "firstAudioWatchdog", "sessionProcessing"}));
    // The list is empty as soon as this returns, before the clock call below lets the sleepers
    // record their cancellation.
    runtime->cancelAllTasks();
    EXPECT_TRUE(runtime->activeTaskKinds().empty());
    clock.advance(0s);
    for (const auto &record : records)
        EXPECT_TRUE(record->cancelled);
}

TEST_F(ActiveSessionRuntimeTest, finishedTaskLeavesAndAReleasedRuntimeIsNotTouched)
{
    // This task never suspends, so its kind is already gone when replaceTask returns, with no
    // clock step or event processing in between.
    auto quick = [](async::CancellationToken) -> QCoro::Task<> { co_return; };
    runtime->replaceTask(ActiveSessionTaskKind::deferredSystemMute, std::nullopt, quick);
    EXPECT_TRUE(runtime->activeTaskKinds().empty());

    auto record = std::make_shared<TaskRecord>();
    runtime->replaceTask(ActiveSessionTaskKind::interactionStop, 3, sleeper(clock, record, 1s));
    // True means there was a task to cancel. The entry leaves with it, so the same call right
    // after returns false.
    EXPECT_TRUE(runtime->cancelTask(ActiveSessionTaskKind::interactionStop));
    EXPECT_FALSE(runtime->cancelTask(ActiveSessionTaskKind::interactionStop));

    auto late = std::make_shared<TaskRecord>();
    runtime->replaceTask(ActiveSessionTaskKind::interactionStart, 3, sleeper(clock, late, 1s));
    // Letting go of the runtime does not cancel the sleeper: it runs its full second and ends
    // normally, with no runtime left to remove its entry from.
    runtime.reset();
    clock.advance(1s);
    EXPECT_TRUE(late->ended);
    EXPECT_FALSE(late->cancelled);
}

// Sets its flag when the last copy goes: shows how long the runtime keeps a
// registered callable.
struct Sentinel {
    explicit Sentinel(std::shared_ptr<bool> flag) : destroyed(std::move(flag)) {}
    ~Sentinel() { *destroyed = true; }
    // The flag is shared with the test, so it can still be read once the sentinel is gone.
    std::shared_ptr<bool> destroyed;
};

// Unlike the sleepers, this lambda is itself a coroutine. Its frame reaches the captures through
// the closure object and does not copy them, so the runtime has to keep the closure alive until
// the coroutine ends.
TEST_F(ActiveSessionRuntimeTest, aCoroutineLambdaKeepsItsCapturesUntilItEnds)
{
    auto destroyed = std::make_shared<bool>(false);
    auto record = std::make_shared<TaskRecord>();
    runtime->replaceTask(ActiveSessionTaskKind::preRollBootstrap, 3,
                         [this, record, sentinel = std::make_shared<Sentinel>(destroyed)](
                             async::CancellationToken token) -> QCoro::Task<> {
                             const auto slept = co_await async::sleepFor(1s, token, clock);
                             // Read after the suspension: the capture must still be there.
                             record->cancelled = slept == async::SleepOutcome::Cancelled || *sentinel->destroyed;
                             record->ended = true;
                         });
    EXPECT_FALSE(*destroyed);
    clock.advance(1s);
    // Lets pending events run first, so that the finished task's callable has been dropped when
    // the sentinel is checked.
    async::drainEvents();
    EXPECT_TRUE(record->ended);
    EXPECT_FALSE(record->cancelled);
    EXPECT_TRUE(*destroyed);
    EXPECT_TRUE(runtime->activeTaskKinds().empty());
}

} // namespace
