#pragma once
// Cooperative cancellation. A CancellationSource owns the decision to cancel and
// hands out CancellationTokens; a token answers isCancelled() and runs
// registered callbacks exactly once when its source is cancelled (at once if it
// already is). A source made from a parent token is cancelled with its parent.
// Cancelling never destroys a coroutine frame: code checks the token after every
// suspension and callbacks abort the awaited operation (reply, socket, timer).
// All members are thread-safe. Callbacks run on the thread that calls cancel(),
// outside any lock.
#include <cstdint>
#include <functional>
#include <memory>

namespace quillo::async {

namespace detail {
struct CancellationState;
}

// Keeps a callback registered; unregisters it when destroyed or reset.
class [[nodiscard]] CancellationRegistration {
public:
    CancellationRegistration() = default;
    CancellationRegistration(CancellationRegistration &&other) noexcept;
    CancellationRegistration &operator=(CancellationRegistration &&other) noexcept;
    CancellationRegistration(const CancellationRegistration &) = delete;
    CancellationRegistration &operator=(const CancellationRegistration &) = delete;
    ~CancellationRegistration();

    void reset();

private:
    friend class CancellationToken;
    CancellationRegistration(std::weak_ptr<detail::CancellationState> state, std::uint64_t id);
    std::weak_ptr<detail::CancellationState> m_state;
    std::uint64_t m_id = 0;
};

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const;
    // False for the default token, which no source can cancel.
    bool canBeCancelled() const { return static_cast<bool>(m_state); }

    // Runs `callback` once when cancelled; at once (before returning) if the
    // token already is. The callback must not block.
    CancellationRegistration onCancel(std::function<void()> callback) const;

private:
    friend class CancellationSource;
    explicit CancellationToken(std::shared_ptr<detail::CancellationState> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::CancellationState> m_state;
};

class CancellationSource {
public:
    CancellationSource();
    // A child source: cancelled when `parent` is, and on its own.
    explicit CancellationSource(const CancellationToken &parent);

    CancellationToken token() const { return CancellationToken(m_state); }
    // Idempotent; only the first call runs the callbacks.
    void cancel();
    bool isCancelled() const;

private:
    std::shared_ptr<detail::CancellationState> m_state;
};

} // namespace quillo::async
