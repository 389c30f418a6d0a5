#pragma once
// The result of work that runs on the recogniser's worker thread. A caller
// either blocks for it (get(), for tools and tests) or hands over one
// continuation (onReady(), for an event loop: the continuation runs on the
// worker thread, or at once on the caller's thread when the result is already
// there, and typically posts the result to the caller's own thread). The
// result is delivered exactly once. No Qt here.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "quillo/asr/Qwen3ASRError.h"
#include "quillo/bridge/Result.h"

namespace quillo::asr {

namespace detail {
template <class T>
struct PendingState {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<Result<T, Qwen3ASRError>> value;
    std::function<void(Result<T, Qwen3ASRError>)> continuation;
    bool delivered = false;
};
} // namespace detail

template <class T>
class Promise;

template <class T>
class Pending {
public:
    // Blocks until the result is there and takes it. Not after onReady().
    Result<T, Qwen3ASRError> get()
    {
        std::unique_lock lock(m_state->mutex);
        m_state->ready.wait(lock, [&] { return m_state->value.has_value(); });
        m_state->delivered = true;
        Result<T, Qwen3ASRError> out = std::move(*m_state->value);
        m_state->value.reset();
        return out;
    }

    bool isReady() const
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->value.has_value();
    }

    // `fn` receives the result once. Not after get().
    void onReady(std::function<void(Result<T, Qwen3ASRError>)> fn)
    {
        std::unique_lock lock(m_state->mutex);
        if (!m_state->value) {
            m_state->continuation = std::move(fn);
            return;
        }
        Result<T, Qwen3ASRError> out = std::move(*m_state->value);
        m_state->value.reset();
        m_state->delivered = true;
        lock.unlock();
        fn(std::move(out));
    }

private:
    friend class Promise<T>;
    explicit Pending(std::shared_ptr<detail::PendingState<T>> state) : m_state(std::move(state)) {}
    std::shared_ptr<detail::PendingState<T>> m_state;
};

// The worker's side: fulfilled once (later calls are ignored).
template <class T>
class Promise {
public:
    Promise() : m_state(std::make_shared<detail::PendingState<T>>()) {}

    Pending<T> pending() const { return Pending<T>(m_state); }

    void fulfil(Result<T, Qwen3ASRError> result) const
    {
        std::unique_lock lock(m_state->mutex);
        if (m_state->delivered || m_state->value)
            return;
        if (m_state->continuation) {
            auto fn = std::move(m_state->continuation);
            m_state->continuation = nullptr;
            m_state->delivered = true;
            lock.unlock();
            fn(std::move(result));
            return;
        }
        m_state->value = std::move(result);
        lock.unlock();
        m_state->ready.notify_all();
    }

private:
    std::shared_ptr<detail::PendingState<T>> m_state;
};

} // namespace quillo::asr
