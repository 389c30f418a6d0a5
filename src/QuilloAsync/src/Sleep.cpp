/*
 * Suspends a coroutine until a clock's timer fires or its token is cancelled, and reports which
 * came first. Both wake-ups go through one resume slot that fires once, so the loser changes
 * nothing. The clock is held by reference and must outlive the sleep.
 */
#include "quillo/async/Sleep.h"

#include "quillo/async/detail/ResumeSlot.h"

namespace quillo::async {
namespace {

// Shared so that the timer and cancel callbacks can hold it weakly: once the awaiter is gone they
// find nothing and return.
struct SleepState {
    std::shared_ptr<detail::ResumeSlot> slot = detail::ResumeSlot::make();
    std::mutex mutex;
    SleepOutcome outcome = SleepOutcome::Elapsed;
    TimerId timer = kNoTimer;
    CancellationRegistration registration;
};

class SleepAwaiter {
public:
    SleepAwaiter(Duration duration, CancellationToken token, Clock &clock, bool bootTime)
        : m_duration(duration), m_token(std::move(token)), m_clock(clock), m_bootTime(bootTime),
          m_state(std::make_shared<SleepState>())
    {
    }
    SleepAwaiter(SleepAwaiter &&) noexcept = default;
    SleepAwaiter &operator=(SleepAwaiter &&) = delete;
    ~SleepAwaiter()
    {
        if (!m_state) // moved from
            return;
        // The frame is going away, resumed or not: make sure nothing can wake it.
        m_state->slot->disarm();
        m_clock.cancel(m_state->timer);
        m_state->registration.reset();
    }

    bool await_ready() const { return m_token.isCancelled(); }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_state->slot->arm(handle);
        std::weak_ptr<SleepState> weak = m_state;
        auto wake = [weak] {
            if (auto state = weak.lock()) {
                std::lock_guard lock(state->mutex);
                state->slot->fire();
            }
        };
        const TimerId timer = m_bootTime ? m_clock.scheduleOnBootTime(m_duration, std::move(wake))
                                         : m_clock.schedule(m_duration, std::move(wake));
        {
            // Stored before the cancel callback is registered, so that callback finds the id of
            // the timer it has to cancel.
            std::lock_guard lock(m_state->mutex);
            m_state->timer = timer;
        }
        Clock *clock = &m_clock;
        m_state->registration = m_token.onCancel([weak, clock] {
            auto state = weak.lock();
            if (!state)
                return;
            std::lock_guard lock(state->mutex);
            // True only for the first to fire, so a cancel after the timer leaves the outcome at
            // Elapsed. The mutex stays held until the outcome is written, and await_resume() takes
            // it too, so the resumed coroutine can't read the outcome too early.
            if (state->slot->fire()) {
                state->outcome = SleepOutcome::Cancelled;
                clock->cancel(state->timer);
            }
        });
    }

    SleepOutcome await_resume()
    {
        // A token cancelled before the wait skips the suspension: the slot has not fired and the
        // outcome still holds its initial Elapsed. If the timer fired first, a later cancel does
        // not change the answer.
        if (m_token.isCancelled() && !m_state->slot->hasFired())
            return SleepOutcome::Cancelled;
        std::lock_guard lock(m_state->mutex);
        return m_state->outcome;
    }

private:
    Duration m_duration;
    CancellationToken m_token;
    Clock &m_clock;
    bool m_bootTime;
    std::shared_ptr<SleepState> m_state;
};

} // namespace

QCoro::Task<SleepOutcome> sleepFor(Duration duration, CancellationToken token, Clock &clock)
{
    co_return co_await SleepAwaiter(duration, std::move(token), clock, /*bootTime=*/false);
}

QCoro::Task<SleepOutcome> sleepForBootTime(Duration duration, CancellationToken token, Clock &clock)
{
    co_return co_await SleepAwaiter(duration, std::move(token), clock, /*bootTime=*/true);
}

} // namespace quillo::async
