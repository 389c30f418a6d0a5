#pragma once
// What a successful file recording produced: where the WAV file is and how much
// audio it holds. Immutable; refers to the file by path, never holds it open.
#include <cstdint>
#include <filesystem>
#include <string>

namespace quillo::audio {

class AudioRecordingResult {
public:
    AudioRecordingResult(std::filesystem::path url, double durationSeconds, double sampleRate, int channels,
                         std::int64_t framesWritten)
        : m_url(std::move(url)), m_durationSeconds(durationSeconds), m_sampleRate(sampleRate), m_channels(channels),
          m_framesWritten(framesWritten)
    {
    }

    // framesWritten / sampleRate, or 0 when the rate is not positive.
    static double durationOf(std::int64_t framesWritten, double sampleRate);

    const std::filesystem::path &url() const { return m_url; }
    double durationSeconds() const { return m_durationSeconds; }
    double sampleRate() const { return m_sampleRate; }
    int channels() const { return m_channels; }
    std::int64_t framesWritten() const { return m_framesWritten; } // after voice-activity trimming

    // "AudioRecordingResult(0.50s, 48000Hz, ch=1, frames=24000, url=/tmp/a.wav)".
    std::string toString() const;

    friend bool operator==(const AudioRecordingResult &, const AudioRecordingResult &) = default;

private:
    std::filesystem::path m_url;
    double m_durationSeconds;
    double m_sampleRate;
    int m_channels;
    std::int64_t m_framesWritten;
};

} // namespace quillo::audio
