/*
 * Keeps a flag and a callback map behind one mutex, shared by sources and tokens through
 * shared_ptr, while registrations hold it weakly and do not prolong its life. onCancel() files a
 * callback under an id, reset() erases it by that id, and cancel() sets the flag and takes the
 * whole map. A child source is linked by a callback registered on its parent's state.
 */
#include "quillo/async/CancellationToken.h"

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

namespace quillo::async {
namespace detail {

struct CancellationState {
    std::atomic<bool> cancelled{false};
    std::mutex mutex;
    std::uint64_t nextId = 1;
    std::map<std::uint64_t, std::function<void()>> callbacks;
    // Destroyed with this state, which removes the child's callback from a parent that lives on.
    CancellationRegistration parentRegistration;

    void cancel()
    {
        std::map<std::uint64_t, std::function<void()>> toRun;
        {
            std::lock_guard lock(mutex);
            // Set under the mutex that onCancel() holds for its check, so a callback is either in
            // the map taken here or sees the flag and runs at once.
            if (cancelled.exchange(true))
                return;
            toRun.swap(callbacks);
        }
        // Runs in registration order. A reset() from here on finds no entry, so it neither stops
        // nor waits for a callback.
        for (auto &[id, callback] : toRun)
            callback();
    }
};

} // namespace detail

CancellationRegistration::CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id)
    : m_state(std::move(state)), m_id(id)
{
}

CancellationRegistration::CancellationRegistration(CancellationRegistration &&other) noexcept
    : m_state(std::move(other.m_state)), m_id(other.m_id)
{
    // Ids start at 1, so 0 marks an empty registration and makes reset() return early.
    other.m_id = 0;
}

CancellationRegistration &CancellationRegistration::operator=(CancellationRegistration &&other) noexcept
{
    if (this != &other) {
        reset();
        m_state = std::move(other.m_state);
        m_id = other.m_id;
        other.m_id = 0;
    }
    return *this;
}

CancellationRegistration::~CancellationRegistration()
{
    reset();
}

void CancellationRegistration::reset()
{
    if (m_id == 0)
        return;
    if (auto state = m_state.lock()) {
        std::function<void()> removed;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->callbacks.find(m_id);
            if (it != state->callbacks.end()) {
                // Destroy the callback outside the lock: it may own the last
                // reference to objects whose destructors register callbacks.
                removed = std::move(it->second);
                state->callbacks.erase(it);
            }
        }
    }
    m_state.reset();
    m_id = 0;
}

bool CancellationToken::isCancelled() const
{
    return m_state && m_state->cancelled.load(std::memory_order_acquire);
}

CancellationRegistration CancellationToken::onCancel(std::function<void()> callback) const
{
    if (!m_state || !callback)
        return {};
    {
        std::lock_guard lock(m_state->mutex);
        if (!m_state->cancelled.load(std::memory_order_acquire)) {
            const auto id = m_state->nextId++;
            m_state->callbacks.emplace(id, std::move(callback));
            return CancellationRegistration(m_state, id);
        }
    }
    // The lock is released by now, so the callback may use this token again.
    callback();
    return {};
}

CancellationSource::CancellationSource() : m_state(std::make_shared<detail::CancellationState>()) {}

CancellationSource::CancellationSource(const CancellationToken &parent) : CancellationSource()
{
    // A strong capture would let the parent's map keep the child state alive.
    std::weak_ptr<detail::CancellationState> weak = m_state;
    m_state->parentRegistration = parent.onCancel([weak] {
        if (auto state = weak.lock())
            state->cancel();
    });
}

void CancellationSource::cancel()
{
    m_state->cancel();
}

bool CancellationSource::isCancelled() const
{
    return m_state->cancelled.load(std::memory_order_acquire);
}

} // namespace quillo::async
