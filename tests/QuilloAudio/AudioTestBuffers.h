/*
 * Fills owned PCM buffers from a callback, so a test can state its signal as a function of channel
 * and frame. The constant-valued builders go through floatBuffer, and int16Buffer does the same
 * for interleaved 16-bit samples. A buffer comes back full, with its frame length equal to the
 * capacity it was created with.
 */
#pragma once
// Small builders of PCM buffers for the audio tests.
#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>

#include "quillo/audio/PcmBuffer.h"

namespace quillo::audio::testing {

// Float samples; every channel gets sample(channel, frame).
inline PcmBuffer floatBuffer(double rate, int channels, std::uint32_t frames,
                             const std::function<float(int, std::uint32_t)> &sample, bool interleaved = false)
{
    PcmBuffer buffer(PcmFormat{rate, channels, PcmSampleFormat::float32, interleaved}, frames);
    buffer.setFrameLength(frames);
    // A channel pointer starts at that channel's first sample, so in interleaved data frame 3 of a
    // stereo channel lies 6 floats further on.
    const std::ptrdiff_t stride = interleaved ? channels : 1;
    for (int c = 0; c < channels; ++c) {
        float *data = buffer.floatChannelData(c);
        for (std::uint32_t i = 0; i < frames; ++i)
            data[static_cast<std::ptrdiff_t>(i) * stride] = sample(c, i);
    }
    return buffer;
}

inline PcmBuffer constantFloat(double rate, std::uint32_t frames, float value, int channels = 1)
{
    return floatBuffer(rate, channels, frames, [value](int, std::uint32_t) { return value; });
}

inline PcmBuffer silentFloat(double rate, std::uint32_t frames) { return constantFloat(rate, frames, 0.0f); }
// A constant 0.5 has an RMS of 0.5, about -6 dBFS.
inline PcmBuffer loudFloat(double rate, std::uint32_t frames) { return constantFloat(rate, frames, 0.5f); }

inline PcmBuffer int16Buffer(double rate, int channels, std::uint32_t frames,
                             const std::function<std::int16_t(int, std::uint32_t)> &sample)
{
    PcmBuffer buffer(PcmFormat{rate, channels, PcmSampleFormat::int16, true}, frames);
    buffer.setFrameLength(frames);
    for (int c = 0; c < channels; ++c) {
        std::int16_t *data = buffer.int16ChannelData(c);
        for (std::uint32_t i = 0; i < frames; ++i)
            data[static_cast<std::ptrdiff_t>(i) * channels] = sample(c, i);
    }
    return buffer;
}

// The phase comes from the absolute frame number, so successive buffers join without a jump if the
// caller passes start + i.
inline float sine(double frequency, double rate, std::uint32_t frame, double amplitude)
{
    return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * frequency * frame / rate));
}

} // namespace quillo::audio::testing
