#pragma once
// Time, read through one interface so that tests can drive it. Three readings:
// monotonic time (does not count system sleep), boot time (counts system sleep,
// CLOCK_BOOTTIME) and wall-clock time (for dates and log stamps). Every timer in
// the system is scheduled through a Clock, so a ManualClock fires them when a
// test advances it.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

namespace quillo::async {

using Duration = std::chrono::nanoseconds;
using MonotonicTime = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::system_clock::time_point;

using TimerId = std::uint64_t;
inline constexpr TimerId kNoTimer = 0;

class Clock {
public:
    virtual ~Clock() = default;

    virtual MonotonicTime now() const = 0;
    // Time since boot, including time spent suspended.
    virtual Duration bootNow() const = 0;
    virtual WallTime wallNow() const = 0;

    // Runs `callback` once, `after` from now (at once, on the next turn of the
    // event loop, when `after` is not positive). A real clock runs it on the
    // event loop of the calling thread, which must have one; a manual clock runs
    // it on the thread that advances it.
    virtual TimerId schedule(Duration after, std::function<void()> callback) = 0;
    // As schedule(), but `after` is measured in boot time: time the system
    // spends suspended counts, and a timer that fell due during a suspend
    // fires on resume. A clock without such timers (a test's own) falls back
    // to schedule(). cancel() stops these timers too.
    virtual TimerId scheduleOnBootTime(Duration after, std::function<void()> callback)
    {
        return schedule(after, std::move(callback));
    }
    // Stops a timer that has not fired. Safe from any thread and for ids that
    // already fired or were cancelled. Returns whether the timer was pending.
    virtual bool cancel(TimerId id) = 0;
};

// The process's real clock.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;

    MonotonicTime now() const override;
    Duration bootNow() const override;
    WallTime wallNow() const override;
    TimerId schedule(Duration after, std::function<void()> callback) override;
    // A CLOCK_BOOTTIME timer file watched by the calling thread's event loop.
    TimerId scheduleOnBootTime(Duration after, std::function<void()> callback) override;
    bool cancel(TimerId id) override;

    // One shared instance for the application.
    static SystemClock &shared();

private:
    struct Timers;
    std::shared_ptr<Timers> m_timers;
};

// Milliseconds as a double, for log fields written with one decimal.
inline double toMilliseconds(Duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

} // namespace quillo::async
