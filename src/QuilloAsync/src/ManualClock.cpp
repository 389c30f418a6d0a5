#include "quillo/async/ManualClock.h"

#include "quillo/async/MainThread.h"

namespace quillo::async {

ManualClock::ManualClock(WallTime wallStart) : m_wall(wallStart) {}

MonotonicTime ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return MonotonicTime(m_monotonic);
}

Duration ManualClock::bootNow() const
{
    std::lock_guard lock(m_mutex);
    return m_boot;
}

WallTime ManualClock::wallNow() const
{
    std::lock_guard lock(m_mutex);
    return m_wall;
}

TimerId ManualClock::schedule(Duration after, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    const Duration due = m_monotonic + std::max(after, Duration::zero());
    m_timers.emplace(std::make_pair(due, id), std::move(callback));
    return id;
}

bool ManualClock::cancel(TimerId id)
{
    std::function<void()> removed;
    std::lock_guard lock(m_mutex);
    for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
        if (it->first.second == id) {
            removed = std::move(it->second);
            m_timers.erase(it);
            return true;
        }
    }
    return false;
}

void ManualClock::advance(Duration by)
{
    std::unique_lock lock(m_mutex);
    const Duration target = m_monotonic + std::max(by, Duration::zero());
    for (;;) {
        auto it = m_timers.begin();
        if (it == m_timers.end() || it->first.first > target)
            break;
        const Duration step = it->first.first - m_monotonic;
        if (step > Duration::zero()) {
            m_monotonic += step;
            m_boot += step;
            m_wall += std::chrono::duration_cast<WallTime::duration>(step);
        }
        auto callback = std::move(it->second);
        m_timers.erase(it);
        lock.unlock();
        callback();
        settle();
        lock.lock();
    }
    const Duration rest = target - m_monotonic;
    m_monotonic += rest;
    m_boot += rest;
    m_wall += std::chrono::duration_cast<WallTime::duration>(rest);
    lock.unlock();
    settle();
}

void ManualClock::settle()
{
    // Let the work a timer woke run before time moves on, as it would in real
    // time: a loop of sleeps then sees every one of its deadlines.
    if (m_settles && isMainThread())
        drainEvents();
}

void ManualClock::suspendFor(Duration by)
{
    std::lock_guard lock(m_mutex);
    m_boot += by;
    m_wall += std::chrono::duration_cast<WallTime::duration>(by);
}

void ManualClock::setWallTime(WallTime time)
{
    std::lock_guard lock(m_mutex);
    m_wall = time;
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size();
}

} // namespace quillo::async
