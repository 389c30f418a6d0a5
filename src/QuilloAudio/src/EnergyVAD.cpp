/*
 * Decides by loudness which buffers of a recording are kept. Until the first voice, quiet buffers
 * are copied into a bounded queue, which goes out just ahead of that voice. Later quiet buffers
 * pass while the post-roll budget and then the silence budget last, and are dropped after that
 * until voice renews both.
 */
#include "quillo/audio/EnergyVAD.h"

#include <cmath>
#include <limits>

namespace quillo::audio {

bool EnergyVAD::isVoice(const PcmBufferView &buffer, float thresholdDB)
{
    const auto &format = buffer.format();
    // Without float samples there is nothing to measure; keep the audio.
    if (format.sampleFormat != PcmSampleFormat::float32 || !buffer.hasData())
        return true;
    const std::uint32_t frames = buffer.frameLength();
    const int channels = format.channelCount;
    if (frames == 0 || channels <= 0)
        return false;

    const std::ptrdiff_t stride = buffer.stride();
    double sum = 0;
    for (int channel = 0; channel < channels; ++channel) {
        const float *samples = buffer.floatChannelData(channel);
        // As above, audio that cannot be measured is kept.
        if (!samples)
            return true;
        for (std::uint32_t i = 0; i < frames; ++i) {
            const double s = samples[static_cast<std::ptrdiff_t>(i) * stride];
            sum += s * s;
        }
    }
    // The mean covers all channels: 0.1 on one of two channels and silence on the other give about
    // -23 dB, not -20.
    const double rms = std::sqrt(sum / (static_cast<double>(frames) * channels));
    // The lower bound keeps digital silence at -140 dB instead of minus infinity.
    const float level = static_cast<float>(20.0 * std::log10(std::max(rms, 1e-7)));
    return level >= thresholdDB; // false for NaN
}

std::uint32_t EnergyVAD::frameBudget(double sampleRate, double seconds)
{
    const double frames = sampleRate * seconds;
    // Also true for NaN, which gives no budget.
    if (!(frames > 0))
        return 0;
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    // Converting a double beyond the integer's range is undefined, so it is capped first.
    if (frames >= kMax)
        return std::numeric_limits<std::uint32_t>::max();
    // Truncate, but do not lose a whole frame to the rounding of the product
    // (e.g. a rate times 0.12 landing a hair below the exact whole number).
    return static_cast<std::uint32_t>(std::floor(frames + 1e-6));
}

EnergyVAD::State::State(EnergyVADConfig config, double sampleRate)
    : m_config(config), m_sampleRate(sampleRate),
      m_preRollBudget(frameBudget(sampleRate, config.preRollSeconds)),
      m_postRollBudget(frameBudget(sampleRate, config.postRollSeconds)),
      m_keepSilenceBudget(frameBudget(sampleRate, config.keepSilenceUpToSeconds))
{
}

std::span<const PcmBufferView> EnergyVAD::State::process(const PcmBufferView &buffer)
{
    // The span returned last time points into these two, so it ends here.
    m_output.clear();
    m_flushed.clear();
    const std::uint32_t frames = buffer.frameLength();

    if (isVoice(buffer, m_config.thresholdDB)) {
        m_hasEmittedVoice = true;
        m_silenceFramesKept = 0;
        m_postRollFramesRemaining = m_postRollBudget;
        flushPreRollIfNeeded();
        m_output.push_back(buffer);
        return m_output;
    }

    if (m_hasEmittedVoice) {
        if (m_postRollFramesRemaining > 0) {
            // The minimum stops the unsigned count from wrapping. Buffers are not split: with 100
            // frames left, one of 480 passes whole.
            m_postRollFramesRemaining -= std::min(frames, m_postRollFramesRemaining);
            m_output.push_back(buffer);
            return m_output;
        }
        // The test comes before the addition: the last kept buffer may carry
        // the count past the budget.
        if (m_silenceFramesKept >= m_keepSilenceBudget)
            return m_output;
        // Added in 64 bits to avoid wrapping. With a budget of 1000 and buffers of 480, three pass
        // and the count ends at 1440.
        const std::uint64_t kept = std::uint64_t{m_silenceFramesKept} + frames;
        m_silenceFramesKept = static_cast<std::uint32_t>(std::min<std::uint64_t>(kept, std::numeric_limits<std::uint32_t>::max()));
        m_output.push_back(buffer);
        return m_output;
    }

    // Copied because the samples must outlast this call.
    m_preRollQueue.push_back(PcmBuffer::copyOf(buffer));
    trimPreRollIfNeeded();
    return m_output;
}

void EnergyVAD::State::flushPreRollIfNeeded()
{
    if (m_preRollQueue.empty())
        return;
    m_flushed.swap(m_preRollQueue); // the queue keeps the old storage for reuse
    for (const auto &queued : m_flushed)
        m_output.push_back(queued.view());
}

void EnergyVAD::State::trimPreRollIfNeeded()
{
    if (m_preRollBudget == 0) {
        m_preRollQueue.clear();
        return;
    }
    std::uint64_t total = 0;
    for (const auto &queued : m_preRollQueue)
        total += queued.frameLength();
    std::size_t drop = 0;
    // Drops whole buffers, oldest first: three of 480 against a budget of 1000 lose one and keep
    // 960. A single buffer over the budget goes too.
    while (total > m_preRollBudget && drop < m_preRollQueue.size()) {
        total -= m_preRollQueue[drop].frameLength();
        ++drop;
    }
    m_preRollQueue.erase(m_preRollQueue.begin(), m_preRollQueue.begin() + static_cast<std::ptrdiff_t>(drop));
}

} // namespace quillo::audio
