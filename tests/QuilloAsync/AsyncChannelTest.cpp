/*
 * Checks a channel that carries values from producers to one reader, which either pulls them with
 * next() or has a relay push them to callbacks. The stream ends once, by finish with or without an
 * error or by cancellation from the reading side, and values queued before a finish arrive ahead
 * of it. The termination handler gets the reason, and through it a reader that goes away can stop
 * its producer. Further tests send from other threads and show that relays deliver without the
 * event loop.
 */
#include "quillo/async/AsyncChannel.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

// error stays empty after a plain finish and also after a cancellation, so telling those two apart
// takes the termination handler.
struct Drained {
    std::vector<int> values;
    std::optional<std::string> error;
};

// The receiver is taken by value, so the coroutine frame owns it for as long as the loop may wait,
// and the caller's own is moved from.
QCoro::Task<Drained> drain(ChannelReceiver<int, std::string> receiver, CancellationToken token = {})
{
    Drained out;
    for (;;) {
        auto item = co_await receiver.next(token);
        if (item.hasValue()) {
            out.values.push_back(*item);
            continue;
        }
        // An item without a value is the last one: either an error, which is kept, or the plain
        // end. Both leave the loop.
        if (item.isError())
            out.error = item.error();
        break;
    }
    co_return out;
}

TEST(AsyncChannelTest, DeliversValuesThenEndsAndTerminatesOnce)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    std::vector<Termination> terminations;
    // Collects every call in a list instead of keeping the last one, so that a second call would
    // show up.
    channel.onTermination([&](Termination t) { terminations.push_back(t); });
    // Nobody is reading yet, so the three values wait in the queue, and finish must not discard
    // them.
    EXPECT_EQ(channel.send(1), SendResult::Enqueued);
    channel.send(2);
    channel.send(3);
    channel.finish();
    channel.finish(); // a second finish is a no-op
    const auto drained = runToCompletion(drain(std::move(receiver)));
    EXPECT_EQ(drained.values, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(drained.error);
    EXPECT_EQ(terminations, std::vector<Termination>{Termination::Finished});
}

TEST(AsyncChannelTest, ErrorComesAfterQueuedValues)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    channel.send(7);
    // The error closes the stream for new values but waits behind the 7 already queued.
    channel.finish(std::string("boom"));
    const auto drained = runToCompletion(drain(std::move(receiver)));
    EXPECT_EQ(drained.values, std::vector<int>{7});
    EXPECT_EQ(drained.error, "boom");
}

TEST(AsyncChannelTest, SendAfterFinishIsANoOp)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    channel.finish();
    // The result tells the producer that its value was refused, and the drain below confirms that
    // it did not get in.
    EXPECT_EQ(channel.send(1), SendResult::Terminated);
    EXPECT_TRUE(channel.isTerminated());
    EXPECT_TRUE(runToCompletion(drain(std::move(receiver))).values.empty());
}

TEST(AsyncChannelTest, NewestPolicyKeepsTheLatestValues)
{
    // With room for two, sending 3 pushes out 1 and leaves 2, 3; sending 4 then pushes out 2 and
    // leaves 3, 4. The producer is not held up and learns of the loss only from the result of
    // send.
    auto [channel, receiver] = makeChannel<int, std::string>(Buffering::newest(2));
    channel.send(1);
    channel.send(2);
    EXPECT_EQ(channel.send(3), SendResult::DroppedOldest);
    channel.send(4);
    channel.finish();
    EXPECT_EQ(runToCompletion(drain(std::move(receiver))).values, (std::vector<int>{3, 4}));
}

// A producer in a task of its own, as recognisers use: it sends every 10 ms
// until its token is cancelled.
QCoro::Task<int> producer(AsyncChannel<int, std::string> channel, CancellationToken token, Clock &clock)
{
    // Serves both as the next value and as the count returned. The channel and token are held by
    // value, but the clock is a reference and must outlive the coroutine.
    int sent = 0;
    while (!token.isCancelled()) {
        channel.send(sent++);
        // A cancelled token ends the sleep early, so the producer does not need the clock to move
        // on before it can stop.
        if (co_await sleepFor(10ms, token, clock) == SleepOutcome::Cancelled)
            break;
    }
    channel.finish(std::string("cancelled"));
    co_return sent;
}

TEST(AsyncChannelTest, DroppedConsumerCancelsTheProducer)
{
    // Declared before running, so that the clock is destroyed after the producer that refers to
    // it.
    ManualClock clock;
    CancellationSource producerTask;
    std::vector<Termination> terminations;
    auto [channel, receiver] = makeChannel<int, std::string>();
    // This handler is the whole link from reader to producer: the end of the stream cancels the
    // token the producer sleeps on.
    channel.onTermination([&](Termination t) {
        terminations.push_back(t);
        producerTask.cancel();
    });
    auto running = producer(channel, producerTask.token(), clock);
    // Values go out at 0, 10 and 20 ms, and the next would be due at 30. That makes three, the
    // count expected from the producer at the end.
    clock.advance(25ms);
    drainEvents();
    EXPECT_FALSE(running.isReady());

    { auto dropped = std::move(receiver); } // the consumer goes away

    // Checked without draining events first, so the handler has to run while the receiver is being
    // destroyed.
    EXPECT_EQ(terminations, std::vector<Termination>{Termination::Cancelled});
    EXPECT_TRUE(producerTask.isCancelled());
    // The clock is not advanced again; the producer completes only because the cancellation ended
    // its sleep.
    EXPECT_EQ(runToCompletion(std::move(running)), 3);
    // The producer's own finish after cancellation does not run the handler again.
    EXPECT_EQ(terminations.size(), 1u);
}

