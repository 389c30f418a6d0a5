#pragma once
// The recorder's errors. Each carries the payload its case needs; describe()
// gives the one English text the error reports.
#include <string>

#include "quillo/async/Error.h"
#include "quillo/audio/AudioCaptureMode.h"

namespace quillo::audio {

class AudioRecordingError {
public:
    enum class Kind {
        systemAudioMuteFailed,
        engineStartFailed,
        captureInterrupted,
        tooShort,
        microphonePermissionDenied,
        alreadyRecording,
        notRecording,
        writeFailed,
    };

    // `message` is the description of the underlying failure.
    static AudioRecordingError systemAudioMuteFailed(std::string message);
    static AudioRecordingError engineStartFailed(std::string message);
    static AudioRecordingError captureInterrupted(AudioCaptureInterruptionReason reason);
    static AudioRecordingError tooShort(double actualSeconds, double minSeconds);
    static AudioRecordingError microphonePermissionDenied() { return AudioRecordingError(Kind::microphonePermissionDenied); }
    static AudioRecordingError alreadyRecording() { return AudioRecordingError(Kind::alreadyRecording); }
    static AudioRecordingError notRecording() { return AudioRecordingError(Kind::notRecording); }
    static AudioRecordingError writeFailed() { return AudioRecordingError(Kind::writeFailed); }

    Kind kind() const { return m_kind; }
    // Payloads; meaningful only for the kinds named.
    const std::string &message() const { return m_message; }                        // muteFailed, engineStartFailed
    AudioCaptureInterruptionReason interruptionReason() const { return m_reason; }   // captureInterrupted
    double actualSeconds() const { return m_actualSeconds; }                         // tooShort
    double minSeconds() const { return m_minSeconds; }                               // tooShort

    friend bool operator==(const AudioRecordingError &, const AudioRecordingError &) = default;

private:
    explicit AudioRecordingError(Kind kind) : m_kind(kind) {}

    Kind m_kind;
    std::string m_message;
    AudioCaptureInterruptionReason m_reason = AudioCaptureInterruptionReason::engineConfigurationChanged;
    double m_actualSeconds = 0;
    double m_minSeconds = 0;
};

// The error's description text, e.g. "Recording too short (0.12s < 0.25s).".
std::string describe(const AudioRecordingError &error);

// The uniform error for callers outside the audio module (domain "quillo.audio",
// code = the kind's ordinal).
async::Error toError(const AudioRecordingError &error);

} // namespace quillo::audio
