/*
 * Reads the steady, boot and wall clocks, and runs one-shot callbacks from the event loop of the
 * thread that scheduled them. Both kinds of timer share one table of pending ids. Whoever takes an
 * id out of it, the timeout slot, cancel() or the destructor, decides its fate, so a callback runs
 * at most once and not at all after a successful cancel. The scheduling thread must run a Qt event
 * loop for callbacks to arrive.
 */
#include "quillo/async/Clock.h"

#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <unordered_map>

namespace quillo::async {

// Held by shared_ptr so that a timer's slot can keep a weak reference and notice that the clock is
// gone. An id is in pending only until it fires or is cancelled.
struct SystemClock::Timers {
    std::mutex mutex;
    TimerId nextId = 1;
    std::unordered_map<TimerId, QObject *> pending;
};

SystemClock::SystemClock() : m_timers(std::make_shared<Timers>()) {}

SystemClock::~SystemClock()
{
    // Emptying the table under the lock makes a slot that fires meanwhile find no entry and skip
    // its callback; the deletions then need no lock.
    std::unordered_map<TimerId, QObject *> left;
    {
        std::lock_guard lock(m_timers->mutex);
        left.swap(m_timers->pending);
    }
    for (auto &[id, timer] : left) {
        // A QObject with a running timer or notifier must be destroyed on its own thread, so
        // others are handed to their event loop.
        if (timer->thread() == QThread::currentThread())
            delete timer;
        else
            timer->deleteLater();
    }
}

MonotonicTime SystemClock::now() const
{
    return std::chrono::steady_clock::now();
}

Duration SystemClock::bootNow() const
{
    // On Linux this clock also counts time spent suspended, which the steady clock leaves out.
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

WallTime SystemClock::wallNow() const
{
    return std::chrono::system_clock::now();
}

TimerId SystemClock::schedule(Duration after, std::function<void()> callback)
{
    auto *timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    // Rounds up so that the wait is not cut short: 1.2 ms becomes 2 ms. Negative waits become 0,
    // and waits beyond the int range, about 24.8 days, are capped there.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(after).count();
    timer->setInterval(static_cast<int>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max())));

    TimerId id;
    {
        std::lock_guard lock(m_timers->mutex);
        id = m_timers->nextId++;
        m_timers->pending.emplace(id, timer);
    }
    std::weak_ptr<Timers> weak = m_timers;
    QObject::connect(timer, &QTimer::timeout, timer, [weak, id, timer, callback = std::move(callback)] {
        auto timers = weak.lock();
        if (!timers)
            return;
        {
            std::lock_guard lock(timers->mutex);
            // Cancelled between the timeout and this slot: the cancel owns deletion.
            if (timers->pending.erase(id) == 0)
                return;
        }
        // The timer is still emitting the signal that runs this slot, so its deletion has to wait
        // for the event loop. The callback runs with the lock released and may schedule or cancel
        // timers itself.
        timer->deleteLater();
        callback();
    });
    timer->start();
    return id;
}

// Counts suspended time too, through a timerfd watched by a socket notifier. If the descriptor
// can't be created or set, it falls back to schedule(), whose timer stands still during a suspend.
TimerId SystemClock::scheduleOnBootTime(Duration after, std::function<void()> callback)
{
    const int fd = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0)
        return schedule(after, std::move(callback));
    // A zero expiry would disarm the timer: the shortest wait is 1 ns.
    const Duration wait = std::max(after, Duration(1));
    itimerspec expiry{};
    // Whole seconds and the rest go in separate fields, since tv_nsec must stay below one second:
    // 2.5 s gives 2 and 500,000,000.
    expiry.it_value.tv_sec = static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    expiry.it_value.tv_nsec = static_cast<long>((wait - std::chrono::seconds(expiry.it_value.tv_sec)).count());
    if (::timerfd_settime(fd, 0, &expiry, nullptr) != 0) {
        ::close(fd);
        return schedule(after, std::move(callback));
    }
    auto *notifier = new QSocketNotifier(static_cast<qintptr>(fd), QSocketNotifier::Read);
    // Ties the descriptor to the notifier's life, so firing, cancelling and destroying the clock
    // all close it, after the notifier has stopped watching it.
    QObject::connect(notifier, &QObject::destroyed, [fd] { ::close(fd); });

    TimerId id;
    {
        std::lock_guard lock(m_timers->mutex);
        id = m_timers->nextId++;
        m_timers->pending.emplace(id, notifier);
    }
    std::weak_ptr<Timers> weak = m_timers;
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [weak, id, notifier, callback = std::move(callback)] {
                         auto timers = weak.lock();
                         if (!timers)
                             return;
                         {
                             std::lock_guard lock(timers->mutex);
                             if (timers->pending.erase(id) == 0)
                                 return;
                         }
                         // The descriptor is not read and so stays readable; left enabled, the
                         // notifier could activate again before its deletion.
                         notifier->setEnabled(false);
                         notifier->deleteLater();
                         callback();
                     });
    return id;
}

// Returns true only if this call removed the entry, and the callback will then not run. An id that
// has fired, was cancelled or is unknown gives false.
bool SystemClock::cancel(TimerId id)
{
    QObject *timer = nullptr;
    {
        std::lock_guard lock(m_timers->mutex);
        auto it = m_timers->pending.find(id);
        if (it == m_timers->pending.end())
            return false;
        timer = it->second;
        m_timers->pending.erase(it);
    }
    // The timer belongs to the thread that scheduled it; stop it there.
    QMetaObject::invokeMethod(timer, [timer] { delete timer; }, Qt::AutoConnection);
    return true;
}

SystemClock &SystemClock::shared()
{
    // Never destroyed: timers may still be pending while the process exits.
    static SystemClock *clock = new SystemClock;
    return *clock;
}

} // namespace quillo::async
