/*
 * Checks for the application's thread, posts work and coroutine resumes to it, and pumps events.
 */
#include "quillo/async/MainThread.h"

#include <QAbstractEventDispatcher>

namespace quillo::async {

bool isMainThread()
{
    // Without an application object no thread counts as the main one.
    auto *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void assertMainThread()
{
    Q_ASSERT_X(isMainThread(), "assertMainThread", "called off the main thread");
}

void postToMainThread(std::function<void()> fn)
{
    auto *app = QCoreApplication::instance();
    Q_ASSERT(app);
    if (!app)
        return;
    // Queued even when already on the main thread, so fn does not run inside the caller.
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

void MainThreadHop::await_suspend(std::coroutine_handle<> handle) const
{
    postToMainThread([handle] { handle.resume(); });
}

void drainEvents(int maxRounds)
{
    QEventLoop loop;
    // Stops at the first idle round; the limit ends the loop when handlers keep posting more work.
    for (int round = 0; round < maxRounds; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!loop.processEvents(QEventLoop::AllEvents))
            break;
    }
}

} // namespace quillo::async
