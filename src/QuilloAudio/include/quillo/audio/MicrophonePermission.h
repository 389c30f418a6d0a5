#pragma once
// Whether Quillo may use the microphone. On Linux there is no consent prompt:
// the permission is granted when the default input device can be opened and
// denied when there is none or the audio system refuses it. A status is always
// settled by a probe, so it never stays "not determined".
//
// Main thread only. status() may block for the length of one probe (a device
// open, usually a few milliseconds); request() probes on a worker thread.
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
    // again, so a microphone plugged in later is seen.
    Status status();
    // True when the microphone may be used; probes unless access is already known
    // to be granted.
    QCoro::Task<bool> request();

private:
    std::shared_ptr<AudioCaptureBackend> m_backend;
    std::optional<Status> m_known;
};

} // namespace quillo::audio
