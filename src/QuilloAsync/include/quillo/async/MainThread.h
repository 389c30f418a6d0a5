#pragma once
// The main thread is the one that runs the QCoreApplication event loop; the
// central model, the stores, the HUD and the views live there.
#include <QCoreApplication>
#include <QEventLoop>
#include <QThread>

#include <qcoro/qcorotask.h>

#include <coroutine>
#include <exception>
#include <functional>
#include <optional>

namespace quillo::async {

bool isMainThread();
// Aborts in debug builds when called off the main thread.
void assertMainThread();

// Runs `fn` on the main thread's event loop, after everything posted before it
// (FIFO from any one thread). Requires a QCoreApplication.
void postToMainThread(std::function<void()> fn);

// `co_await resumeOnMainThread();` continues the coroutine on the main thread
// (through its event loop, even when already there).
struct MainThreadHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const;
    void await_resume() const noexcept {}
};
inline MainThreadHop resumeOnMainThread() { return {}; }

// Processes posted events until none are left. For tests and shutdown.
void drainEvents(int maxRounds = 1000);

// Runs `task` to completion in a nested event loop and returns its result.
// For tests and tools; application code awaits instead.
// An exception thrown by the task is rethrown here.
template <class T>
T runToCompletion(QCoro::Task<T> task)
{
    std::optional<T> result;
    std::exception_ptr failure;
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            result.emplace(co_await std::move(task));
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

inline void runToCompletion(QCoro::Task<> task)
{
    std::exception_ptr failure;
    QEventLoop loop;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            failure = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = runner();
    if (!done)
        loop.exec();
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace quillo::async
