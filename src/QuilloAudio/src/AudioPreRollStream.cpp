#include "quillo/audio/AudioPreRollStream.h"

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <mutex>

#include "quillo/audio/AudioChunkRingBuffer.h"

namespace quillo::audio {

// Shared by the pump and the stream object. Every member is touched under
// `mutex` only, and finishing is final.
struct AudioPreRollStream::State {
    State(std::int64_t maxBytes, PcmChunkSender out) : ring(maxBytes), output(std::move(out)) {}

    void receive(QByteArray chunk)
    {
        std::lock_guard lock(mutex);
        if (finished)
            return;
        if (gateOpen) {
            // The kept audio goes out before the live chunk, in one step.
            flushLocked();
            output.send(std::move(chunk));
            return;
        }
        ring.append(std::move(chunk));
    }

    // The input ended by itself (with an error, when it failed).
    void inputEnded(std::optional<async::Error> error)
    {
        std::lock_guard lock(mutex);
        if (finished)
            return;
        finished = true;
        flushLocked();
        ring.removeAll(true);
        if (error)
            output.finish(std::move(*error));
        else
            output.finish();
    }

    // Cancelled: the kept audio is discarded.
    void cancelledEnd()
    {
        std::lock_guard lock(mutex);
        if (finished)
            return;
        finished = true;
        ring.removeAll(true);
        output.finish();
    }

    void openGate()
    {
        std::lock_guard lock(mutex);
        if (finished)
            return;
        gateOpen = true;
        flushLocked();
    }

    void flushLocked()
    {
        if (!gateOpen || flushed)
            return;
        flushed = true;
        const auto kept = ring.snapshot();
        ring.removeAll(true);
        for (const auto &chunk : kept)
            output.send(chunk);
    }

    std::mutex mutex;
    AudioChunkRingBuffer ring;
    bool gateOpen = false;
    bool flushed = false;
    bool finished = false;
    PcmChunkSender output;
};

namespace {

// Holds the state and the input, never the stream object, so the object can go
// away while the pump still waits; cancelling the token ends it.
QCoro::Task<> pump(std::shared_ptr<AudioPreRollStream::State> state, PcmChunkStream input,
                   async::CancellationToken token)
{
    for (;;) {
        auto item = co_await input.next(token);
        if (token.isCancelled())
            break;
        if (item.hasValue()) {
            state->receive(std::move(*item));
            continue;
        }
        state->inputEnded(item.isError() ? std::optional<async::Error>(item.error()) : std::nullopt);
        co_return;
    }
    state->cancelledEnd();
}

} // namespace

AudioPreRollStream::AudioPreRollStream(PcmChunkStream input, std::int64_t maxPreRollBytes)
{
    auto [sender, receiver] = async::makeChannel<QByteArray, async::Error>(async::Buffering::unbounded());
    m_output = std::move(receiver);
    m_state = std::make_shared<State>(maxPreRollBytes, std::move(sender));
    m_pump.emplace();
    // The task owns itself: it runs until the input ends or it is cancelled.
    [[maybe_unused]] auto running = pump(m_state, std::move(input), m_pump->token());
}

AudioPreRollStream::~AudioPreRollStream()
{
    if (m_pump)
        m_pump->cancel();
}

std::int64_t AudioPreRollStream::byteCap(std::chrono::milliseconds holdThreshold)
{
    const std::int64_t ms = std::clamp<std::int64_t>(holdThreshold.count() + 250, 0, 2000);
    return ms * (kLivePcmBytesPerSecond / 1000);
}

void AudioPreRollStream::openGate()
{
    m_state->openGate();
}

void AudioPreRollStream::cancel()
{
    if (m_pump) {
        m_pump->cancel();
        m_pump.reset();
    }
    m_state->cancelledEnd();
}

} // namespace quillo::audio
