#include "quillo/audio/MicrophonePermission.h"

#include <QFutureWatcher>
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

MicrophonePermission::~MicrophonePermission() = default;

MicrophonePermission::Status MicrophonePermission::status()
{
    async::assertMainThread();
    if (!m_known) {
        m_known = fromAccess(m_backend->probeMicrophoneAccess());
        return *m_known;
    }
    if (m_known != Status::authorized)
        refreshInBackground();
    return *m_known;
}

void MicrophonePermission::refreshInBackground()
{
    if (m_refreshing)
        return;
    m_refreshing = true;
    auto backend = m_backend; // alive until the probe returns, whatever happens here
    // The watcher belongs to the context: when the permission goes first, so
    // does the watcher, and the answer reaches no one.
    auto *watcher = new QFutureWatcher<MicrophoneAccess>(m_context.get());
    QObject::connect(watcher, &QFutureWatcher<MicrophoneAccess>::finished, m_context.get(), [this, watcher] {
        m_refreshing = false;
        const MicrophoneAccess access = watcher->result();
        watcher->deleteLater();
        // A granted answer of a request made meanwhile stays.
        if (m_known != Status::authorized)
            m_known = fromAccess(access);
    });
    watcher->setFuture(QtConcurrent::run([backend] { return backend->probeMicrophoneAccess(); }));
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
