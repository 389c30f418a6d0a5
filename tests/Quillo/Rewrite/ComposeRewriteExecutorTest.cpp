/*
 * Checks how a compose rewrite, its time limit and the caller's cancellation are raced against
 * each other. No real waiting is involved: the fixture builds a rewrite that sleeps on a manual
 * clock, starts the race, moves the clock by hand and then runs the task to completion. The
 * rewrite leaves its input and any cancellation in the fixture, where the tests read them.
 * Starting, advancing and awaiting must keep this order, because the clock's position decides
 * which side wins.
 */
#include "quillo/rewrite/ComposeRewriteExecutor.h"

#include <gtest/gtest.h>

#include <chrono>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"

namespace quillo::rewrite {
namespace {

using namespace std::chrono_literals;
using Outcome = Result<std::string, ComposeRewriteOperationError>;

// A rewrite that takes `duration` on the manual clock and then answers with
// `answer`; it notes whether it was cancelled while it waited.
class ComposeRewriteExecutorTest : public ::testing::Test {
protected:
    ComposeRewriteOperation operation(async::Duration duration, Outcome answer)
    {
        // The captures live in the closure and not in the coroutine frame, so the operation object
        // must stay alive until the coroutine has ended.
        return [this, duration, answer](std::string input, async::CancellationToken token) -> QCoro::Task<Outcome> {
            received = input;
            auto sleeping = async::sleepFor(duration, token, clock);
            const auto slept = co_await sleeping;
            if (slept == async::SleepOutcome::Cancelled) {
                rewriteCancelled = true;
                co_return fail(ComposeRewriteOperationError(RewriteError::networkError("cancelled")));
            }
            co_return answer;
        };
    }

    Result<std::string, ComposeRewriteFailure> run(async::Duration timeout, ComposeRewriteOperation rewrite,
                                                   async::Duration advanceBy, async::CancellationSource *cancel = nullptr)
    {
        auto task = ComposeRewriteExecutor::runRewriteWithTimeout("spoken text", timeout, std::move(rewrite), clock,
                                                                  cancel ? cancel->token() : async::CancellationToken{});
        // A QCoro task starts running when it is called, so the rewrite and the limit are measured
        // from the clock's position before this advance.
        clock.advance(advanceBy);
        return async::runToCompletion(std::move(task));
    }

    async::ManualClock clock;
    std::string received;
    bool rewriteCancelled = false;
};

TEST_F(ComposeRewriteExecutorTest, RewriteThatAnswersWithinTheLimitGivesItsText)
{
    const auto result = run(6s, operation(1s, std::string("clean text")), 1s);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, "clean text");
    EXPECT_EQ(received, "spoken text");
    EXPECT_FALSE(rewriteCancelled);
    clock.advance(10s); // the timer is gone: nothing fires later
}

TEST_F(ComposeRewriteExecutorTest, RewriteErrorWithinTheLimitIsPassedOnUnchanged)
{
    const RewriteError error = RewriteError::networkError("HTTP 500: boom");
    const auto result = run(6s, operation(1s, fail(ComposeRewriteOperationError(error))), 1s);
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<RewriteError>(result.error()));
    EXPECT_EQ(std::get<RewriteError>(result.error()), error);
    EXPECT_EQ(describe(result.error()), "Network error: HTTP 500: boom");

    // The clock already stands at 1s from the first run, so the limit has to be counted from the
    // start of each run. A rewrite of 0s answers without the clock moving.
    const auto unavailable = run(6s, operation(0s, fail(ComposeRewriteOperationError(ComposeProviderUnavailableError{}))), 0s);
    ASSERT_FALSE(unavailable);
    EXPECT_TRUE(std::holds_alternative<ComposeProviderUnavailableError>(unavailable.error()));
    EXPECT_EQ(describe(unavailable.error()), "Compose provider unavailable.");
}

TEST_F(ComposeRewriteExecutorTest, SlowRewriteTimesOutAndIsCancelled)
{
    // The clock stops exactly on the 6s limit while the rewrite still has 14s to sleep, so
    // reaching the limit already counts as a timeout.
    const auto result = run(6s, operation(20s, std::string("late")), 6s);
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<ComposeRewriteTimeoutError>(result.error()));
    EXPECT_EQ(describe(result.error()), "Compose rewrite timed out after 6.000s.");
    // The flag is set only when the rewrite's coroutine resumes, which may be after the result was
    // returned, so pending events run first.
    async::drainEvents();
    EXPECT_TRUE(rewriteCancelled);
}

TEST_F(ComposeRewriteExecutorTest, TimeoutTextShowsTheFraction)
{
    const auto result = run(1500ms, operation(5s, std::string("late")), 1500ms);
    ASSERT_FALSE(result);
    EXPECT_EQ(describe(result.error()), "Compose rewrite timed out after 1.500s.");
}

TEST_F(ComposeRewriteExecutorTest, CancellingTheCallerEndsWithACancellation)
{
    async::CancellationSource cancel;
    auto task = ComposeRewriteExecutor::runRewriteWithTimeout("spoken text", 6s, operation(3s, std::string("x")), clock,
                                                              cancel.token());
    // At 1s both the 3s rewrite and the 6s limit are still pending, so only the cancellation can
    // end the task.
    clock.advance(1s);
    cancel.cancel();
    const auto result = async::runToCompletion(std::move(task));
    ASSERT_FALSE(result);
    ASSERT_TRUE(std::holds_alternative<async::Error>(result.error()));
    EXPECT_TRUE(std::get<async::Error>(result.error()).isCancellation());
    async::drainEvents();
    EXPECT_TRUE(rewriteCancelled);
}

} // namespace
} // namespace quillo::rewrite
