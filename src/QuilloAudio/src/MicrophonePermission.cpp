#include "quillo/audio/MicrophonePermission.h"

#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

#include "quillo/async/MainThread.h"

namespace quillo::audio {
namespace {

MicrophonePermission::Status fromAccess(MicrophoneAccess access)
{
    switch (access) {
    case MicrophoneAccess::granted:
        return MicrophonePermission::Status::authorized;
    case MicrophoneAccess::denied:
        return MicrophonePermission::Status::denied;
    }
    return MicrophonePermission::Status::denied;
}

} // namespace

MicrophonePermission::MicrophonePermission(std::shared_ptr<AudioCaptureBackend> backend)
    : m_backend(std::move(backend))
{
}

MicrophonePermission::Status MicrophonePermission::status()
{
    async::assertMainThread();
    if (m_known == Status::authorized)
        return *m_known;
    m_known = fromAccess(m_backend->probeMicrophoneAccess());
    return *m_known;
}

QCoro::Task<bool> MicrophonePermission::request()
{
    async::assertMainThread();
    if (m_known == Status::authorized)
        co_return true;
    auto backend = m_backend;
    // Named, not a temporary of the co_await expression: GCC 12 destroys such
    // temporaries twice.
    auto probing = QtConcurrent::run([backend] { return backend->probeMicrophoneAccess(); });
    const MicrophoneAccess access = co_await probing;
    m_known = fromAccess(access);
    co_return m_known == Status::authorized;
}

} // namespace quillo::audio
