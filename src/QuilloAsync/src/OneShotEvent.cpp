/*
 * An event that is set once and stays set, which coroutines await with a cancellation token.
 * Waiters queue a resume slot; set() or a cancel fires it, and the resume is posted to the thread
 * that awaited.
 */
#include "quillo/async/OneShotEvent.h"

namespace quillo::async {

void OneShotEvent::set() const
{
    std::vector<std::shared_ptr<detail::ResumeSlot>> wake;
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->set)
            return;
        m_state->set = true;
        // Taken out under the lock and fired after it, so each slot is woken from here once.
        wake.swap(m_state->waiters);
    }
    for (auto &slot : wake)
        slot->fire();
}

bool OneShotEvent::isSet() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->set;
}

OneShotEvent::Awaiter::~Awaiter()
{
    m_registration.reset();
    if (!m_slot)
        return;
    // The waiting frame goes away: nothing may wake it any more, and the event
    // no longer needs to know about it.
    m_slot->disarm();
    std::lock_guard lock(m_state->mutex);
    std::erase(m_state->waiters, m_slot);
}

bool OneShotEvent::Awaiter::await_ready() const
{
    if (m_token.isCancelled())
        return true;
    std::lock_guard lock(m_state->mutex);
    return m_state->set;
}

bool OneShotEvent::Awaiter::await_suspend(std::coroutine_handle<> handle)
{
    m_slot = detail::ResumeSlot::make();
    m_slot->arm(handle);
    {
        std::lock_guard lock(m_state->mutex);
        // The event may have been set since await_ready(); returning false continues the coroutine
        // at once, with no slot queued.
        if (m_state->set)
            return false;
        m_state->waiters.push_back(m_slot);
    }
    std::weak_ptr<detail::ResumeSlot> slot = m_slot;
    m_registration = m_token.onCancel([slot] {
        if (auto s = slot.lock())
            s->fire();
    });
    return true;
}

// False means that cancellation ended the wait before the event was set.
bool OneShotEvent::Awaiter::await_resume() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->set;
}

} // namespace quillo::async
