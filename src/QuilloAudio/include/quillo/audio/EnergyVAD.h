#pragma once
// The energy gate of file recordings: drops the silence before the first voice
// except a short pre-roll, lets a post-roll through after each voiced buffer,
// keeps a bounded amount of silence after that and drops the rest until the
// next voiced buffer. Decisions are per buffer, on the RMS level in dBFS.
//
// One State serves one recording and is used by one thread at a time (the
// capture callback); it holds no lock.
#include <cstdint>
#include <span>
#include <vector>

#include "quillo/audio/PcmBuffer.h"

namespace quillo::audio {

struct EnergyVADConfig {
    float thresholdDB;             // level at or above which a buffer counts as voice
    double preRollSeconds;         // audio kept ahead of the first voiced buffer
    double keepSilenceUpToSeconds; // silence kept after the post-roll of a voiced stretch
    double postRollSeconds;        // audio kept unconditionally after each voiced buffer

    friend bool operator==(const EnergyVADConfig &, const EnergyVADConfig &) = default;
};

struct EnergyVAD {
    EnergyVAD() = delete;

    // A buffer without float samples counts as voice; one without frames or
    // channels does not. Otherwise the RMS over every sample of every channel,
    // floored at 1e-7 (-140 dBFS), against the threshold (at or above is voice).
    static bool isVoice(const PcmBufferView &buffer, float thresholdDB);

    // Whole frames for `seconds` at `sampleRate`, truncated; 0 for negative or
    // non-finite products, capped at the largest 32-bit count.
    static std::uint32_t frameBudget(double sampleRate, double seconds);

    class State {
    public:
        // `sampleRate` is the rate of the buffers that will be fed.
        State(EnergyVADConfig config, double sampleRate);

        // The buffers to write now, in order: queued pre-roll copies, then
        // `buffer` itself when it is to be written. The returned views stay valid
        // until the next call or until the state goes away; the caller writes
        // them before then.
        std::span<const PcmBufferView> process(const PcmBufferView &buffer);

        const EnergyVADConfig &config() const { return m_config; }
        double sampleRate() const { return m_sampleRate; }
        std::uint32_t preRollBudgetFrames() const { return m_preRollBudget; }
        std::uint32_t postRollBudgetFrames() const { return m_postRollBudget; }
        std::uint32_t keepSilenceBudgetFrames() const { return m_keepSilenceBudget; }
        bool hasEmittedVoice() const { return m_hasEmittedVoice; }
        std::size_t queuedPreRollBuffers() const { return m_preRollQueue.size(); }

    private:
        void flushPreRollIfNeeded();
        void trimPreRollIfNeeded();

        EnergyVADConfig m_config;
        double m_sampleRate;
        std::uint32_t m_preRollBudget;
        std::uint32_t m_postRollBudget;
        std::uint32_t m_keepSilenceBudget;
        std::vector<PcmBuffer> m_preRollQueue; // private copies, oldest first
        std::vector<PcmBuffer> m_flushed;      // the last flush, alive until the next call
        std::vector<PcmBufferView> m_output;   // reused between calls
        std::uint32_t m_postRollFramesRemaining = 0;
        std::uint32_t m_silenceFramesKept = 0;
        bool m_hasEmittedVoice = false;
    };
};

} // namespace quillo::audio
