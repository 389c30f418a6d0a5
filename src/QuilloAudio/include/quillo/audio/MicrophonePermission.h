#pragma once
// Whether Quillo may use the microphone. Linux has no per-application
// microphone permission and no consent prompt: the permission is granted when
// the sound server accepts Quillo as a client and denied when it refuses (or
// none can be reached). A missing or busy microphone is not a denied
// permission; it fails the capture's start as a device error. A status is
// always settled by a probe, so it never stays "not determined".
//
// Main thread only. status() may block for the length of one probe (a
// connection to the sound server, usually a few milliseconds); request() probes
// on a worker thread.
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "quillo/audio/AudioCaptureBackend.h"

namespace quillo::audio {

class MicrophonePermission {
public:
    enum class Status { notDetermined, restricted, denied, authorized };

    explicit MicrophonePermission(std::shared_ptr<AudioCaptureBackend> backend);

    // The current state. A granted probe is remembered; otherwise this probes
    // again, so a server that accepts us later is seen.
    Status status();
    // True when the microphone may be used; probes unless access is already known
    // to be granted.
    QCoro::Task<bool> request();

private:
    std::shared_ptr<AudioCaptureBackend> m_backend;
    std::optional<Status> m_known;
};

} // namespace quillo::audio
