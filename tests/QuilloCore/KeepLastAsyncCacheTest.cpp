/*
 * Checks when a cache that holds one value starts, joins, keeps and drops its loads. The loader's
 * calls stay suspended until the test ends them, so a test can have several gets in flight and
 * choose the order in which their loads finish. Loads records the calls in start order and end()
 * finishes one by index, while startGet() runs a get whose result lands in a shared slot. Both
 * drain the event queue before they return, so the checks that follow see a settled state.
 */
#include "quillo/core/KeepLastAsyncCache.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::core;

namespace {

enum class LoadError { Broken };
using Cache = KeepLastAsyncCache<std::string, LoadError>;
using Outcome = Result<std::string, LoadError>;

// One loader call, held until the test ends it.
struct PendingLoad {
    std::string key;
    // The token the cache gave to this load. It is only recorded: the held load does not react to
    // a cancel, so the tests can see that one was requested.
    async::CancellationToken token;
    // Empty while the load runs. It must be set before the waiter is resumed, since heldLoad
    // dereferences it straight away.
    std::optional<Outcome> outcome;
    // Null until the load suspends, and null again once end() has taken it.
    std::coroutine_handle<> waiter;
};

// A plain pointer: the coroutine's parameter keeps the value alive, and this
// compiler destroys an aggregate temporary of a co_await twice.
struct WaitFor {
    PendingLoad *load;
    // If the outcome is already there, the coroutine goes on without suspending, and no handle is
    // left for anyone to resume.
    bool await_ready() const { return load->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> handle) { load->waiter = handle; }
    void await_resume() const {}
};

QCoro::Task<Outcome> heldLoad(std::shared_ptr<PendingLoad> load)
{
    co_await WaitFor{load.get()};
    co_return *load->outcome;
}

// The loader captures the address of this object, so it must stay in place and outlive the cache's
// use of the loader. The tests declare it before the cache for that reason.
struct Loads {
    std::vector<std::shared_ptr<PendingLoad>> started;

    Cache::Loader loader()
    {
        return [this](std::string key, async::CancellationToken token) {
            auto load = std::make_shared<PendingLoad>();
            load->key = std::move(key);
            load->token = token;
            // The position in this list is the index that end() takes, and the size tells how many
            // loads the cache has really started.
            started.push_back(load);
            return heldLoad(load);
        };
    }

    void end(std::size_t index, Outcome outcome)
    {
        auto load = started.at(index);
        load->outcome = std::move(outcome);
        // The handle is taken out before it is resumed, so a second end() for the same load finds
        // null instead of resuming a coroutine that has moved on.
        if (auto handle = std::exchange(load->waiter, {}))
            handle.resume();
        async::drainEvents();
    }
};

// A running get(): its result lands in `result`.
struct Call {
    // Shared with the coroutine, so a Call can be returned and moved while the get writes to the
    // same slot. An empty optional means that the get has not ended; the tests therefore
    // dereference twice to reach the outcome.
    std::shared_ptr<std::optional<Outcome>> result = std::make_shared<std::optional<Outcome>>();
    QCoro::Task<> task;
};

// The cache is held by reference across the suspension and must outlive the get. The key is taken
// by value, as the caller's string may be gone by then.
QCoro::Task<> runGet(Cache &cache, std::string key, std::shared_ptr<std::optional<Outcome>> out)
{
    auto value = co_await cache.get(std::move(key));
    *out = std::move(value);
}

// Comes back with the result filled in for a held value, or still empty while the load is
// suspended.
Call startGet(Cache &cache, const std::string &key)
{
    Call call;
    call.task = runGet(cache, key, call.result);
    async::drainEvents();
    return call;
}

} // namespace

// Both gets are made before the load ends, so the second has to join the first. A value that is
// still loading does not count as cached.
TEST(KeepLastAsyncCache, ConcurrentGetsOfOneKeyShareOneLoad)
{
    Loads loads;
    Cache cache(loads.loader());
    auto first = startGet(cache, "A");
    auto second = startGet(cache, "A");
    ASSERT_EQ(loads.started.size(), 1u);
    EXPECT_FALSE(cache.isCached("A"));

    loads.end(0, std::string("model A"));
    ASSERT_TRUE(first.result->has_value());
    ASSERT_TRUE(second.result->has_value());
    EXPECT_EQ(**first.result, Outcome("model A"));
    EXPECT_EQ(**second.result, Outcome("model A"));
    EXPECT_TRUE(cache.isCached("A"));
    EXPECT_FALSE(cache.isLoading("A"));

    auto third = startGet(cache, "A");
    EXPECT_EQ(loads.started.size(), 1u) << "a held value needs no load";
    EXPECT_EQ(**third.result, Outcome("model A"));
}

// held() gives nullopt before the load, during it, for another key and after evict(). The count of
// 1 at the end shows that none of these questions started a load.
TEST(KeepLastAsyncCache, HeldGivesTheValueOfItsKeyOnlyOnceLoadedAndLoadsNothing)
{
    Loads loads;
    Cache cache(loads.loader());
    EXPECT_FALSE(cache.held("A"));
    auto first = startGet(cache, "A");
    EXPECT_FALSE(cache.held("A")) << "still loading";
    loads.end(0, std::string("model A"));
    EXPECT_EQ(cache.held("A"), std::optional<std::string>("model A"));
    EXPECT_FALSE(cache.held("B"));
    cache.evict();
    EXPECT_FALSE(cache.held("A"));
    EXPECT_EQ(loads.started.size(), 1u);
}

