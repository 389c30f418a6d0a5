#pragma once
// Races and time limits. whenAny starts every contender with its own child
// token of `parent`; the first to finish wins, and the others are cancelled
// through their tokens at that moment (they keep running until they notice,
// and their results are dropped). withTimeout races work against a sleep and
// gives the work's result if the work finishes first (even after a
// cancellation, which the work answers in its own way), otherwise a timeout
// error, or a cancellation error when `parent` was cancelled and the work did
// not finish first. Await them on a thread that runs a Qt event loop.
#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/Error.h"
#include "quillo/async/Sleep.h"
#include "quillo/async/TaskScope.h"
#include "quillo/async/detail/ResumeSlot.h"

namespace quillo::async {

template <class T>
using Contender = std::function<QCoro::Task<T>(CancellationToken)>;

template <class T>
struct RaceWinner {
    std::size_t index = 0;
    T value;
};

namespace detail {

template <class T>
struct RaceState {
    std::mutex mutex;
    std::optional<RaceWinner<T>> winner;
    std::exception_ptr failure;
    bool decided = false;
    std::shared_ptr<ResumeSlot> slot;
    std::vector<CancellationSource> sources;
    TaskScope contenders;

    void decide(std::size_t index, std::optional<T> value, std::exception_ptr error)
    {
        std::shared_ptr<ResumeSlot> wake;
        {
            std::lock_guard lock(mutex);
            if (decided)
                return;
            decided = true;
            if (value)
                winner = RaceWinner<T>{index, std::move(*value)};
            failure = error;
            wake = slot;
        }
        for (std::size_t i = 0; i < sources.size(); ++i) {
            if (i != index)
                sources[i].cancel();
        }
        if (wake)
            wake->fire();
    }
};

// Runs one contender and reports how it ended. `token` is the contender's own
// (the race cancels it); the scope's token is not needed, as the race's state,
// which owns the scope, lives until every contender has ended.
template <class T>
QCoro::Task<> runContender(std::shared_ptr<RaceState<T>> state, std::size_t index, Contender<T> contender,
                           CancellationToken token)
{
    try {
        T value = co_await contender(std::move(token));
        state->decide(index, std::move(value), nullptr);
    } catch (...) {
        state->decide(index, std::nullopt, std::current_exception());
    }
}

template <class T>
class RaceAwaiter {
public:
    explicit RaceAwaiter(std::shared_ptr<RaceState<T>> state) : m_state(std::move(state)) {}
    RaceAwaiter(RaceAwaiter &&) noexcept = default;
    RaceAwaiter &operator=(RaceAwaiter &&) = delete;
    ~RaceAwaiter()
    {
        if (m_slot)
            m_slot->disarm();
    }

    bool await_ready()
    {
        std::lock_guard lock(m_state->mutex);
        return m_state->decided;
    }
    bool await_suspend(std::coroutine_handle<> handle)
    {
        m_slot = ResumeSlot::make();
        m_slot->arm(handle);
        std::lock_guard lock(m_state->mutex);
        if (m_state->decided)
            return false;
        m_state->slot = m_slot;
        return true;
    }
    RaceWinner<T> await_resume()
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->failure)
            std::rethrow_exception(m_state->failure);
        return std::move(*m_state->winner);
    }

private:
    std::shared_ptr<RaceState<T>> m_state;
    std::shared_ptr<ResumeSlot> m_slot;
};

} // namespace detail

// The first contender to finish wins; the rest are cancelled. An exception
// thrown by the winner is rethrown; one thrown by a loser is dropped. With no
// contenders the call never completes, so pass at least one.
template <class T>
QCoro::Task<RaceWinner<T>> whenAny(std::vector<Contender<T>> contenders, CancellationToken parent = {})
{
    Q_ASSERT(!contenders.empty());
    auto state = std::make_shared<detail::RaceState<T>>();
    state->sources.reserve(contenders.size());
    for (std::size_t i = 0; i < contenders.size(); ++i)
        state->sources.emplace_back(parent);
    for (std::size_t i = 0; i < contenders.size(); ++i) {
        state->contenders.start([state, i, contender = std::move(contenders[i])](CancellationToken) mutable {
            return detail::runContender<T>(state, i, std::move(contender), state->sources[i].token());
        });
    }
    co_return co_await detail::RaceAwaiter<T>(state);
}

// Runs `work` under a time limit measured on `clock` (which must outlive the call).
template <class T>
QCoro::Task<AsyncResult<T>> withTimeout(Clock &clock, Duration limit, Contender<T> work, CancellationToken parent = {})
{
    std::vector<Contender<std::optional<T>>> contenders;
    contenders.push_back([work = std::move(work)](CancellationToken token) -> QCoro::Task<std::optional<T>> {
        co_return std::optional<T>(co_await work(std::move(token)));
    });
    contenders.push_back([&clock, limit](CancellationToken token) -> QCoro::Task<std::optional<T>> {
        co_await sleepFor(limit, std::move(token), clock);
        co_return std::nullopt;
    });
    auto outcome = co_await whenAny<std::optional<T>>(std::move(contenders), parent);
    if (outcome.index == 0 && outcome.value)
        co_return std::move(*outcome.value);
    if (parent.isCancelled())
        co_return fail(Error::cancelled());
    co_return fail(Error::timeout());
}

} // namespace quillo::async
