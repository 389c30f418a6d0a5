/*
 * Maps a realtime attempt failure to a fixed English sentence; the returned views point at string
 * literals, so they stay valid for the life of the program.
 */
#include "quillo/core/RealtimeAttemptFailure.h"

namespace quillo::core {

std::string_view describe(RealtimeAttemptFailure failure)
{
    switch (failure) {
    case RealtimeAttemptFailure::noAudioFrameSent:
        return "No audio frames were sent after the realtime session connected.";
    case RealtimeAttemptFailure::providerUnresponsiveFinalize:
        return "The realtime provider stopped responding before transcription finished.";
    case RealtimeAttemptFailure::noSpeechDetected:
        return "No speech detected.";
    }
    return "No speech detected.";
}

} // namespace quillo::core