// Guards against handing out the value by moving it from the cache: the first hit would still
// pass, and a later one would fail.
TEST(KeepLastAsyncCache, EveryHitReturnsTheHeldValueAndKeepsIt)
{
    Loads loads;
    Cache cache(loads.loader());
    auto first = startGet(cache, "A");
    loads.end(0, std::string("model A"));
    for (int hit = 0; hit < 3; ++hit) {
        auto again = startGet(cache, "A");
        ASSERT_TRUE(again.result->has_value());
        EXPECT_EQ(**again.result, Outcome("model A")) << "hit " << hit;
    }
    EXPECT_EQ(loads.started.size(), 1u);
}

// B was asked for last, so B is the key to keep. A's load ends first and reaches its own caller,
// yet must not take the place reserved for B.
TEST(KeepLastAsyncCache, OlderKeyFinishingLateIsReturnedButNotCached)
{
    Loads loads;
    Cache cache(loads.loader());
    auto a = startGet(cache, "A");
    auto b = startGet(cache, "B");
    ASSERT_EQ(loads.started.size(), 2u);

    loads.end(0, std::string("model A"));
    EXPECT_EQ(**a.result, Outcome("model A"));
    EXPECT_FALSE(cache.isCached("A"));

    loads.end(1, std::string("model B"));
    EXPECT_EQ(**b.result, Outcome("model B"));
    EXPECT_TRUE(cache.isCached("B"));
}

// The old value goes when another key is requested, not when that key's load succeeds. B's load
// then fails, and the cache holds nothing instead of falling back to A.
TEST(KeepLastAsyncCache, AskingForAnotherKeyDropsTheHeldValueBeforeLoading)
{
    Loads loads;
    Cache cache(loads.loader());
    auto a = startGet(cache, "A");
    loads.end(0, std::string("model A"));
    ASSERT_TRUE(cache.isCached("A"));

    auto b = startGet(cache, "B");
    EXPECT_FALSE(cache.isCached("A")) << "dropped before B's load ends";
    loads.end(1, fail(LoadError::Broken));
    EXPECT_EQ(**b.result, Outcome(fail(LoadError::Broken)));
    EXPECT_FALSE(cache.isCached("A"));
    EXPECT_FALSE(cache.isCached("B"));
}

// One failure ends both joined gets. It is not remembered, so the next get starts load number 1
// and can succeed.
TEST(KeepLastAsyncCache, FailedLoadReachesEveryWaiterAndIsRetriedByTheNextGet)
{
    Loads loads;
    Cache cache(loads.loader());
    auto first = startGet(cache, "A");
    auto second = startGet(cache, "A");
    loads.end(0, fail(LoadError::Broken));
    EXPECT_EQ(**first.result, Outcome(fail(LoadError::Broken)));
    EXPECT_EQ(**second.result, Outcome(fail(LoadError::Broken)));
    EXPECT_FALSE(cache.isLoading("A"));
    EXPECT_FALSE(cache.isCached("A"));

    auto retry = startGet(cache, "A");
    ASSERT_EQ(loads.started.size(), 2u);
    loads.end(1, std::string("model A"));
    EXPECT_EQ(**retry.result, Outcome("model A"));
    EXPECT_TRUE(cache.isCached("A"));
}

TEST(KeepLastAsyncCache, EvictCancelsRunningLoadsAndForgetsTheValue)
{
    Loads loads;
    Cache cache(loads.loader());
    auto held = startGet(cache, "A");
    loads.end(0, std::string("model A"));
    auto loading = startGet(cache, "B");

    cache.evict();
    EXPECT_FALSE(cache.isCached("A"));
    EXPECT_FALSE(cache.isCached("B"));
    EXPECT_TRUE(loads.started[1]->token.isCancelled());
    // An evicted load stops counting as loading at once, although its coroutine is still
    // suspended. A later get therefore does not join it.
    EXPECT_FALSE(cache.isLoading("B"));

    // The cancelled load still ends for its caller, but is not held.
    loads.end(1, std::string("model B"));
    EXPECT_EQ(**loading.result, Outcome("model B"));
    EXPECT_FALSE(cache.isCached("B"));

    auto again = startGet(cache, "B");
    EXPECT_EQ(loads.started.size(), 3u) << "a get after evict() starts a new load";
}

// Both loads have the key A, so the key alone cannot tell them apart. When load 0 ends after
// evict(), it must not clear the entry that belongs to load 1.
TEST(KeepLastAsyncCache, StaleLoadEndingLeavesTheNewerLoadOfTheSameKeyAlone)
{
    Loads loads;
    Cache cache(loads.loader());
    auto old = startGet(cache, "A");
    cache.evict();
    auto fresh = startGet(cache, "A");
    ASSERT_EQ(loads.started.size(), 2u);

    // The evicted load ends first; the newer one must stay joinable, or a
    // third get would start a third load and two models would be in memory.
    loads.end(0, std::string("old model A"));
    EXPECT_EQ(**old.result, Outcome("old model A"));
    EXPECT_TRUE(cache.isLoading("A"));
    EXPECT_FALSE(cache.isCached("A")) << "the stale value is not held beside the loading one";

    auto joiner = startGet(cache, "A");
    EXPECT_EQ(loads.started.size(), 2u) << "the newer load is joined, not duplicated";

    loads.end(1, std::string("new model A"));
    EXPECT_EQ(**fresh.result, Outcome("new model A"));
    EXPECT_EQ(**joiner.result, Outcome("new model A"));
    EXPECT_TRUE(cache.isCached("A"));
    EXPECT_FALSE(cache.isLoading("A"));
}
