#pragma once
// Asks the sound server (PulseAudio, or PipeWire through its PulseAudio
// protocol) whether it accepts Quillo as a client. Linux has no per-application
// microphone permission; what the system can refuse is the connection itself,
// for instance a sandbox without the server's socket or a server that rejects
// the client's credentials. Devices play no part: a server without any input
// still accepts the client.
//
// Each probe opens one connection and closes it again; it never starts a
// server. Any thread; a probe blocks for at most its timeout.
#include <chrono>
#include <optional>
#include <string>

#include "quillo/audio/AudioCaptureBackend.h"

namespace quillo::audio {

class PulseServerProbe {
public:
    static constexpr std::chrono::milliseconds kDefaultTimeout{2000};

    explicit PulseServerProbe(std::chrono::milliseconds timeout = kDefaultTimeout) : m_timeout(timeout) {}

    // Granted once the server has accepted the connection; denied when it
    // refuses it, when no server can be reached (the server named by
    // PULSE_SERVER or the client configuration, else the user's own), or when
    // it does not answer within the timeout.
    MicrophoneAccess probe() const;

    // The name of the server's default source (its chosen microphone), or
    // nothing when no server answers within the timeout.
    std::optional<std::string> defaultSourceName() const;

private:
    std::chrono::milliseconds m_timeout;
};

} // namespace quillo::audio
