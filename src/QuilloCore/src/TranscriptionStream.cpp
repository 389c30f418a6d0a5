#include "quillo/core/TranscriptionStream.h"

#include <exception>
#include <memory>

#include "quillo/async/TaskScope.h"

namespace quillo::core {
namespace {

QCoro::Task<> runProducer(async::AsyncChannel<TranscriptionPart, InferenceError> channel, TranscriptionProducerBody body,
                          async::CancellationToken token)
{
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
    // The stream owns its producer: when the stream ends, the termination
    // handler, the scope's only owner, goes and cancels the producer.
    auto producer = std::make_shared<async::TaskScope>();
    channel.onTermination([producer](async::Termination) { producer->cancelAll(); });
    producer->start([channel = channel, body = std::move(body)](async::CancellationToken token) mutable {
        return runProducer(channel, std::move(body), token);
    });
    return std::move(parts);
}

} // namespace quillo::core
