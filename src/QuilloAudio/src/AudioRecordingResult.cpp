/*
 * Works out a recording's length from its frame count and formats a result as one line of text.
 */
#include "quillo/audio/AudioRecordingResult.h"

#include "quillo/bridge/NumberFormat.h"

namespace quillo::audio {

double AudioRecordingResult::durationOf(std::int64_t framesWritten, double sampleRate)
{
    // The negated test also catches NaN; 48000 frames at 16000 give 3 seconds.
    if (!(sampleRate > 0))
        return 0;
    return static_cast<double>(framesWritten) / sampleRate;
}

std::string AudioRecordingResult::toString() const
{
    return "AudioRecordingResult(" + formatFixed(m_durationSeconds, 2) + "s, " + formatFixed(m_sampleRate, 0) +
           "Hz, ch=" + std::to_string(m_channels) + ", frames=" + std::to_string(m_framesWritten) +
           ", url=" + m_url.string() + ")";
}

} // namespace quillo::audio