TEST(AsyncChannelTest, CancelledConsumerTokenEndsTheStreamAsCancelled)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    std::optional<Termination> termination;
    channel.onTermination([&](Termination t) { termination = t; });
    CancellationSource consumer;
    auto draining = drain(std::move(receiver), consumer.token());
    drainEvents();
    // With no value and no end, the reader is waiting inside next(), which is where the
    // cancellation has to reach it.
    EXPECT_FALSE(draining.isReady());
    consumer.cancel();
    const auto drained = runToCompletion(std::move(draining));
    EXPECT_TRUE(drained.values.empty());
    // To the reader a cancellation looks like a normal end; only the handler learns that it was
    // one.
    EXPECT_FALSE(drained.error);
    EXPECT_EQ(termination, Termination::Cancelled);
    EXPECT_EQ(channel.send(1), SendResult::Terminated);
}

TEST(AsyncChannelTest, ProducersOnOtherThreadsWakeTheConsumer)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    auto draining = drain(std::move(receiver));
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t) {
        // Each thread holds its own copy of the channel. The value encodes its origin: thread 2
        // sends 2006 for i = 6, so dividing by 1000 gives the thread and the remainder its
        // counter.
        producers.emplace_back([channel = channel, t] {
            for (int i = 0; i < 250; ++i)
                channel.send(t * 1000 + i);
        });
    }
    // All producers must be done before finish, as a value sent after it would be refused and the
    // total would fall short of 1000.
    for (auto &p : producers)
        p.join();
    channel.finish();
    const auto drained = runToCompletion(std::move(draining));
    ASSERT_EQ(drained.values.size(), 1000u);
    // Each producer's own values stay in order.
    std::vector<int> last(4, -1);
    // The threads may interleave in any way, so only the counter within one thread has to rise.
    // Starting at -1 lets the first counter, 0, pass.
    for (int v : drained.values) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(AsyncChannelTest, HandlerSetAfterTheEndRunsAtOnce)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    // Ends the stream before any handler exists, so the reason has to be remembered for one that
    // is set later.
    receiver.cancel();
    std::optional<Termination> termination;
    channel.onTermination([&](Termination t) { termination = t; });
    EXPECT_EQ(termination, Termination::Cancelled);
}

} // namespace

