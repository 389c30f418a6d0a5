#include "quillo/core/TranscriptionStream.h"

#include <exception>
#include <memory>

namespace quillo::core {
namespace {

// A coroutine that starts at once and frees its frame when it ends. The body
// and everything it captures live in this frame until the body is done.
struct ProducerRun {
    struct promise_type {
        ProducerRun get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

ProducerRun runProducer(async::AsyncChannel<TranscriptionPart, InferenceError> channel,
                        std::shared_ptr<async::CancellationSource> task, TranscriptionProducerBody body)
{
    const auto token = task->token();
    TranscriptionProducerResult outcome;
    try {
        outcome = co_await body(TranscriptionStreamContinuation(channel), token);
    } catch (const std::exception &e) {
        // Bodies report failures as values; an exception is a recogniser bug,
        // which still must end the stream rather than the process.
        outcome = fail(InferenceError::transcriptionFailed(e.what()));
    } catch (...) {
        outcome = fail(InferenceError::transcriptionFailed("Unexpected failure of the recogniser"));
    }
    if (outcome)
        channel.finish();
    else
        channel.finish(TranscriptionStream::endingError(std::move(outcome.error()), token.isCancelled()));
}

} // namespace

InferenceError TranscriptionStream::endingError(InferenceError failure, bool producerCancelled)
{
    if (producerCancelled || failure.isCancelled())
        return InferenceError::cancelled();
    return failure;
}

TranscriptionPartStream TranscriptionStream::make(TranscriptionProducerBody body)
{
    auto [channel, parts] = async::makeChannel<TranscriptionPart, InferenceError>(async::Buffering::unbounded());
    auto task = std::make_shared<async::CancellationSource>();
    channel.onTermination([task](async::Termination) { task->cancel(); });
    runProducer(channel, std::move(task), std::move(body));
    return std::move(parts);
}

} // namespace quillo::core
