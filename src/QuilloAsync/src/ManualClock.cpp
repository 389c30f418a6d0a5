/*
 * A clock that moves only when told to, with callbacks run on the thread that moves it. advance()
 * moves the monotonic, boot and wall readings together and stops at each due timer, while
 * suspendFor() leaves the monotonic reading behind. One mutex guards the readings and both timer
 * tables, and it is released around each callback so that callbacks can use the clock.
 */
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
    // The key sorts by due time and then by id, so timers due at the same moment fire in the order
    // they were scheduled.
    m_timers.emplace(std::make_pair(due, id), std::move(callback));
    return id;
}

TimerId ManualClock::scheduleOnBootTime(Duration after, std::function<void()> callback)
{
    std::lock_guard lock(m_mutex);
    const TimerId id = m_nextId++;
    const Duration due = m_boot + std::max(after, Duration::zero());
    m_bootTimers.emplace(std::make_pair(due, id), std::move(callback));
    return id;
}

bool ManualClock::cancel(TimerId id)
{
    // Declared before the lock, so the callback and what it captured are destroyed after the mutex
    // is released and may call the clock.
    std::function<void()> removed;
    std::lock_guard lock(m_mutex);
    for (Timers *timers : {&m_timers, &m_bootTimers}) {
        for (auto it = timers->begin(); it != timers->end(); ++it) {
            if (it->first.second == id) {
                removed = std::move(it->second);
                timers->erase(it);
                return true;
            }
        }
    }
    return false;
}

// Example: with timers due at 2 s and 5 s, advance(3 s) from zero runs the first callback while
// now() reads 2 s, then moves on to 3 s and leaves the second pending. Timers that callbacks add
// within the span fire too. A negative amount counts as zero.
void ManualClock::advance(Duration by)
{
    std::unique_lock lock(m_mutex);
    const Duration target = m_monotonic + std::max(by, Duration::zero());
    for (;;) {
        // The next timer to fall due, on either reading; both move together here.
        Timers *next = nullptr;
        Duration step{};
        TimerId nextId = 0;
        auto consider = [&](Timers &timers, Duration reading) {
            if (timers.empty())
                return;
            const auto &[due, id] = timers.begin()->first;
            const Duration wait = due - reading;
            // The two tables measure from different readings, so the remaining waits are compared,
            // not the due times; on a tie the lower id goes first.
            if (!next || wait < step || (wait == step && id < nextId)) {
                next = &timers;
                step = wait;
                nextId = id;
            }
        };
        consider(m_timers, m_monotonic);
        consider(m_bootTimers, m_boot);
        if (!next || m_monotonic + step > target)
            break;
        // A timer already due has a wait of zero or less and fires without moving the readings
        // back.
        if (step > Duration::zero()) {
            m_monotonic += step;
            m_boot += step;
            m_wall += std::chrono::duration_cast<WallTime::duration>(step);
        }
        auto it = next->begin();
        // Taken out of the table before unlocking, because the callback may change the table and
        // invalidate the iterator.
        auto callback = std::move(it->second);
        next->erase(it);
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

// Expects the lock held and returns with it held, but releases it around each callback, so it
// looks up the first entry afresh every round.
void ManualClock::fireDueBootTimers(std::unique_lock<std::mutex> &lock)
{
    for (;;) {
        auto it = m_bootTimers.begin();
        if (it == m_bootTimers.end() || it->first.first > m_boot)
            return;
        auto callback = std::move(it->second);
        m_bootTimers.erase(it);
        lock.unlock();
        callback();
        settle();
        lock.lock();
    }
}

void ManualClock::settle()
{
    // Let the work a timer woke run before time moves on, as it would in real
    // time: a loop of sleeps then sees every one of its deadlines.
    if (m_settles && isMainThread())
        drainEvents();
}

// Only the boot and wall readings move: after suspendFor(10 s), a boot timer due in 5 s fires
// while a monotonic one still has its 5 s to wait.
void ManualClock::suspendFor(Duration by)
{
    std::unique_lock lock(m_mutex);
    m_boot += std::max(by, Duration::zero());
    m_wall += std::chrono::duration_cast<WallTime::duration>(std::max(by, Duration::zero()));
    // Back from the suspend: what fell due while asleep fires now.
    fireDueBootTimers(lock);
}

// Timers are measured on the other two readings, so setting the wall time fires nothing.
void ManualClock::setWallTime(WallTime time)
{
    std::lock_guard lock(m_mutex);
    m_wall = time;
}

std::size_t ManualClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    return m_timers.size() + m_bootTimers.size();
}

} // namespace quillo::async
