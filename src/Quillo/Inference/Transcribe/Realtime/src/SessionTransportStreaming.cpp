/*
 * Runs one transcription session over a transport from connect to close. Once connected, a
 * receiver task forwards the transport's events as parts while the main loop sends audio through
 * the same transport. When the audio ends, the code signals this, waits a limited time for the
 * receiver to finish and then closes. Failures after the receiver has started go through
 * abandonSession, which stops it before closing, so each returned result comes after a close.
 */
#include "quillo/inference/transcribe/realtime/SessionTransportStreaming.h"

#include "quillo/inference/transcribe/session/ReceiverDrain.h"

namespace quillo::inference::transcribe::realtime {

namespace {

using Transport = std::shared_ptr<session::SessionTransporting>;

// Reads the transport's events and hands every part on, in order.
QCoro::Task<Result<void, InferenceError>> forwardEvents(Transport transport, core::TranscriptionStreamContinuation parts,
                                                        async::CancellationToken token)
{
    while (true) {
        auto item = co_await transport->events().next(token);
        // Checked before the item is looked at, so a stream that ends because of cancellation is
        // not taken for a normal finish.
        if (token.isCancelled())
            co_return fail(InferenceError::cancelled());
        if (item.hasValue()) {
            parts.yield(std::move(*item));
            continue;
        }
        if (item.isError())
            co_return fail(item.error());
        // Neither a value nor an error means the events have ended, which is the successful
        // outcome.
        co_return Result<void, InferenceError>{};
    }
}

// Stops forwarding and closes the transport after a failure.
QCoro::Task<core::TranscriptionProducerResult> abandonSession(session::ReceiverTask forwarding, Transport transport,
                                                              InferenceError error)
{
    // Cancelling comes first so that the receiver has been told to stop before the close affects
    // its events. The outcome of the close is not examined, and the caller gets the original
    // error.
    forwarding.cancel();
    auto closing = transport->close();
    co_await std::move(closing);
    co_return fail(std::move(error));
}

} // namespace

QCoro::Task<core::TranscriptionProducerResult>
streamOverSessionTransport(Transport transport, std::shared_ptr<core::AudioChunkStream> audio, AudioFormat format,
                           TranscriptionOptions options, core::TranscriptionStreamContinuation parts,
                           async::Duration drainTimeout, async::Clock &clock, async::CancellationToken token,
                           std::function<void()> onDrained)
{
    auto connecting = transport->connect(format, std::move(options), token);
    auto connected = co_await std::move(connecting);
    if (!connected) {
        // No receiver exists yet, so closing the transport is all the cleanup needed.
        auto closing = transport->close();
        co_await std::move(closing);
        co_return fail(connected.error());
    }

    // Started before the first send so that parts arriving while audio is still being sent reach
    // the consumer at once. The lambda holds its own reference to the transport.
    auto forwarding = session::ReceiverTask::start([transport, parts](async::CancellationToken forwardToken) {
        return forwardEvents(transport, parts, forwardToken);
    });

    while (true) {
        auto item = co_await audio->next(token);
        if (token.isCancelled()) {
            auto abandoning = abandonSession(forwarding, transport, InferenceError::cancelled());
            co_return co_await std::move(abandoning);
        }
        if (!item.hasValue())
            break;
        auto sending = transport->send(std::move(*item));
        auto sent = co_await std::move(sending);
        if (!sent) {
            auto abandoning = abandonSession(forwarding, transport, sent.error());
            co_return co_await std::move(abandoning);
        }
    }
    if (token.isCancelled()) {
        auto abandoning = abandonSession(forwarding, transport, InferenceError::cancelled());
        co_return co_await std::move(abandoning);
    }
    auto ending = transport->endAudio();
    auto ended = co_await std::move(ending);
    if (!ended) {
        auto abandoning = abandonSession(forwarding, transport, ended.error());
        co_return co_await std::move(abandoning);
    }

    // The last parts may still be on their way after the audio has ended. Closing now would cut
    // them off, while the timeout keeps a silent server from holding the session open.
    auto draining = session::waitForReceiverDrain(forwarding, drainTimeout, clock, token);
    auto drained = co_await std::move(draining);
    if (!drained) {
        auto abandoning = abandonSession(forwarding, transport, drained.error());
        co_return co_await std::move(abandoning);
    }
    // Reached only after a successful drain, so the callback does not run for a failed or
    // cancelled session. It runs before the close.
    if (onDrained)
        onDrained();
    auto closing = transport->close();
    co_await std::move(closing);
    co_return core::TranscriptionProducerResult{};
}

} // namespace quillo::inference::transcribe::realtime
