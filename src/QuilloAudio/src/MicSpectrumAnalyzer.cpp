#include "quillo/audio/MicSpectrumAnalyzer.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace quillo::audio {

namespace {

// FFTW's planner is not thread-safe; every plan of this module is made and
// destroyed under this lock. Executing a plan needs no lock.
std::mutex &plannerMutex()
{
    static std::mutex mutex;
    return mutex;
}

float *allocateFloats(std::size_t count)
{
    auto *data = fftwf_alloc_real(count);
    std::fill_n(data, count, 0.0f);
    return data;
}


} // namespace

struct MicSpectrumAnalyzer::Plan {
    fftwf_plan plan = nullptr;
    fftwf_complex *spectrum = nullptr; // fftSize / 2 + 1 bins of the forward transform
};

MicSpectrumAnalyzer::MicSpectrumAnalyzer()
{
    m_window = allocateFloats(fftSize);
    m_samples = allocateFloats(fftSize);
    m_magnitudes = allocateFloats(binCount);
    m_convertBuf = allocateFloats(fftSize);
    for (std::size_t n = 0; n < fftSize; ++n)
        m_window[n] = static_cast<float>(0.5 * (1.0 - std::cos(2.0 * std::numbers::pi * static_cast<double>(n) / fftSize)));

    m_plan = new Plan;
    m_plan->spectrum = fftwf_alloc_complex(fftSize / 2 + 1);
    std::lock_guard lock(plannerMutex());
    // ESTIMATE leaves the arrays untouched and plans in microseconds; the
    // transform is far too small for measured plans to matter.
    m_plan->plan = fftwf_plan_dft_r2c_1d(static_cast<int>(fftSize), m_samples, m_plan->spectrum, FFTW_ESTIMATE);
}

MicSpectrumAnalyzer::~MicSpectrumAnalyzer()
{
    {
        std::lock_guard lock(plannerMutex());
        fftwf_destroy_plan(m_plan->plan);
    }
    fftwf_free(m_plan->spectrum);
    delete m_plan;
    fftwf_free(m_window);
    fftwf_free(m_samples);
    fftwf_free(m_magnitudes);
    fftwf_free(m_convertBuf);
}

float MicSpectrumAnalyzer::binWidthHz(double sampleRate)
{
    const auto rate = static_cast<float>(sampleRate);
    if (!(rate > 0))
        return 46.875f;
    return rate / static_cast<float>(fftSize);
}

MicSpectrumAnalyzer::BinRange MicSpectrumAnalyzer::bandBins(std::size_t band, float binWidth)
{
    const int lo = std::max(1, static_cast<int>(std::lround(bandEdgesHz[band] / binWidth)));
    const int hi = std::min(static_cast<int>(binCount) - 1, static_cast<int>(std::lround(bandEdgesHz[band + 1] / binWidth)));
    return {lo, hi};
}

float MicSpectrumAnalyzer::levelForPower(float power)
{
    float level = (10.0f * std::log10(std::max(power, 1e-10f)) + 50.0f) / 40.0f;
    if (!(level >= 0.0f))
        return 0.0f; // below 0 or not a number
    if (level < 1.0f)
        return level * level;
    return 1.0f;
}

// The first channel's samples, or null when the buffer offers none. `count` is
// how many there are; they may live in convertBuf.
const float *MicSpectrumAnalyzer::sourceSamples(const PcmBufferView &buffer, std::size_t &count)
{
    const auto &format = buffer.format();
    const std::size_t frames = buffer.frameLength();
    const std::ptrdiff_t stride = buffer.stride();
    count = 0;

    switch (format.sampleFormat) {
    case PcmSampleFormat::float32: {
        const float *data = buffer.floatChannelData(0);
        if (!data)
            return nullptr;
        if (!format.interleaved) {
            count = frames;
            return data;
        }
        const std::size_t used = std::min(frames, fftSize);
        count = used;
        if (format.channelCount <= 1)
            return data; // one channel: the first frames in place
        for (std::size_t i = 0; i < used; ++i)
            m_convertBuf[i] = data[static_cast<std::ptrdiff_t>(i) * stride];
        return m_convertBuf;
    }
    case PcmSampleFormat::int16: {
        const std::int16_t *data = buffer.int16ChannelData(0);
        if (!data)
            return nullptr;
        count = std::min(frames, fftSize);
        constexpr float kScale = 1.0f / 32768.0f;
        for (std::size_t i = 0; i < count; ++i)
            m_convertBuf[i] = static_cast<float>(data[static_cast<std::ptrdiff_t>(i) * stride]) * kScale;
        return m_convertBuf;
    }
    case PcmSampleFormat::int32: {
        const std::int32_t *data = buffer.int32ChannelData(0);
        if (!data)
            return nullptr;
        count = std::min(frames, fftSize);
        constexpr float kScale = 1.0f / 2147483648.0f;
        for (std::size_t i = 0; i < count; ++i)
            m_convertBuf[i] = static_cast<float>(data[static_cast<std::ptrdiff_t>(i) * stride]) * kScale;
        return m_convertBuf;
    }
    }
    return nullptr;
}

void MicSpectrumAnalyzer::processBuffer(const PcmBufferView &buffer)
{
    if (buffer.frameLength() == 0)
        return;
    std::size_t count = 0;
    const float *source = sourceSamples(buffer, count);
    if (!source)
        return;

    // The newest audio always sits at the end of the FFT input.
    if (count >= fftSize) {
        std::memcpy(m_samples, source + (count - fftSize), fftSize * sizeof(float));
    } else {
        std::fill_n(m_samples, fftSize - count, 0.0f);
        std::memmove(m_samples + (fftSize - count), source, count * sizeof(float));
    }
    for (std::size_t n = 0; n < fftSize; ++n)
        m_samples[n] *= m_window[n];

    fftwf_execute(m_plan->plan);

    // Powers of twice the DFT, over the FFT size: (|2 X_k|^2) / N. Bin 0 holds
    // the zero and Nyquist frequencies together and is never used by a band.
    const fftwf_complex *bins = m_plan->spectrum;
    constexpr float kScale = 4.0f / static_cast<float>(fftSize);
    m_magnitudes[0] = (bins[0][0] * bins[0][0] + bins[binCount][0] * bins[binCount][0]) * kScale;
    for (std::size_t k = 1; k < binCount; ++k)
        m_magnitudes[k] = (bins[k][0] * bins[k][0] + bins[k][1] * bins[k][1]) * kScale;

    const float binWidth = binWidthHz(buffer.format().sampleRate);
    Bands levels{};
    for (std::size_t band = 0; band < bandCount; ++band) {
        const auto [lo, hi] = bandBins(band, binWidth);
        float power = 0;
        if (hi >= lo) {
            float sum = 0;
            for (int k = lo; k <= hi; ++k)
                sum += m_magnitudes[k];
            power = sum / static_cast<float>(hi - lo + 1);
        }
        levels[band] = levelForPower(power);
    }

    std::lock_guard lock(m_lock);
    for (std::size_t band = 0; band < bandCount; ++band) {
        float &smoothed = m_smoothed[band];
        const float factor = levels[band] > smoothed ? 0.4f : 0.18f;
        smoothed += (levels[band] - smoothed) * factor;
    }
}

MicSpectrumAnalyzer::Bands MicSpectrumAnalyzer::spectrum() const
{
    std::lock_guard lock(m_lock);
    return m_smoothed;
}

void MicSpectrumAnalyzer::reset()
{
    std::lock_guard lock(m_lock);
    m_smoothed.fill(0.0f);
}

} // namespace quillo::audio
