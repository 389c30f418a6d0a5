// The tensors' cache of freed buffers: what it hands out again, what it
// keeps and gives back at its limit, and the tensors and the memory budget
// going through the shared one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "quillo/asr/BufferCache.h"
#include "quillo/asr/Qwen3ASRSTT.h"
#include "quillo/asr/RuntimeTuning.h"
#include "quillo/asr/Tensor.h"

using namespace quillo::asr;

namespace {

constexpr std::size_t kBig = std::size_t{1} << 20;

// The shared cache's limit put back when a test ends.
struct SharedLimit {
    std::int64_t saved = BufferCache::shared().limit();
    ~SharedLimit() { BufferCache::shared().setLimit(saved); }
};

} // namespace

TEST(BufferCache, HandsAKeptBufferOutAgainOnlyForItsSize)
{
    BufferCache cache(64 * std::int64_t{kBig});
    void *a = cache.take(kBig);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 64, 0u);
    std::memset(a, 7, kBig); // the whole size is the caller's
    cache.give(a, kBig);
    EXPECT_EQ(cache.heldBytes(), static_cast<std::int64_t>(kBig));

    void *other = cache.take(2 * kBig); // another size: a new buffer, the kept one stays
    EXPECT_NE(other, a);
    EXPECT_EQ(cache.heldBytes(), static_cast<std::int64_t>(kBig));
    // Sizes within one page share buffers (what a layer's outputs of a few
    // more or fewer bytes need).
    void *again = cache.take(kBig - 100);
    EXPECT_EQ(again, a);
    EXPECT_EQ(cache.heldBytes(), 0);
    cache.give(again, kBig - 100);
    cache.give(other, 2 * kBig);
    EXPECT_EQ(cache.heldBytes(), static_cast<std::int64_t>(3 * kBig));

    // The most recently kept of a size first.
    void *b = cache.take(kBig);
    void *c = cache.take(kBig);
    cache.give(b, kBig);
    cache.give(c, kBig);
    EXPECT_EQ(cache.take(kBig), c);
    EXPECT_EQ(cache.take(kBig), b);
    cache.give(b, kBig);
    cache.give(c, kBig);
}

TEST(BufferCache, KeepsNoSmallBuffersAndNoMoreThanItsLimit)
{
    BufferCache cache(3 * std::int64_t{kBig});
    // Small buffers go straight back.
    void *small = cache.take(1000);
    ASSERT_NE(small, nullptr);
    cache.give(small, 1000);
    EXPECT_EQ(cache.heldBytes(), 0);
    // Larger than the limit: not kept.
    void *huge = cache.take(4 * kBig);
    cache.give(huge, 4 * kBig);
    EXPECT_EQ(cache.heldBytes(), 0);

    // At the limit, the buffer kept longest goes back first.
    std::vector<void *> taken;
    for (std::size_t i = 1; i <= 3; ++i)
        taken.push_back(cache.take(i * kBig)); // 1, 2 and 3 MiB
    cache.give(taken[0], kBig);
    cache.give(taken[1], 2 * kBig);
    EXPECT_EQ(cache.heldBytes(), static_cast<std::int64_t>(3 * kBig));
    cache.give(taken[2], 3 * kBig); // both earlier ones must go to make room
    EXPECT_EQ(cache.heldBytes(), static_cast<std::int64_t>(3 * kBig));
    EXPECT_EQ(cache.take(3 * kBig), taken[2]);
    cache.give(taken[2], 3 * kBig);

    // A lower limit gives back at once; clearing gives back everything.
    cache.setLimit(static_cast<std::int64_t>(kBig));
    EXPECT_EQ(cache.heldBytes(), 0);
    EXPECT_EQ(cache.limit(), static_cast<std::int64_t>(kBig));
    cache.give(cache.take(kBig), kBig);
    EXPECT_EQ(cache.heldBytes(), static_cast<std::int64_t>(kBig));
    cache.clear();
    EXPECT_EQ(cache.heldBytes(), 0);
    cache.setLimit(-5);
    EXPECT_EQ(cache.limit(), 0);
}

TEST(BufferCache, ThreadsTakingAndGivingAtOnceStayWithinTheLimit)
{
    BufferCache cache(8 * std::int64_t{kBig});
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&cache, t] {
            for (int i = 0; i < 500; ++i) {
                const std::size_t bytes = kBig * static_cast<std::size_t>(1 + (i + t) % 3);
                auto *p = static_cast<unsigned char *>(cache.take(bytes));
                p[0] = p[bytes - 1] = static_cast<unsigned char>(i);
                cache.give(p, bytes);
            }
        });
    for (auto &th : threads)
        th.join();
    EXPECT_GT(cache.heldBytes(), 0);
    EXPECT_LE(cache.heldBytes(), 8 * std::int64_t{kBig});
}

TEST(BufferCache, TensorsReuseTheSharedCacheAndTheBudgetAndFlushReachIt)
{
    const SharedLimit restore;
    BufferCache &shared = BufferCache::shared();
    shared.setLimit(std::int64_t{256} << 20);
    shared.clear();
    const void *first = nullptr;
    {
        Tensor t = zeros({512, 1024}, kFloat); // 2 MiB
        first = t.data_ptr<float>();
    }
    EXPECT_EQ(RuntimeTuning::captureMemorySnapshot().cacheBytes, 2 << 20);
    {
        // A new tensor of that size gets the same memory, its own values in it.
        Tensor t = full({1024, 512}, 3.0, kFloat);
        EXPECT_EQ(static_cast<const void *>(t.data_ptr<float>()), first);
        EXPECT_EQ(t.data_ptr<float>()[1024 * 512 - 1], 3.0f);
        EXPECT_EQ(shared.heldBytes(), 0);
    }

    // The budget sets the limit (192 MiB for a machine of 1 GiB).
    std::atomic<bool> reported{true};
    const RuntimeBudgetProfile profile = RuntimeTuning::applyBudgetPolicy(
        DeviceMemoryInfo{std::int64_t{768} << 20, std::int64_t{1} << 30}, {}, reported);
    EXPECT_EQ(profile.cacheLimitBytes, std::int64_t{192} << 20);
    EXPECT_EQ(shared.limit(), profile.cacheLimitBytes);
    EXPECT_EQ(shared.heldBytes(), 2 << 20);
    Qwen3ASRSTT::flushMemoryPool();
    EXPECT_EQ(shared.heldBytes(), 0);
    EXPECT_EQ(RuntimeTuning::captureMemorySnapshot().cacheBytes, 0);
}
