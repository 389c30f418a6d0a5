#include "quillo/async/AsyncChannel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"

using namespace quillo::async;
using namespace std::chrono_literals;

namespace {

struct Drained {
    std::vector<int> values;
    std::optional<std::string> error;
};

QCoro::Task<Drained> drain(ChannelReceiver<int, std::string> receiver, CancellationToken token = {})
{
    Drained out;
    for (;;) {
        auto item = co_await receiver.next(token);
        if (item.hasValue()) {
            out.values.push_back(*item);
            continue;
        }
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
    channel.onTermination([&](Termination t) { terminations.push_back(t); });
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
    channel.finish(std::string("boom"));
    const auto drained = runToCompletion(drain(std::move(receiver)));
    EXPECT_EQ(drained.values, std::vector<int>{7});
    EXPECT_EQ(drained.error, "boom");
}

TEST(AsyncChannelTest, SendAfterFinishIsANoOp)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    channel.finish();
    EXPECT_EQ(channel.send(1), SendResult::Terminated);
    EXPECT_TRUE(channel.isTerminated());
    EXPECT_TRUE(runToCompletion(drain(std::move(receiver))).values.empty());
}

TEST(AsyncChannelTest, NewestPolicyKeepsTheLatestValues)
{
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
    int sent = 0;
    while (!token.isCancelled()) {
        channel.send(sent++);
        if (co_await sleepFor(10ms, token, clock) == SleepOutcome::Cancelled)
            break;
    }
    channel.finish(std::string("cancelled"));
    co_return sent;
}

TEST(AsyncChannelTest, DroppedConsumerCancelsTheProducer)
{
    ManualClock clock;
    CancellationSource producerTask;
    std::vector<Termination> terminations;
    auto [channel, receiver] = makeChannel<int, std::string>();
    channel.onTermination([&](Termination t) {
        terminations.push_back(t);
        producerTask.cancel();
    });
    auto running = producer(channel, producerTask.token(), clock);
    clock.advance(25ms);
    drainEvents();
    EXPECT_FALSE(running.isReady());

    { auto dropped = std::move(receiver); } // the consumer goes away

    EXPECT_EQ(terminations, std::vector<Termination>{Termination::Cancelled});
    EXPECT_TRUE(producerTask.isCancelled());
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
    EXPECT_FALSE(draining.isReady());
    consumer.cancel();
    const auto drained = runToCompletion(std::move(draining));
    EXPECT_TRUE(drained.values.empty());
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
        producers.emplace_back([channel = channel, t] {
            for (int i = 0; i < 250; ++i)
                channel.send(t * 1000 + i);
        });
    }
    for (auto &p : producers)
        p.join();
    channel.finish();
    const auto drained = runToCompletion(std::move(draining));
    ASSERT_EQ(drained.values.size(), 1000u);
    // Each producer's own values stay in order.
    std::vector<int> last(4, -1);
    for (int v : drained.values) {
        EXPECT_GT(v % 1000, last[v / 1000]);
        last[v / 1000] = v % 1000;
    }
}

TEST(AsyncChannelTest, HandlerSetAfterTheEndRunsAtOnce)
{
    auto [channel, receiver] = makeChannel<int, std::string>();
    receiver.cancel();
    std::optional<Termination> termination;
    channel.onTermination([&](Termination t) { termination = t; });
    EXPECT_EQ(termination, Termination::Cancelled);
}

} // namespace
