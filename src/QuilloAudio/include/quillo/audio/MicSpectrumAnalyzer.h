#pragma once
// The live microphone spectrum of the listening HUD: each captured buffer
// becomes seven band levels in 0...1 (Hann window, 1024-point real FFT),
// smoothed over time with a fast rise and a slower fall.
//
// processBuffer() runs on the capture thread, one buffer at a time, and
// allocates nothing: the FFT plan and every work buffer are made once here.
// spectrum() and reset() may run on any other thread; only the smoothed bands
// are shared, under a lock held for seven stores.
#include <array>
#include <cstddef>
#include <mutex>

#include "quillo/audio/PcmBuffer.h"

namespace quillo::audio {

class MicSpectrumAnalyzer {
public:
    static constexpr std::size_t bandCount = 7;
    static constexpr std::size_t fftSize = 1024;
    static constexpr std::size_t binCount = fftSize / 2;
    // Band i spans bandEdgesHz[i] to bandEdgesHz[i + 1].
    static constexpr std::array<float, bandCount + 1> bandEdgesHz{85, 150, 270, 480, 860, 1500, 2700, 4000};

    using Bands = std::array<float, bandCount>;

    struct BinRange {
        int lo;
        int hi; // inclusive; the band is empty when hi < lo
        friend bool operator==(const BinRange &, const BinRange &) = default;
    };

    MicSpectrumAnalyzer();
    ~MicSpectrumAnalyzer();
    MicSpectrumAnalyzer(const MicSpectrumAnalyzer &) = delete;
    MicSpectrumAnalyzer &operator=(const MicSpectrumAnalyzer &) = delete;

    // Float (planar or interleaved), 16-bit or 32-bit integer buffers; always
    // reads the first channel. A buffer without frames or samples changes nothing.
    void processBuffer(const PcmBufferView &buffer);

    // The smoothed levels, lowest band first.
    Bands spectrum() const;
    void reset();

    // Width of one FFT bin for a sample rate (46.875 Hz when the rate is not positive).
    static float binWidthHz(double sampleRate);
    // FFT bins averaged for `band` at a bin width.
    static BinRange bandBins(std::size_t band, float binWidth);
    // The display level of a band power: (10 log10(power) + 50) / 40, squared
    // below 1, clamped to 0...1.
    static float levelForPower(float power);

    // The FFT input of the last processed buffer after windowing (for tests).
    const float *windowedSamples() const { return m_samples; }

private:
    struct Plan;

    const float *sourceSamples(const PcmBufferView &buffer, std::size_t &count);

    Plan *m_plan = nullptr;
    float *m_window = nullptr;     // 1024 Hann coefficients
    float *m_samples = nullptr;    // 1024: the FFT input
    float *m_magnitudes = nullptr; // 512: power per bin
    float *m_convertBuf = nullptr; // 1024: converted or de-interleaved samples

    mutable std::mutex m_lock;
    Bands m_smoothed{};
};

} // namespace quillo::audio