namespace relaying {

// ends counts the calls of the end callback, as error alone could not show a missed or a repeated
// one.
struct Relayed {
    std::vector<int> values;
    int ends = 0;
    std::optional<std::string> error;
};

struct RelayCase {
    const char *name;
    std::vector<int> before; // sent before the relay starts
    bool endBefore;          // the stream ended before the relay started
    std::vector<int> after;  // sent while it relays
    std::optional<std::string> error;
    std::vector<int> expected;
};

class AsyncChannelRelayTest : public ::testing::TestWithParam<RelayCase> {};

TEST_P(AsyncChannelRelayTest, HandsOverQueuedThenLiveValuesThenTheEndOnce)
{
    const auto &c = GetParam();
    auto [channel, receiver] = makeChannel<int, std::string>();
    std::vector<Termination> terminations;
    channel.onTermination([&](Termination t) { terminations.push_back(t); });
    for (int v : c.before)
        channel.send(v);
    // Used either before or after the relay starts, so both orders go through the same choice
    // between a plain end and an error.
    auto end = [&] { c.error ? channel.finish(*c.error) : channel.finish(); };
    if (c.endBefore)
        end();
    Relayed out;
    // The callbacks write to out by reference, so out is declared first and outlives the relay.
    auto relay = receiver.relay([&](int v) { out.values.push_back(v); },
                                [&](std::optional<std::string> e) {
                                    ++out.ends;
                                    out.error = std::move(e);
                                });
    // The relay has taken over the stream, so the receiver can no longer be used for reading.
    EXPECT_FALSE(receiver.isValid());
    for (int v : c.after)
        channel.send(v);
    if (!c.endBefore)
        end();
    channel.send(99); // after the end: never relayed
    // No events are drained before these checks, so values and end must already have been handed
    // over within the calls to relay, send and finish.
    EXPECT_EQ(out.values, c.expected);
    EXPECT_EQ(out.ends, 1);
    EXPECT_EQ(out.error, c.error);
    // An end with an error counts as Finished too; Cancelled is kept for the reading side giving
    // up.
    EXPECT_EQ(terminations, std::vector<Termination>{Termination::Finished});
}

// In the first row 1 and 2 are queued and 3 is sent live, and the result must be 1, 2, 3. The rows
// that end early have nothing sent while relaying, so their values and end can only come from what
// the channel had stored.
INSTANTIATE_TEST_SUITE_P(
    Cases, AsyncChannelRelayTest,
    ::testing::Values(RelayCase{"queued_values_come_first", {1, 2}, false, {3}, std::nullopt, {1, 2, 3}},
                      RelayCase{"live_values_only", {}, false, {4, 5}, std::nullopt, {4, 5}},
                      RelayCase{"ended_before_the_relay_still_delivers_all", {1}, true, {}, std::nullopt, {1}},
                      RelayCase{"error_follows_the_values", {1}, false, {2}, std::string("boom"), {1, 2}},
                      RelayCase{"error_before_the_relay_is_delivered", {}, true, {}, std::string("lost"), {}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AsyncChannelRelayStop, StoppingEndsTheStreamAsCancelledAndCallsNothingMore)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    std::vector<Termination> terminations;
    channel.onTermination([&](Termination t) { terminations.push_back(t); });
    Relayed out;
    auto relay = receiver.relay([&](int v) { out.values.push_back(v); }, [&](std::optional<std::string>) { ++out.ends; });
    channel.send(1);
    // Stopping counts as the reader leaving: later sends are refused, the end callback is not
    // called even after finish, and the handler sees Cancelled.
    relay.stop();
    EXPECT_EQ(channel.send(2), SendResult::Terminated);
    channel.finish();
    EXPECT_EQ(out.values, std::vector<int>{1});
    EXPECT_EQ(out.ends, 0);
    EXPECT_EQ(terminations, std::vector<Termination>{Termination::Cancelled});
}

TEST(AsyncChannelRelayStop, ACallbackMayStopItsOwnRelay)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    std::vector<int> values;
    // Declared before it is assigned so that the callback can name it. The channel is empty when
    // relay() is called, so the callback first runs in send(1), when the assignment is done.
    ChannelReceiver<int, std::string>::Relay relay;
    relay = receiver.relay(
        [&](int v) {
            values.push_back(v);
            relay.stop();
        },
        [](std::optional<std::string>) {});
    channel.send(1);
    channel.send(2);
    EXPECT_EQ(values, std::vector<int>{1});
    EXPECT_TRUE(channel.isTerminated());
}

// A relay chain carries values from a producer thread to a reader on another
// thread while the main thread is busy: no hop waits for the main loop.
TEST(AsyncChannelRelayThreads, ValuesCrossARelayChainWhileTheMainThreadIsBlocked)
{
    auto [source, first] = makeChannel<int, std::string>();
    auto [middle, second] = makeChannel<int, std::string>();
    // Joins the two channels: a value sent to source passes through middle and arrives at tail.
    auto relay = first.relay([middle = middle](int v) { middle.send(v); },
                             [middle = middle](std::optional<std::string>) { middle.finish(); });
    constexpr int kCount = 20;
    // Guards received, mainBusy and allWhileBusy, which the producer thread and the main thread
    // both touch.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> received;
    bool mainBusy = false;
    bool allWhileBusy = false;
    auto tail = second.relay(
        [&](int v) {
            std::lock_guard lock(mutex);
            received.push_back(v);
            // Records whether the main thread was still blocked at the moment the last value came
            // in. A later check could not tell, because mainBusy is cleared again.
            if (static_cast<int>(received.size()) == kCount)
                allWhileBusy = mainBusy;
            changed.notify_all();
        },
        [](std::optional<std::string>) {});

    // The main thread blocks inside a posted callback until the producer
    // thread has seen every value arrive, or a generous bound passes.
    bool ran = false;
    postToMainThread([&] {
            // Locked before the producer starts, so no value can be recorded until mainBusy is
            // true and the wait below has released the mutex.
            std::unique_lock lock(mutex);
            mainBusy = true;
            std::thread producer([source = source] {
                for (int i = 0; i < kCount; ++i)
                    source.send(i);
            });
            // Waiting releases the mutex, which lets the tail callback in. The condition covers
            // spurious wakeups, and the time limit makes a stuck chain fail the test instead of
            // hanging it.
            changed.wait_for(lock, 30s, [&] { return static_cast<int>(received.size()) == kCount; });
            mainBusy = false;
            // Unlocked before the join: after a timeout the producer may still need this mutex,
            // and joining while holding it would block both threads forever.
            lock.unlock();
            producer.join();
            ran = true;
    });
    drainEvents();
    ASSERT_TRUE(ran);
    std::lock_guard lock(mutex);
    EXPECT_EQ(static_cast<int>(received.size()), kCount);
    // The count alone is not enough, since values arriving after a timeout would still add up to
    // 20; this flag would then be false.
    EXPECT_TRUE(allWhileBusy);
}

} // namespace relaying
