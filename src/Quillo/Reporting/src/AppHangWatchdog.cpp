/*
 * A background thread notices when the main thread stops answering. It queues a ping to the
 * receiver's event loop, the queued lambda clears that ping, and one left unanswered for the
 * timeout goes to the callback. The mutex guards the tracker and the stop flag, which both threads
 * touch.
 */
#include "quillo/reporting/AppHangWatchdog.h"

#include <QMetaObject>

#include <algorithm>

namespace quillo::reporting {

void AppHangTracker::pingSent(async::MonotonicTime at)
{
    m_pingSentAt = at;
}

void AppHangTracker::pongReceived()
{
    m_pingSentAt.reset();
    m_reported = false;
}

std::optional<async::Duration> AppHangTracker::check(async::MonotonicTime now)
{
    // m_reported holds until a pong clears it, so one long hang is reported once.
    if (!m_pingSentAt || m_reported)
        return std::nullopt;
    const auto waited = now - *m_pingSentAt;
    if (waited < m_timeout)
        return std::nullopt;
    m_reported = true;
    return waited;
}

AppHangWatchdog::AppHangWatchdog(async::Duration timeout, std::function<void(async::Duration)> onHang)
    : m_timeout(timeout), m_receiver(std::make_unique<QObject>()), m_onHang(std::move(onHang)), m_tracker(timeout)
{
    m_thread = std::thread([this] { run(); });
}

AppHangWatchdog::~AppHangWatchdog()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // The receiver goes after the join because run() posts to it. Destroying it drops pings still
    // queued, whose lambda uses this object.
    m_receiver.reset();
}

void AppHangWatchdog::run()
{
    using namespace std::chrono_literals;
    // A 5 s timeout is checked every second; the 10 ms floor keeps tiny timeouts from spinning.
    const auto tick = std::max<async::Duration>(m_timeout / 5, 10ms);
    std::unique_lock lock(m_mutex);
    while (!m_stopping) {
        const auto now = std::chrono::steady_clock::now();
        if (m_tracker.shouldPing()) {
            m_tracker.pingSent(now);
            // The answer runs on the main thread once its loop is free.
            QMetaObject::invokeMethod(
                m_receiver.get(),
                [this] {
                    std::lock_guard answer(m_mutex);
                    m_tracker.pongReceived();
                },
                Qt::QueuedConnection);
        }
        if (auto hang = m_tracker.check(now)) {
            // Unlocked, so a slow callback cannot hold up the main thread's pong.
            lock.unlock();
            m_onHang(*hang);
            lock.lock();
            continue;
        }
        m_wake.wait_for(lock, tick, [this] { return m_stopping; });
    }
}

} // namespace quillo::reporting
