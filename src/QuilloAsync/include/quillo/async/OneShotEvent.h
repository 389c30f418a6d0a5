#pragma once
// A wake-up that happens once. set() wakes every waiter and every later wait
// returns at once; a wait also ends when its token is cancelled. Copies share
// one event, so the side that sets it and the side that waits can each hold
// one. Waiters resume through their thread's event loop, never inside set().
// Thread-safe.
//
//   OneShotEvent released;
//   ...                                    // elsewhere: released.set();
//   const bool wasSet = co_await released.wait(token);
#include <coroutine>
#include <memory>
#include <mutex>
#include <vector>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/detail/ResumeSlot.h"

namespace quillo::async {

namespace detail {

struct OneShotEventState {
    std::mutex mutex;
    bool set = false;
    std::vector<std::shared_ptr<ResumeSlot>> waiters;
};

} // namespace detail

class OneShotEvent {
public:
    OneShotEvent() : m_state(std::make_shared<detail::OneShotEventState>()) {}

    // Idempotent; only the first call wakes anyone.
    void set() const;
    bool isSet() const;

    class Awaiter {
    public:
        Awaiter(std::shared_ptr<detail::OneShotEventState> state, CancellationToken token)
            : m_state(std::move(state)), m_token(std::move(token))
        {
        }
        Awaiter(Awaiter &&) noexcept = default;
        Awaiter &operator=(Awaiter &&) = delete;
        ~Awaiter();

        bool await_ready() const;
        bool await_suspend(std::coroutine_handle<> handle);
        // Whether the event is set; false means the wait ended by cancellation.
        bool await_resume() const;

    private:
        std::shared_ptr<detail::OneShotEventState> m_state;
        CancellationToken m_token;
        std::shared_ptr<detail::ResumeSlot> m_slot;
        CancellationRegistration m_registration;
    };

    // Waits until the event is set or `token` is cancelled. Await it on a
    // thread that runs a Qt event loop.
    Awaiter wait(CancellationToken token = {}) const { return Awaiter(m_state, std::move(token)); }

    friend bool operator==(const OneShotEvent &a, const OneShotEvent &b) { return a.m_state == b.m_state; }

private:
    std::shared_ptr<detail::OneShotEventState> m_state;
};

} // namespace quillo::async
