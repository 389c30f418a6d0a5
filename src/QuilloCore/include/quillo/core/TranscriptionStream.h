#pragma once
// A recogniser's output stream: TranscriptionPart values, then the end or an
// InferenceError. Every recogniser builds it with TranscriptionStream::make,
// which runs the producer body in a coroutine of its own (on the calling
// thread's event loop) and links the two ends:
//   - the body returns normally: the stream ends normally (parts already
//     yielded stay readable);
//   - the body fails with `cancelled`, or with any error once it has been
//     cancelled: the stream ends with InferenceError::cancelled();
//   - the body fails otherwise: the stream ends with that error;
//   - the stream ends for any reason (finished, or the consumer dropped it or
//     stopped reading through its token): the body's token is cancelled.
// The buffer is unbounded: nothing yielded is dropped.
#include <qcoro/qcorotask.h>

#include <functional>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/CancellationToken.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/bridge/Result.h"
#include "quillo/bridge/TranscriptionPart.h"

namespace quillo::core {

// The consuming side: `co_await parts.next(token)` yields a part, the end or
// the error. Move-only; destroying it while the stream is open cancels the
// producer.
using TranscriptionPartStream = async::ChannelReceiver<TranscriptionPart, InferenceError>;
using TranscriptionPartItem = async::ChannelItem<TranscriptionPart, InferenceError>;

// The producing side handed to a body. Copyable; safe from any thread.
class TranscriptionStreamContinuation {
public:
    explicit TranscriptionStreamContinuation(async::AsyncChannel<TranscriptionPart, InferenceError> channel)
        : m_channel(std::move(channel))
    {
    }

    // Returns false once the stream has ended (the part is then dropped).
    bool yield(TranscriptionPart part) const { return m_channel.send(std::move(part)) != async::SendResult::Terminated; }
    void finish() const { m_channel.finish(); }
    void finish(InferenceError error) const { m_channel.finish(std::move(error)); }
    bool isTerminated() const { return m_channel.isTerminated(); }

private:
    async::AsyncChannel<TranscriptionPart, InferenceError> m_channel;
};

// What a body returns: success, or the error it failed with (return
// InferenceError::cancelled() where it stops because it was cancelled).
using TranscriptionProducerResult = Result<void, InferenceError>;

// The body receives the producing side and the token that tells it nobody
// listens any more. It runs from inside make() up to its first suspension.
using TranscriptionProducerBody =
    std::function<QCoro::Task<TranscriptionProducerResult>(TranscriptionStreamContinuation, async::CancellationToken)>;

struct TranscriptionStream {
    static TranscriptionPartStream make(TranscriptionProducerBody body);

    // How a body's failure ends its stream: `cancelled` when the body was
    // cancelled or failed with `cancelled`, otherwise the error unchanged.
    static InferenceError endingError(InferenceError failure, bool producerCancelled);
};

} // namespace quillo::core
