#pragma once
// Wraps the live PCM16 stream while a key press is still being judged: with the
// gate closed only the newest audio is kept, up to a byte cap; openGate()
// delivers that audio, oldest first, and then passes every later chunk through;
// cancel() throws the kept audio away and ends the output.
//
// The input is relayed on the thread that sends it (the capture thread), so no
// event loop sits in the way. openGate() and cancel() may be called from any thread;
// the shared state is serialised by a lock, so the kept audio always precedes
// live audio in the output. Destroying the object cancels the pump.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "quillo/audio/PcmChunkStream.h"

namespace quillo::audio {

class AudioPreRollStream {
public:
    AudioPreRollStream(PcmChunkStream input, std::int64_t maxPreRollBytes);
    ~AudioPreRollStream();
    AudioPreRollStream(const AudioPreRollStream &) = delete;
    AudioPreRollStream &operator=(const AudioPreRollStream &) = delete;

    // The byte cap for a hold threshold: min(threshold + 250 ms, 2 s) of live
    // audio, in whole milliseconds (32 bytes each), so it never splits a sample.
    // 200 ms gives 14 400 bytes.
    static std::int64_t byteCap(std::chrono::milliseconds holdThreshold);

    // The output, unbounded. Read it (or move it out) from one consumer.
    PcmChunkStream &stream() { return m_output; }

    // Opens the gate and delivers the kept audio once. Nothing after the end.
    void openGate();
    // Stops reading, discards the kept audio and ends the output. Nothing after the end.
    void cancel();

    struct State;

private:
    std::shared_ptr<State> m_state;
    PcmChunkStream m_output;
    PcmChunkStream::Relay m_pump; // stopped by cancel()
};

} // namespace quillo::audio
