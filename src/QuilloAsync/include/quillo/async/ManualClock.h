#pragma once
// A clock that moves only when told to. advance() fires every timer that falls
// due, in due-time order (ties in scheduling order), with now() set to each
// timer's due time while its callback runs (boot-time timers are due by
// bootNow(), the others by now()); timers that callbacks schedule are
// fired too if they fall within the advance. When advanced on the main thread
// it processes posted events after each timer and at the end, so coroutines
// woken by a timer run (and schedule their next timers) before time moves on.
// Thread-safe; callbacks run on the advancing thread, outside the clock's lock.
#include <map>
#include <mutex>
#include <utility>

#include "quillo/async/Clock.h"

namespace quillo::async {

class ManualClock final : public Clock {
public:
    explicit ManualClock(WallTime wallStart = WallTime(std::chrono::hours(24 * 365 * 56)));

    MonotonicTime now() const override;
    Duration bootNow() const override;
    WallTime wallNow() const override;
    TimerId schedule(Duration after, std::function<void()> callback) override;
    TimerId scheduleOnBootTime(Duration after, std::function<void()> callback) override;
    bool cancel(TimerId id) override;

    // Moves all three readings forward by `by`, firing due timers.
    void advance(Duration by);
    // Fires timers already due (those scheduled with a non-positive delay).
    void runDue() { advance(Duration::zero()); }
    // Simulates a system suspend: boot and wall time move on, monotonic time
    // does not. Monotonic timers do not fire; boot-time timers that fell due
    // while suspended fire on resume, before this returns.
    void suspendFor(Duration by);
    // Sets the wall clock, for tests of dates (midnight, retention).
    void setWallTime(WallTime time);

    std::size_t pendingTimers() const;

    // Turns the event processing of advance() off, to observe the raw firing.
    void setSettles(bool settles) { m_settles = settles; }

private:
    using Timers = std::map<std::pair<Duration, TimerId>, std::function<void()>>;
    void settle();
    // Fires the boot-time timers due by now (lock held on entry and exit).
    void fireDueBootTimers(std::unique_lock<std::mutex> &lock);

    bool m_settles = true;
    mutable std::mutex m_mutex;
    Duration m_monotonic{std::chrono::hours(1)};
    Duration m_boot{std::chrono::hours(1)};
    WallTime m_wall;
    TimerId m_nextId = 1;
    // Keyed by (due, id): id increases with scheduling order, so ties keep it.
    Timers m_timers;
    // Keyed by (boot-time due, id).
    Timers m_bootTimers;
};

} // namespace quillo::async
