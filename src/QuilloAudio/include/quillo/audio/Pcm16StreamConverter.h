#pragma once
// Converts captured buffers, one after another, into 16 kHz (or another rate)
// mono signed 16-bit samples for the live stream. Channels are averaged to mono
// and the rate is changed with libsoxr, which keeps its filter state from one
// buffer to the next, so the chunks join without clicks.
//
// One converter serves one capture and is used by one thread (the capture
// thread). Its output buffer is reused and grows only when a buffer needs more.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "quillo/audio/PcmBuffer.h"
#include "quillo/bridge/Result.h"

namespace quillo::audio {

class Pcm16StreamConverter {
public:
    static constexpr std::uint32_t kInitialOutputFrames = 2048;

    // Fails with a description when the input format cannot be converted.
    static Result<std::unique_ptr<Pcm16StreamConverter>, std::string> make(const PcmFormat &input,
                                                                           double targetSampleRate);
    ~Pcm16StreamConverter();
    Pcm16StreamConverter(const Pcm16StreamConverter &) = delete;
    Pcm16StreamConverter &operator=(const Pcm16StreamConverter &) = delete;

    // Frames of room the output needs for `inputFrames` at `inputRate`:
    // ceil(target / input × frames) + 64.
    static std::uint64_t outputCapacityFor(double targetRate, double inputRate, std::uint32_t inputFrames);

    // Converts one buffer of the input format. The samples stay valid until the
    // next call. Fails (and delivers nothing) when the buffer's format differs
    // from the input format or the resampler reports an error.
    Result<std::span<const std::int16_t>, std::string> convert(const PcmBufferView &buffer);

    // Ends the input: flushes what the resampler still holds back (its filter's
    // delay, about 28 ms at 48 kHz), so the samples handed out add up to the
    // whole input at the target rate. Call it once, when capture stops; the
    // converter takes no more buffers afterwards. The samples stay valid until
    // the next call.
    Result<std::span<const std::int16_t>, std::string> drain();

    std::uint32_t outputCapacity() const { return static_cast<std::uint32_t>(m_output.size()); }
    const PcmFormat &inputFormat() const { return m_input; }

    // "48000 Hz, 2 ch, float32, interleaved"
    static std::string describe(const PcmFormat &format);

private:
    Pcm16StreamConverter(PcmFormat input, double targetRate, void *soxr);

    PcmFormat m_input;
    double m_targetRate;
    void *m_soxr; // soxr_t
    std::vector<float> m_mono;
    std::vector<std::int16_t> m_output;
    bool m_drained = false;
};

// Averages the channels of `buffer` (float32, int16 or int32, either layout)
// into `mono` as floats in -1...1. Returns the frame count.
std::size_t downmixToMono(const PcmBufferView &buffer, std::vector<float> &mono);

} // namespace quillo::audio
