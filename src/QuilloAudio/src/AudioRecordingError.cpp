/*
 * Builds the recording errors that carry extra data, and turns an error of any kind into readable
 * text or a general async::Error. Each factory fills only the fields of its kind, and describe()
 * reads back just those fields. toError() adds a category and a code to that text. A new kind
 * needs a case in both switches, or it ends up with empty text and the Internal category.
 */
#include "quillo/audio/AudioRecordingError.h"

#include "quillo/bridge/NumberFormat.h"

namespace quillo::audio {

AudioRecordingError AudioRecordingError::systemAudioMuteFailed(std::string message)
{
    AudioRecordingError error(Kind::systemAudioMuteFailed);
    error.m_message = std::move(message);
    return error;
}

AudioRecordingError AudioRecordingError::engineStartFailed(std::string message)
{
    AudioRecordingError error(Kind::engineStartFailed);
    error.m_message = std::move(message);
    return error;
}

// Keeps the reason rather than a text; describe() picks the sentence from it.
AudioRecordingError AudioRecordingError::captureInterrupted(AudioCaptureInterruptionReason reason)
{
    AudioRecordingError error(Kind::captureInterrupted);
    error.m_reason = reason;
    return error;
}

// Both durations are kept because the text shows them side by side.
AudioRecordingError AudioRecordingError::tooShort(double actualSeconds, double minSeconds)
{
    AudioRecordingError error(Kind::tooShort);
    error.m_actualSeconds = actualSeconds;
    error.m_minSeconds = minSeconds;
    return error;
}

namespace {

std::string describe(AudioCaptureInterruptionReason reason)
{
    switch (reason) {
    case AudioCaptureInterruptionReason::engineConfigurationChanged:
        return "Audio engine configuration changed during capture.";
    case AudioCaptureInterruptionReason::defaultInputDeviceChanged:
        return "Audio input changed during capture.";
    case AudioCaptureInterruptionReason::defaultInputDeviceUnavailable:
        return "Default audio input became unavailable during capture.";
    }
    // Reached only by a value outside the cases above. Leaving out a default label lets compilers
    // warn when an enumerator has no case.
    return {};
}

} // namespace

std::string describe(const AudioRecordingError &error)
{
    using Kind = AudioRecordingError::Kind;
    switch (error.kind()) {
    case Kind::systemAudioMuteFailed:
        return "Failed to mute system audio: " + error.message();
    case Kind::engineStartFailed:
        return "Failed to start audio engine: " + error.message();
    case Kind::captureInterrupted:
        return describe(error.interruptionReason());
    case Kind::tooShort:
        // With 0.3 actual and 0.5 required seconds this reads "Recording too short (0.30s <
        // 0.50s)."
        return "Recording too short (" + formatFixed(error.actualSeconds(), 2) + "s < " +
               formatFixed(error.minSeconds(), 2) + "s).";
    case Kind::microphonePermissionDenied:
        return "Microphone permission denied.";
    case Kind::alreadyRecording:
        return "Already recording.";
    case Kind::notRecording:
        return "Not recording.";
    case Kind::writeFailed:
        return "Failed to write audio to file.";
    }
    return {};
}

async::Error toError(const AudioRecordingError &error)
{
    using Kind = AudioRecordingError::Kind;
    // Stays in force for a kind that has no case below.
    async::ErrorKind kind = async::ErrorKind::Internal;
    switch (error.kind()) {
    case Kind::systemAudioMuteFailed:
        kind = async::ErrorKind::Internal;
        break;
    case Kind::engineStartFailed:
    case Kind::captureInterrupted:
        kind = async::ErrorKind::Unavailable;
        break;
    case Kind::tooShort:
        kind = async::ErrorKind::InvalidInput;
        break;
    case Kind::microphonePermissionDenied:
        kind = async::ErrorKind::PermissionDenied;
        break;
    // Calls made in the wrong state share the category of a too short recording; the code still
    // tells them apart.
    case Kind::alreadyRecording:
    case Kind::notRecording:
        kind = async::ErrorKind::InvalidInput;
        break;
    case Kind::writeFailed:
        kind = async::ErrorKind::Io;
        break;
    }
    // The code is the enumerator's number, so reordering the kinds changes the codes that callers
    // see.
    return async::Error{"quillo.audio", static_cast<int>(error.kind()), kind, describe(error)};
}

} // namespace quillo::audio
