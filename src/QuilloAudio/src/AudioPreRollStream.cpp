#include "quillo/audio/AudioPreRollStream.h"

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

AudioPreRollStream::AudioPreRollStream(PcmChunkStream input, std::int64_t maxPreRollBytes)
{
    auto [sender, receiver] = async::makeChannel<QByteArray, async::Error>(async::Buffering::unbounded());
    m_output = std::move(receiver);
    m_state = std::make_shared<State>(maxPreRollBytes, std::move(sender));
    // The relay holds the state, never this object: the input's chunks go
    // straight through on the capture thread.
    m_pump = input.relay([state = m_state](QByteArray chunk) { state->receive(std::move(chunk)); },
                         [state = m_state](std::optional<async::Error> error) { state->inputEnded(std::move(error)); });
}

AudioPreRollStream::~AudioPreRollStream()
{
    m_pump.stop();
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
    m_pump.stop();
    m_state->cancelledEnd();
}

} // namespace quillo::audio
