#pragma once
// One slot for a delayed action on the injected clock. Starting it replaces
// (cancels) what was pending; destroying it cancels. The action runs on the
// thread that runs the clock's timers (the main thread for the HUD) and may
// restart or destroy the slot.
#include "quillo/async/Clock.h"

#include <functional>

namespace quillo::hud {

class HUDTimer {
public:
    explicit HUDTimer(async::Clock &clock) : m_clock(clock) {}
    HUDTimer(const HUDTimer &) = delete;
    HUDTimer &operator=(const HUDTimer &) = delete;
    ~HUDTimer() { cancel(); }

    void start(async::Duration after, std::function<void()> action)
    {
        cancel();
        m_id = m_clock.schedule(after, [this, action = std::move(action)] {
            m_id = async::kNoTimer;
            action(); // may destroy this slot: nothing touches it afterwards
        });
    }

    void cancel()
    {
        if (m_id != async::kNoTimer)
            m_clock.cancel(m_id);
        m_id = async::kNoTimer;
    }

    bool isPending() const { return m_id != async::kNoTimer; }

private:
    async::Clock &m_clock;
    async::TimerId m_id = async::kNoTimer;
};

} // namespace quillo::hud
