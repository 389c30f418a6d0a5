/*
 * Exercises cancellation sources, the tokens they hand out and the registrations that tie
 * callbacks to them. A registration keeps its callback attached for as long as it lives, and
 * cancel() runs what is still attached. Sources built from another source's token form a tree in
 * which cancellation travels down but not up. Callbacks run inside cancel() or onCancel() itself,
 * so flags are checked right away without an event loop.
 */
#include "quillo/async/CancellationToken.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace quillo::async;

namespace {

TEST(CancellationTokenTest, DefaultTokenIsNeverCancelled)
{
    CancellationToken token;
    EXPECT_FALSE(token.isCancelled());
    EXPECT_FALSE(token.canBeCancelled());
    bool ran = false;
    auto registration = token.onCancel([&] { ran = true; });
    EXPECT_FALSE(ran);
}

TEST(CancellationTokenTest, CallbacksRunOnceAndAtOnceWhenAlreadyCancelled)
{
    CancellationSource source;
    int runs = 0;
    // The registration needs a name: an unnamed temporary would be destroyed at the end of the
    // statement and detach the callback before cancel().
    auto registration = source.token().onCancel([&] { ++runs; });
    source.cancel();
    source.cancel();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(source.token().isCancelled());

    bool late = false;
    auto lateRegistration = source.token().onCancel([&] { late = true; });
    EXPECT_TRUE(late);
}

TEST(CancellationTokenTest, DroppedRegistrationDoesNotRun)
{
    CancellationSource source;
    bool ran = false;
    {
        auto registration = source.token().onCancel([&] { ran = true; });
    }
    source.cancel();
    EXPECT_FALSE(ran);
}

TEST(CancellationTokenTest, ChildIsCancelledWithParentButNotTheOtherWay)
{
    CancellationSource parent;
    CancellationSource child(parent.token());
    // Hangs off child rather than parent, so parent.cancel() has to pass through two levels to
    // reach it.
    CancellationSource grandchild(child.token());
    CancellationSource sibling(parent.token());

    sibling.cancel();
    EXPECT_FALSE(parent.isCancelled());
    EXPECT_FALSE(child.isCancelled());

    bool grandchildCallback = false;
    auto registration = grandchild.token().onCancel([&] { grandchildCallback = true; });
    parent.cancel();
    EXPECT_TRUE(child.isCancelled());
    EXPECT_TRUE(grandchild.isCancelled());
    EXPECT_TRUE(grandchildCallback);
}

TEST(CancellationTokenTest, ChildOfCancelledParentStartsCancelled)
{
    CancellationSource parent;
    parent.cancel();
    CancellationSource child(parent.token());
    EXPECT_TRUE(child.isCancelled());
}

TEST(CancellationTokenTest, ChildOutlivedByParentDoesNotLeakCallbacks)
{
    CancellationSource parent;
    {
        CancellationSource child(parent.token());
    }
    // Cancelling after the child is gone must not touch it.
    parent.cancel();
    EXPECT_TRUE(parent.isCancelled());
}

TEST(CancellationTokenTest, ConcurrentCancelRunsEachCallbackOnce)
{
    for (int round = 0; round < 50; ++round) {
        CancellationSource source;
        // Atomic because the callbacks run on whichever thread's cancel() gets there. Four threads
        // cancel one source with eight callbacks, so the total must be 8, not 32.
        std::atomic<int> runs{0};
        std::vector<CancellationRegistration> registrations;
        for (int i = 0; i < 8; ++i)
            registrations.push_back(source.token().onCancel([&] { runs.fetch_add(1); }));
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] { source.cancel(); });
        // The count is read after every thread has ended, so callbacks still running in one
        // cancel() are included even if another cancel() has already returned.
        for (auto &t : threads)
            t.join();
        EXPECT_EQ(runs.load(), 8);
    }
}

} // namespace
