/*
 * Runs small producer coroutines through TranscriptionStream::make and checks what a consumer
 * receives: the parts in order, then the way the stream ends. A producer writes parts into its
 * continuation, and its returned result or its exception becomes the ending, which drain reads
 * from the other side. One table checks endingError by itself, without a stream. The later tests
 * go the opposite way, from a consumer that stops reading to a producer that has to notice its
 * cancelled token. Stream tests are driven by runToCompletion, followed by drainEvents where the
 * producer still has work after the consumer is done.
 */
#include "quillo/core/TranscriptionStream.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::core;

namespace {

// Keeps the parts next to the ending, so a test can show that parts delivered before a failure are
// not lost with it. An empty error means the stream ended normally.
struct Drained {
    std::vector<std::string> texts;
    std::optional<InferenceError> error;
};

// Takes the stream by value so that the coroutine owns it across its suspensions. An item is a
// value, an error or the plain end; the last two both leave the loop, so next() is not called
// again once the ending has been read.
QCoro::Task<Drained> drain(TranscriptionPartStream parts)
{
    Drained out;
    for (;;) {
        auto item = co_await parts.next();
        if (item.hasValue()) {
            // A streaming part is flattened here: streaming("b", "c") is stored as "bc".
            out.texts.push_back(item->displayText());
            continue;
        }
        if (item.isError())
            out.error = item.error();
        co_return out;
    }
}

using Script = std::function<QCoro::Task<TranscriptionProducerResult>(TranscriptionStreamContinuation, async::CancellationToken)>;

// An empty error here is an expectation of a normal end, not a case that leaves the ending open.
struct OutcomeCase {
    // Becomes part of the test name, so it must be unique within its table and use just letters,
    // digits and underscores.
    const char *name;
    Script body;
    std::vector<std::string> texts;
    std::optional<InferenceError::Kind> error;
};

class TranscriptionStreamOutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(TranscriptionStreamOutcomeTest, HowTheBodyEndsIsHowTheStreamEnds)
{
    const auto &c = GetParam();
    const auto drained = async::runToCompletion(drain(TranscriptionStream::make(c.body)));
    EXPECT_EQ(drained.texts, c.texts);
    // Presence is compared first, and with ASSERT, because the kind check below dereferences
    // drained.error. When neither side has an error the test is finished here.
    ASSERT_EQ(drained.error.has_value(), c.error.has_value()) << (drained.error ? drained.error->describe() : "no error");
    if (c.error) {
        EXPECT_EQ(drained.error->kind(), *c.error) << drained.error->describe();
    }
}

// The body does not call finish(), so returning a default result has to end the stream normally by
// itself.
QCoro::Task<TranscriptionProducerResult> threePartsThenReturn(TranscriptionStreamContinuation out, async::CancellationToken)
{
    out.yield(TranscriptionPart::partial("a"));
    co_await async::resumeOnMainThread(); // a real suspension between parts
    out.yield(TranscriptionPart::streaming("b", "c"));
    out.yield(TranscriptionPart::complete({"abc", {}, {}, {}, {}}));
    co_return TranscriptionProducerResult{};
}

// Yields one part before failing, which lets the table prove that an error arrives after the parts
// already sent and does not replace them. The arguments are values because they are used again
// after the suspension.
QCoro::Task<TranscriptionProducerResult> failsWith(InferenceError error, TranscriptionStreamContinuation out)
{
    out.yield(TranscriptionPart::partial("before"));
    co_await async::resumeOnMainThread();
    co_return fail(std::move(error));
}

// The first ending counts: finish() closes the stream normally, so the error returned afterwards
// is ignored and the consumer sees "done" with no error.
QCoro::Task<TranscriptionProducerResult> finishesThenFails(TranscriptionStreamContinuation out, async::CancellationToken)
{
    out.yield(TranscriptionPart::partial("done"));
    out.finish();
    EXPECT_FALSE(out.yield(TranscriptionPart::partial("late"))); // dropped after the end
    co_return fail(InferenceError::networkError("too late to matter"));
}

// Throws after a suspension, so the exception leaves a resumed coroutine and must still reach the
// consumer as an ending.
QCoro::Task<TranscriptionProducerResult> throws(TranscriptionStreamContinuation, async::CancellationToken)
{
    co_await async::resumeOnMainThread();
    throw std::runtime_error("bug");
}

// The lambdas adapt failsWith to Script by supplying the error and ignoring the token. No case
// here cancels the stream, so timeout and server errors keep their kind. The exception case
// expects transcriptionFailed, the kind that stands for an error the producer did not return
// itself.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionStreamOutcomeTest,
    ::testing::Values(
        OutcomeCase{"returns_normally_after_three_parts", threePartsThenReturn, {"a", "bc", "abc"}, std::nullopt},
        OutcomeCase{"fails_with_cancelled_gives_cancelled",
                    [](auto out, auto) { return failsWith(InferenceError::cancelled(), out); }, {"before"},
                    InferenceError::Kind::cancelled},
        OutcomeCase{"timeout_without_cancellation_stays_timeout",
                    [](auto out, auto) { return failsWith(InferenceError::timeout(), out); }, {"before"},
                    InferenceError::Kind::timeout},
        OutcomeCase{"server_error_passes_unchanged",
                    [](auto out, auto) { return failsWith(InferenceError::serverError(503, "busy"), out); }, {"before"},
                    InferenceError::Kind::serverError},
        OutcomeCase{"own_finish_wins_over_a_later_failure", finishesThenFails, {"done"}, std::nullopt},
        OutcomeCase{"exception_ends_the_stream_as_failed", throws, {}, InferenceError::Kind::transcriptionFailed}),
    [](const auto &row) { return std::string(row.param.name); });

