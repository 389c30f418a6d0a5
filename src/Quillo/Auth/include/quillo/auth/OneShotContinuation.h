#pragma once
// Hands one result to one waiter, whichever side and thread comes first: the
// first resume() wins, later ones are dropped. The waiter awaits resumed() and
// then take()s the value; it resumes through its thread's event loop, never
// inside resume(). Copies share one continuation. Thread-safe.
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quillo/async/OneShotEvent.h"

namespace quillo::auth {

template <class T>
class OneShotContinuation {
public:
    OneShotContinuation() : m_state(std::make_shared<State>()) {}

    // False when a result was given already; this one is then dropped.
    bool resume(T value) const
    {
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->resumed)
                return false;
            m_state->resumed = true;
            m_state->value = std::move(value);
        }
        m_state->event.set();
        return true;
    }

    bool isResumed() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->resumed;
    }

    const async::OneShotEvent &resumed() const { return m_state->event; }

    // The result, once; nothing before a resume or after the first take.
    std::optional<T> take() const
    {
        std::lock_guard lock(m_state->mutex);
        return std::exchange(m_state->value, std::nullopt);
    }

    friend bool operator==(const OneShotContinuation &a, const OneShotContinuation &b)
    {
        return a.m_state == b.m_state;
    }

private:
    struct State {
        std::mutex mutex;
        bool resumed = false;
        std::optional<T> value;
        async::OneShotEvent event;
    };
    std::shared_ptr<State> m_state;
};

} // namespace quillo::auth
