#pragma once
// Joins in-flight work: one run, any number of awaiters. The work starts when
// the SharedTask is made; every awaiter (before or after it ends) gets a copy of
// its result, or its exception rethrown. An awaiter that goes away does not
// cancel the work; cancel it through the token you gave it, if it takes one.
// Copies of a SharedTask share the same run. Await it on a thread that runs a
// Qt event loop.
#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "quillo/async/TaskScope.h"
#include "quillo/async/detail/ResumeSlot.h"

namespace quillo::async {

namespace detail {

template <class T>
struct SharedTaskState {
    std::mutex mutex;
    bool done = false;
    std::optional<T> value;
    std::exception_ptr failure;
    std::vector<std::shared_ptr<ResumeSlot>> waiters;
    // Holds the one run. The run holds this state, so the scope never cancels
    // it: the work goes on when every awaiter has gone.
    TaskScope run;

    void complete(std::optional<T> v, std::exception_ptr error)
    {
        std::vector<std::shared_ptr<ResumeSlot>> wake;
        {
            std::lock_guard lock(mutex);
            done = true;
            value = std::move(v);
            failure = error;
            wake.swap(waiters);
        }
        for (auto &slot : wake)
            slot->fire();
    }
};

template <class T>
QCoro::Task<> driveSharedTask(std::shared_ptr<SharedTaskState<T>> state, QCoro::Task<T> task)
{
    try {
        T value = co_await std::move(task);
        state->complete(std::move(value), nullptr);
    } catch (...) {
        state->complete(std::nullopt, std::current_exception());
    }
}

} // namespace detail

template <class T>
class SharedTask {
public:
    SharedTask() = default;
    explicit SharedTask(QCoro::Task<T> task) : m_state(std::make_shared<detail::SharedTaskState<T>>())
    {
        m_state->run.start([state = m_state, task = std::move(task)](CancellationToken) mutable {
            return detail::driveSharedTask<T>(state, std::move(task));
        });
    }

    bool isValid() const { return static_cast<bool>(m_state); }
    bool isDone() const
    {
        if (!m_state)
            return false;
        std::lock_guard lock(m_state->mutex);
        return m_state->done;
    }

    class Awaiter {
    public:
        explicit Awaiter(std::shared_ptr<detail::SharedTaskState<T>> state) : m_state(std::move(state)) {}
        Awaiter(Awaiter &&) noexcept = default;
        Awaiter &operator=(Awaiter &&) = delete;
        ~Awaiter()
        {
            if (m_slot)
                m_slot->disarm();
        }

        bool await_ready()
        {
            std::lock_guard lock(m_state->mutex);
            return m_state->done;
        }
        bool await_suspend(std::coroutine_handle<> handle)
        {
            m_slot = detail::ResumeSlot::make();
            m_slot->arm(handle);
            std::lock_guard lock(m_state->mutex);
            if (m_state->done)
                return false;
            m_state->waiters.push_back(m_slot);
            return true;
        }
        T await_resume()
        {
            std::lock_guard lock(m_state->mutex);
            if (m_state->failure)
                std::rethrow_exception(m_state->failure);
            return *m_state->value;
        }

    private:
        std::shared_ptr<detail::SharedTaskState<T>> m_state;
        std::shared_ptr<detail::ResumeSlot> m_slot;
    };

    // Precondition: isValid().
    Awaiter operator co_await() const
    {
        Q_ASSERT(m_state);
        return Awaiter(m_state);
    }

    friend bool operator==(const SharedTask &a, const SharedTask &b) { return a.m_state == b.m_state; }

private:
    std::shared_ptr<detail::SharedTaskState<T>> m_state;
};

} // namespace quillo::async