// The table compares just the kind, so this test also checks that the status 503 and the message
// "busy" survive the passage through the stream.
TEST(TranscriptionStreamTest, FailureKeepsItsDetails)
{
    const auto drained = async::runToCompletion(drain(TranscriptionStream::make(
        [](auto out, auto) { return failsWith(InferenceError::serverError(503, "busy"), out); })));
    ASSERT_TRUE(drained.error);
    EXPECT_EQ(drained.error->describe(), "Server error (503): busy");
}

// Input and result of endingError: the producer's failure, whether cancellation had been
// requested, and the kind the consumer should see.
struct EndingCase {
    const char *name;
    InferenceError failure;
    bool cancelled;
    InferenceError::Kind expected;
};

class TranscriptionStreamEndingTest : public ::testing::TestWithParam<EndingCase> {};

TEST_P(TranscriptionStreamEndingTest, CancelledVersusFailed)
{
    const auto &c = GetParam();
    EXPECT_EQ(TranscriptionStream::endingError(c.failure, c.cancelled).kind(), c.expected);
}

// Cancellation overrides the reported failure: networkError("reset") becomes cancelled when the
// flag is true and stays networkError when it is false. An error that is already cancelled keeps
// that kind without the flag.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionStreamEndingTest,
    ::testing::Values(EndingCase{"cancelled_error", InferenceError::cancelled(), false, InferenceError::Kind::cancelled},
                      EndingCase{"timeout_not_cancelled", InferenceError::timeout(), false, InferenceError::Kind::timeout},
                      EndingCase{"timeout_after_cancellation", InferenceError::timeout(), true, InferenceError::Kind::cancelled},
                      EndingCase{"network_after_cancellation", InferenceError::networkError("reset"), true,
                                 InferenceError::Kind::cancelled},
                      EndingCase{"network_not_cancelled", InferenceError::networkError("reset"), false,
                                 InferenceError::Kind::networkError}),
    [](const auto &row) { return std::string(row.param.name); });

// A producer that yields until it is cancelled, then fails the way a
// recogniser whose socket was torn down would.
struct EndlessProducer {
    // Also supplies the text of the next part, so the parts read "0", "1", "2" and so on.
    int yielded = 0;
    bool sawCancellation = false;
    bool done = false;
};

// The state is shared because this coroutine can go on after the reader has finished, while the
// test still has to inspect it.
QCoro::Task<TranscriptionProducerResult> endless(std::shared_ptr<EndlessProducer> state, TranscriptionStreamContinuation out,
                                                 async::CancellationToken token)
{
    // Cancellation is cooperative: the token is polled once per round, so a request takes effect
    // when the coroutine next resumes.
    while (!token.isCancelled()) {
        out.yield(TranscriptionPart::partial(std::to_string(state->yielded++)));
        // Gives control back in each round. Without this suspension the loop would keep running
        // and the reader would get no turn in which to stop it.
        co_await async::resumeOnMainThread();
    }
    state->sawCancellation = true;
    state->done = true;
    co_return fail(InferenceError::networkError("socket closed"));
}

// Owns the stream, so finishing the task is what drops the consumer. With a reference the stream
// would live on in the test and nothing would be cancelled.
QCoro::Task<int> readTwoThenDrop(TranscriptionPartStream parts)
{
    int read = 0;
    while (read < 2) {
        auto item = co_await parts.next();
        // An early end leaves a count below two, which fails the test instead of looping forever.
        if (!item.hasValue())
            break;
        ++read;
    }
    co_return read; // `parts` is destroyed here
}

TEST(TranscriptionStreamTest, DroppedConsumerCancelsTheProducer)
{
    auto state = std::make_shared<EndlessProducer>();
    auto parts = TranscriptionStream::make([state](auto out, auto token) { return endless(state, out, token); });
    EXPECT_EQ(async::runToCompletion(readTwoThenDrop(std::move(parts))), 2);
    // The producer may still be suspended when the reader returns. Running the pending events lets
    // it resume, see the token and set its flags before they are checked.
    async::drainEvents();
    EXPECT_TRUE(state->done);
    EXPECT_TRUE(state->sawCancellation);
}

// The token given to next() belongs to the reader and is already cancelled at the call. The read
// then reports the plain end, not a cancelled error.
QCoro::Task<bool> readWithCancelledToken(TranscriptionPartStream parts)
{
    async::CancellationSource source;
    source.cancel();
    auto item = co_await parts.next(source.token());
    co_return item.isEnd();
}

TEST(TranscriptionStreamTest, ConsumerCancelledWhileReadingCancelsTheProducer)
{
    auto state = std::make_shared<EndlessProducer>();
    auto parts = TranscriptionStream::make([state](auto out, auto token) { return endless(state, out, token); });
    EXPECT_TRUE(async::runToCompletion(readWithCancelledToken(std::move(parts))));
    async::drainEvents();
    EXPECT_TRUE(state->sawCancellation);
}

// The producer has no suspension point, so all 5000 parts are yielded without the reader taking
// one in between. A buffer with a smaller limit would lose parts or stall.
TEST(TranscriptionStreamTest, BufferIsUnbounded)
{
    auto parts = TranscriptionStream::make([](auto out, auto) -> QCoro::Task<TranscriptionProducerResult> {
        for (int i = 0; i < 5000; ++i)
            out.yield(TranscriptionPart::partial("x"));
        co_return TranscriptionProducerResult{};
    });
    EXPECT_EQ(async::runToCompletion(drain(std::move(parts))).texts.size(), 5000u);
}

} // namespace
