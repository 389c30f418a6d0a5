#pragma once
// Awaiting work of the on-device recogniser's worker thread from a main-thread
// coroutine: the result is handed over on the worker thread and the awaiting
// coroutine resumes on the main thread's event loop.
#include <qcoro/qcorotask.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

#include "quillo/asr/Pending.h"
#include "quillo/async/CancellationToken.h"
#include "quillo/async/MainThread.h"

namespace quillo::inference::transcribe::ondevice {

template <class T>
class PendingAwaiter {
public:
    using Value = Result<T, asr::Qwen3ASRError>;

    explicit PendingAwaiter(asr::Pending<T> pending)
        : m_pending(std::move(pending)), m_slot(std::make_shared<std::optional<Value>>())
    {
    }

    bool await_ready() const noexcept { return false; }

    void await_suspend(std::coroutine_handle<> handle)
    {
        m_pending.onReady([slot = m_slot, handle](Value value) {
            *slot = std::move(value);
            async::postToMainThread([handle] { handle.resume(); });
        });
    }

    Value await_resume() { return std::move(**m_slot); }

private:
    asr::Pending<T> m_pending;
    std::shared_ptr<std::optional<Value>> m_slot;
};

// `co_await awaitPending(stt.keepAlive())` on the main thread.
template <class T>
PendingAwaiter<T> awaitPending(asr::Pending<T> pending)
{
    return PendingAwaiter<T>(std::move(pending));
}

// A stop request that follows a cancellation token, for work on the worker
// thread. Keep it alive for as long as the work may be stopped.
class StopOnCancel {
public:
    explicit StopOnCancel(const async::CancellationToken &token)
        : m_registration(token.onCancel([source = m_source]() mutable { source.request_stop(); }))
    {
    }
    std::stop_token token() const { return m_source.get_token(); }

private:
    std::stop_source m_source;
    async::CancellationRegistration m_registration;
};

} // namespace quillo::inference::transcribe::ondevice
