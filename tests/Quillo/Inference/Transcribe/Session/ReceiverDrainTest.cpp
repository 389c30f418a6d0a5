// The bounded wait for the task that forwards a transport's events: the
// receiver's own outcome, the time limit on the manual clock, and the
// receiver cancelled once the wait is over.
#include <gtest/gtest.h>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/inference/transcribe/session/ReceiverDrain.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;
using namespace std::chrono_literals;

namespace {

using Outcome = Result<void, InferenceError>;

// A receiver that ends with what the test sends it, and records whether it
// was cancelled.
struct ScriptedReceiver {
    // Shared with the coroutine, which sets it when cancelled, so a test can read it after the
    // task has ended.
    std::shared_ptr<bool> cancelled = std::make_shared<bool>(false);
    std::optional<async::AsyncChannel<Outcome, InferenceError>> answer;
    std::optional<ReceiverTask> task;

    // Builds the channel first and starts the task last, because the task's lambda captures the
    // receiving end and the flag.
    ScriptedReceiver()
    {
        auto [sender, receiver] = async::makeChannel<Outcome, InferenceError>();
        answer = sender;
        auto shared = std::make_shared<async::ChannelReceiver<Outcome, InferenceError>>(std::move(receiver));
        task = ReceiverTask::start([shared, flag = cancelled](async::CancellationToken token) -> QCoro::Task<Outcome> {
            // Waits for the test's answer or for cancellation. The token is checked before the
            // item, so a cancelled receiver reports cancellation even if an answer was there too;
            // an item without a value counts as a normal end.
            auto item = co_await shared->next(token);
            if (token.isCancelled()) {
                *flag = true;
                co_return fail(InferenceError::cancelled());
            }
            co_return item.hasValue() ? std::move(*item) : Outcome{};
        });
    }
};

std::string describe(const Outcome &outcome)
{
    return outcome ? "ok" : outcome.error().describe();
}

TEST(ReceiverDrain, receiverThatEndsNormallyReturns)
{
    async::ManualClock clock;
    ScriptedReceiver receiver;
    auto waiting = waitForReceiverDrain(*receiver.task, 10s, clock);
    receiver.answer->send(Outcome{});
    EXPECT_EQ(describe(async::runToCompletion(std::move(waiting))), "ok");
    EXPECT_FALSE(*receiver.cancelled);
}

// The failure arrives at 9 s of the 10 s allowed, so the wait must hand on the receiver's own
// error and not the timeout.
TEST(ReceiverDrain, receiverFailureBeforeTheTimeoutIsPassedOn)
{
    async::ManualClock clock;
    ScriptedReceiver receiver;
    auto waiting = waitForReceiverDrain(*receiver.task, 10s, clock);
    clock.advance(9s);
    receiver.answer->send(fail(InferenceError::networkError("lost")));
    EXPECT_EQ(describe(async::runToCompletion(std::move(waiting))), "Network error: lost");
}

TEST(ReceiverDrain, receiverThatNeverEndsTimesOutAndIsCancelled)
{
    async::ManualClock clock;
    ScriptedReceiver receiver;
    auto waiting = waitForReceiverDrain(*receiver.task, 10s, clock);
    // Lets the wait reach its sleep on the manual clock before time moves; the limit is then
    // tested from both sides, at 9999 ms and at 10000 ms.
    async::drainEvents();
    clock.advance(9999ms);
    async::drainEvents();
    EXPECT_FALSE(waiting.isReady());
    clock.advance(1ms);
    EXPECT_EQ(describe(async::runToCompletion(std::move(waiting))), "Request timed out.");
    // The receiver notices its cancellation when its coroutine next runs, so the flag is read
    // after the event loop has been drained.
    async::drainEvents();
    EXPECT_TRUE(*receiver.cancelled);
}

// The clock is not moved here, so the timeout error comes from the caller's cancellation alone.
// The receiver is cancelled just as after a real timeout.
TEST(ReceiverDrain, cancelledCallerGetsTheTimeoutError)
{
    async::ManualClock clock;
    ScriptedReceiver receiver;
    async::CancellationSource caller;
    auto waiting = waitForReceiverDrain(*receiver.task, 10s, clock, caller.token());
    caller.cancel();
    EXPECT_EQ(describe(async::runToCompletion(std::move(waiting))), "Request timed out.");
    async::drainEvents();
    EXPECT_TRUE(*receiver.cancelled);
}

} // namespace
