/*
 * Decides once whether a stream of signed 16-bit little-endian samples holds speech. Each ingest
 * appends to a byte queue, cuts it into windows, measures their level and counts consecutive loud
 * ones; enough in a row set a flag that the code here never clears. The queries read under the
 * same mutex as ingest, so audio and polling may run on different threads.
 */
#include "quillo/audio/SpeechEnergyDetector.h"

#include <algorithm>
#include <cmath>

namespace quillo::audio {

SpeechEnergyDetector::SpeechEnergyDetector(Config config) : m_config(config)
{
    Q_ASSERT(config.windowSampleCount >= 1);
}

// The level is the root mean square relative to full scale: samples all at 3277 give 3277 / 32767
// = 0.1, so about -20 dB. The floor of 1e-7 keeps log10 away from zero for digital silence and
// yields the same -140 as an empty window.
double SpeechEnergyDetector::levelDB(const std::uint8_t *samples, std::size_t sampleCount)
{
    if (sampleCount == 0)
        return -140.0;
    double sum = 0;
    for (std::size_t i = 0; i < sampleCount; ++i) {
        const auto raw = static_cast<std::uint16_t>(samples[2 * i] | (samples[2 * i + 1] << 8));
        const double value = static_cast<std::int16_t>(raw) / 32767.0;
        sum += value * value;
    }
    const double rms = std::sqrt(sum / static_cast<double>(sampleCount));
    return 20.0 * std::log10(std::max(rms, 1e-7));
}

void SpeechEnergyDetector::ingest(QByteArrayView data, std::int64_t elapsedMs)
{
    std::lock_guard lock(m_mutex);
    if (data.isEmpty() || m_detectedSpeech)
        return;
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(data.data());
    m_pendingBytes.insert(m_pendingBytes.end(), bytes, bytes + data.size());

    const std::size_t windowSamples = static_cast<std::size_t>(std::max(m_config.windowSampleCount, 1));
    const std::size_t windowBytes = windowSamples * 2;
    std::size_t offset = 0;
    // Bytes short of a window stay queued for the next call, so chunks may even split a sample.
    while (m_pendingBytes.size() - offset >= windowBytes && !m_detectedSpeech) {
        const double level = levelDB(m_pendingBytes.data() + offset, windowSamples);
        offset += windowBytes;
        if (level >= static_cast<double>(m_config.thresholdDB)) {
            ++m_consecutiveVoicedWindows;
            if (m_consecutiveVoicedWindows >= m_config.minVoicedWindows) {
                m_detectedSpeech = true;
                m_firstSpeechElapsedMs = elapsedMs;
            }
        } else {
            m_consecutiveVoicedWindows = 0;
        }
    }
    m_pendingBytes.erase(m_pendingBytes.begin(), m_pendingBytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

bool SpeechEnergyDetector::hasDetectedSpeech() const
{
    std::lock_guard lock(m_mutex);
    return m_detectedSpeech;
}

std::optional<std::int64_t> SpeechEnergyDetector::firstSpeechAtElapsedMs() const
{
    std::lock_guard lock(m_mutex);
    return m_firstSpeechElapsedMs;
}

std::size_t SpeechEnergyDetector::pendingByteCount() const
{
    std::lock_guard lock(m_mutex);
    return m_pendingBytes.size();
}

} // namespace quillo::audio
