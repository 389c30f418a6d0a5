/*
 * Checks main-thread detection, posting to the main thread from elsewhere, and a coroutine's way
 * back to it. Posted work and resumed coroutines run when the main thread processes events,
 * through drainEvents() or runToCompletion().
 */
#include "quillo/async/MainThread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace quillo::async;

namespace {

TEST(MainThreadTest, KnowsWhichThreadIsMain)
{
    EXPECT_TRUE(isMainThread());
    // Starts as true so the test passes only if the thread really wrote false.
    bool other = true;
    std::thread([&] { other = isMainThread(); }).join();
    EXPECT_FALSE(other);
}

TEST(MainThreadTest, PostsFromAnotherThreadRunInOrderOnTheMainThread)
{
    std::vector<int> seen;
    bool allOnMain = true;
    std::thread poster([&] {
        for (int i = 0; i < 200; ++i)
            postToMainThread([&, i] {
                // seen and allOnMain need no lock because the callbacks are expected on the main
                // thread, after the poster has been joined.
                allOnMain = allOnMain && isMainThread();
                seen.push_back(i);
            });
    });
    poster.join();
    drainEvents();
    ASSERT_EQ(seen.size(), 200u);
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(seen[static_cast<std::size_t>(i)], i);
    EXPECT_TRUE(allOnMain);
}

// Resumes the awaiting coroutine on a thread of its own.
struct ResumeOnOtherThread {
    std::thread *thread;
    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        *thread = std::thread([handle] { handle.resume(); });
    }
    void await_resume() const {}
};

QCoro::Task<std::pair<bool, bool>> hop(std::thread *worker)
{
    co_await ResumeOnOtherThread{worker};
    const bool onWorker = !isMainThread();
    co_await resumeOnMainThread();
    co_return std::make_pair(onWorker, isMainThread());
}

TEST(MainThreadTest, ResumeOnMainThreadHopsBack)
{
    std::thread worker;
    const auto [wasOnWorker, isBackOnMain] = runToCompletion(hop(&worker));
    // A std::thread that is still joinable when destroyed ends the program, so the worker is
    // joined before the checks.
    worker.join();
    EXPECT_TRUE(wasOnWorker);
    EXPECT_TRUE(isBackOnMain);
}

} // namespace
