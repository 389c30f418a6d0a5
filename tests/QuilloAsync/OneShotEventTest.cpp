/*
 * Checks an event that can be set once and awaited by several coroutines. wait() gives true when
 * the event was set and false when its token was cancelled first. Waiters resume from the event
 * loop rather than inside set(), so the tests drain events or run the task before counting
 * resumptions.
 */
#include "quillo/async/OneShotEvent.h"

#include <gtest/gtest.h>

#include "quillo/async/MainThread.h"

using namespace quillo::async;

namespace {

// The event and token are taken by value so the coroutine frame holds its own copies; a caller may
// pass a temporary, as the cancellation test does.
QCoro::Task<bool> waitFor(OneShotEvent event, CancellationToken token, int *resumed)
{
    const bool wasSet = co_await event.wait(token);
    ++*resumed;
    co_return wasSet;
}

TEST(OneShotEventTest, SetWakesEveryWaiterThroughTheEventLoop)
{
    OneShotEvent event;
    int resumed = 0;
    auto a = waitFor(event, {}, &resumed);
    auto b = waitFor(event, {}, &resumed);
    // Gives a waiter that was woken too early the chance to show up in the count.
    drainEvents();
    EXPECT_EQ(resumed, 0);

    event.set();
    // Never inside set(): the setter is not re-entered by the code it wakes.
    EXPECT_EQ(resumed, 0);
    EXPECT_TRUE(runToCompletion(std::move(a)));
    EXPECT_TRUE(runToCompletion(std::move(b)));
    EXPECT_EQ(resumed, 2);
    EXPECT_TRUE(event.isSet());
}

TEST(OneShotEventTest, AWaitAfterTheSetReturnsAtOnceAndASecondSetChangesNothing)
{
    OneShotEvent event;
    event.set();
    event.set();
    int resumed = 0;
    auto late = waitFor(event, {}, &resumed);
    // Ready before any event is processed, so the wait never suspended.
    EXPECT_TRUE(late.isReady());
    EXPECT_TRUE(runToCompletion(std::move(late)));
}

TEST(OneShotEventTest, CancellationEndsTheWaitUnsetAndALaterSetWakesNothing)
{
    OneShotEvent event;
    CancellationSource source;
    int resumed = 0;
    auto waiting = waitFor(event, source.token(), &resumed);
    source.cancel();
    EXPECT_FALSE(runToCompletion(std::move(waiting)));
    EXPECT_EQ(resumed, 1);

    // The cancelled wait must be gone from the event, otherwise this set would resume a finished
    // coroutine.
    event.set();
    drainEvents();
    EXPECT_EQ(resumed, 1);

    // An already cancelled token does not wait at all.
    auto cancelled = waitFor(OneShotEvent{}, source.token(), &resumed);
    EXPECT_TRUE(cancelled.isReady());
    EXPECT_FALSE(runToCompletion(std::move(cancelled)));
}

TEST(OneShotEventTest, CopiesShareOneEvent)
{
    OneShotEvent setter;
    const OneShotEvent waiter = setter;
    EXPECT_EQ(setter, waiter);
    // Equality is about identity, not state: two fresh, unset events still differ.
    EXPECT_NE(setter, OneShotEvent{});
    int resumed = 0;
    auto waiting = waitFor(waiter, {}, &resumed);
    setter.set();
    EXPECT_TRUE(runToCompletion(std::move(waiting)));
}

} // namespace
