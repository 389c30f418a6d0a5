#pragma once
// The owner of tasks that nobody awaits. start() calls the work at once with a
// token of its own and keeps the work alive (the callable, so a coroutine
// lambda's captures stay valid, and the task it returned) until the task ends;
// a task that ends leaves the scope by itself. The token is cancelled by
// cancel(id), by cancelAll(), when the scope is destroyed, and, for a scope made
// from a parent token, with the parent.
//
//   class Coordinator { async::TaskScope m_tasks; ... };
//   m_tasks.start([this](async::CancellationToken token) { return refresh(token); });
//
// Cancelling never destroys a running frame: a task ends when it notices its
// token, and frees itself then, even when its scope is gone by that time. An
// exception escaping a task is a bug and terminates the process; report
// failures as values. Members are thread-safe; cancellation callbacks run on
// the thread that cancels, outside the scope's lock.
#include <qcoro/qcorotask.h>

#include <concepts>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "quillo/async/CancellationToken.h"

namespace quillo::async {

using ScopedTaskId = std::uint64_t;

namespace detail {

struct TaskScopeState {
    explicit TaskScopeState(CancellationToken p) : parent(std::move(p)) {}

    // Registers a task about to start and returns its id and token.
    std::pair<ScopedTaskId, CancellationToken> add();
    void remove(ScopedTaskId id);
    bool cancel(ScopedTaskId id);
    void cancelAll();
    std::size_t runningCount() const;

    const CancellationToken parent;
    mutable std::mutex mutex;
    ScopedTaskId nextId = 1;
    std::map<ScopedTaskId, CancellationSource> running;
};

// The frame that holds one scoped task: starts at once, frees itself at the end.
struct ScopedRun {
    struct promise_type {
        ScopedRun get_return_object() noexcept { return {}; }
        std::suspend_never initial_suspend() noexcept { return {}; }
        std::suspend_never final_suspend() noexcept { return {}; }
        void return_void() noexcept {}
        void unhandled_exception() noexcept { std::terminate(); }
    };
};

// `work` and `token` are parameters, so they live in this frame for as long as
// the task runs.
template <class Work>
ScopedRun runScoped(std::shared_ptr<TaskScopeState> state, ScopedTaskId id, CancellationToken token, Work work)
{
    auto running = work(token);
    co_await running;
    state->remove(id);
}

} // namespace detail

class TaskScope {
public:
    TaskScope() : TaskScope(CancellationToken{}) {}
    // Tasks started here are cancelled with `parent` too (at once when it already is).
    explicit TaskScope(CancellationToken parent)
        : m_state(std::make_shared<detail::TaskScopeState>(std::move(parent)))
    {
    }
    ~TaskScope() { m_state->cancelAll(); }
    TaskScope(const TaskScope &) = delete;
    TaskScope &operator=(const TaskScope &) = delete;

    // Calls `work(token)`, which returns a QCoro::Task<>, and holds the task
    // until it ends. The work runs up to its first suspension before start()
    // returns. The id stays unique within this scope.
    template <class Work>
        requires std::invocable<Work &, CancellationToken>
    ScopedTaskId start(Work work)
    {
        static_assert(std::is_same_v<std::invoke_result_t<Work &, CancellationToken>, QCoro::Task<>>,
                      "a scoped task yields nothing: handle its result inside the task");
        auto [id, token] = m_state->add();
        detail::runScoped(m_state, id, std::move(token), std::move(work));
        return id;
    }

    // Cancels the token of task `id`; false when that task has already ended.
    bool cancel(ScopedTaskId id) { return m_state->cancel(id); }
    // Cancels every running task. Tasks started afterwards get fresh tokens.
    void cancelAll() { m_state->cancelAll(); }
    // Tasks started and not yet ended, cancelled ones included.
    std::size_t runningCount() const { return m_state->runningCount(); }

private:
    std::shared_ptr<detail::TaskScopeState> m_state;
};

} // namespace quillo::async
