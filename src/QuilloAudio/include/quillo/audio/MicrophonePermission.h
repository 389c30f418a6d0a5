#pragma once
// Whether Quillo may use the microphone. Linux has no per-application
// microphone permission and no consent prompt: the permission is granted when
// the sound server accepts Quillo as a client and denied when it refuses (or
// none can be reached). A missing or busy microphone is not a denied
// permission; it fails the capture's start as a device error. A status is
// always settled by a probe, so it never stays "not determined".
//
// Main thread only. Only the very first status() probes on the calling thread
// (a connection to the sound server, usually a few milliseconds); after that
// status() answers at once with the last answer and, while that is not
// granted, probes again on a worker thread, one probe at a time, so the
// once-a-second polls never wait for a slow server. request() probes on a
// worker thread.
#include <qcoro/qcorotask.h>

#include <QObject>

#include <memory>
#include <optional>

#include "quillo/audio/AudioCaptureBackend.h"

namespace quillo::audio {

class MicrophonePermission {
public:
    enum class Status { notDetermined, restricted, denied, authorized };

    explicit MicrophonePermission(std::shared_ptr<AudioCaptureBackend> backend);
    ~MicrophonePermission();

    // The last answer. A granted probe is remembered; otherwise a fresh probe
    // starts in the background, so a server that accepts us later is seen by
    // a later call.
    Status status();
    // True when the microphone may be used; probes unless access is already known
    // to be granted.
    QCoro::Task<bool> request();

private:
    void refreshInBackground();

    std::shared_ptr<AudioCaptureBackend> m_backend;
    std::optional<Status> m_known;
    bool m_refreshing = false;
    // The main-thread context of the background probes' answers; going with
    // the permission, it drops an answer that comes later.
    std::unique_ptr<QObject> m_context = std::make_unique<QObject>();
};

} // namespace quillo::audio
