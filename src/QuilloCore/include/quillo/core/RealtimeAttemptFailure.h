#pragma once
// Why a realtime recognition attempt failed, raised by the recognition session
// manager. The descriptions are also what the user is shown.
#include <string_view>

namespace quillo::core {

enum class RealtimeAttemptFailure {
    noAudioFrameSent,             // connected, but no audio frame went out
    providerUnresponsiveFinalize, // the provider stopped answering while finishing
    noSpeechDetected,             // the attempt ended without recognised speech
};

std::string_view describe(RealtimeAttemptFailure failure);

} // namespace quillo::core
