#pragma once
// Tells whether speech has started in a live 16 kHz mono PCM16 stream: speech
// is a run of consecutive fixed windows whose RMS level reaches a threshold in
// dBFS. It remembers the elapsed time passed with the chunk that decided.
//
// Calls are serialised by an internal lock; any thread may call.
#include <QByteArrayView>

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace quillo::audio {

class SpeechEnergyDetector {
public:
    struct Config {
        float thresholdDB;     // level at or above which a window is voiced
        int sampleRate;        // of the audio; the detector counts samples only
        int windowSampleCount; // samples per window, at least 1 (320 = 20 ms)
        int minVoicedWindows;  // consecutive voiced windows that make speech

        // The live setting: 16 kHz, 20 ms windows, three in a row.
        static Config live(float thresholdDB) { return {thresholdDB, 16'000, 320, 3}; }

        friend bool operator==(const Config &, const Config &) = default;
    };

    explicit SpeechEnergyDetector(Config config);

    // One chunk of PCM16 bytes (any size, even odd) and the milliseconds since
    // the session started. Ignored once speech has been detected.
    void ingest(QByteArrayView data, std::int64_t elapsedMs);

    bool hasDetectedSpeech() const;
    // The elapsedMs of the ingest call whose chunk completed the deciding window.
    std::optional<std::int64_t> firstSpeechAtElapsedMs() const;

    const Config &config() const { return m_config; }
    // Bytes received but not yet examined (less than one window).
    std::size_t pendingByteCount() const;

    // The dBFS level of PCM16 samples (RMS of value / 32767, floored at -140).
    static double levelDB(const std::uint8_t *littleEndianSamples, std::size_t sampleCount);

private:
    const Config m_config;
    mutable std::mutex m_mutex;
    std::vector<std::uint8_t> m_pendingBytes;
    int m_consecutiveVoicedWindows = 0;
    bool m_detectedSpeech = false;
    std::optional<std::int64_t> m_firstSpeechElapsedMs;
};

} // namespace quillo::audio
