/*
 * Drives the token cache with a clock that moves only when a test advances it, so every expiry
 * check falls on a known instant. Each test fills the cache through setTokens with entries of
 * name, token text and expiry second. It then reads back through get, which filters by time, or
 * through tokens, which hands out the whole map. The last test runs both readers against a writer
 * on another thread.
 */
#include "quillo/auth/CloudTokenCache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quillo/async/ManualClock.h"

using namespace quillo;
using namespace quillo::auth;

namespace {

TEST(CloudTokenCacheTest, ExpiryIsAtTheWholeSecond)
{
    async::ManualClock clock{async::WallTime(std::chrono::seconds(1000))};
    CloudTokenCache cache(clock);
    // An entry is served only while its expiry second is greater than the clock's: at 1000, "now"
    // (1000) is already gone while "next" (1001) still has one second.
    cache.setTokens({{"now", {"a", 1000}}, {"next", {"b", 1001}}, {"past", {"c", 10}}});
    EXPECT_EQ(cache.get("now"), std::nullopt);
    EXPECT_EQ(cache.get("next"), "b");
    EXPECT_EQ(cache.get("past"), std::nullopt);
    EXPECT_EQ(cache.get("missing"), std::nullopt);
    clock.advance(std::chrono::milliseconds(999)); // 1000.999 s truncates to 1000
    EXPECT_EQ(cache.get("next"), "b");
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_EQ(cache.get("next"), std::nullopt);
    EXPECT_EQ(cache.tokens().size(), 3u); // expired entries are kept, only not served
}

TEST(CloudTokenCacheTest, AssignmentReplacesTheWholeMap)
{
    async::ManualClock clock{async::WallTime(std::chrono::seconds(1000))};
    CloudTokenCache cache(clock);
    cache.setTokens({{"dashscope", {"a", 5000}}, {"openai", {"b", 5000}}});
    cache.setTokens({{"openai", {"c", 5000}}});
    EXPECT_EQ(cache.get("dashscope"), std::nullopt); // gone although it had not expired
    EXPECT_EQ(cache.get("openai"), "c");
    cache.setTokens({});
    EXPECT_EQ(cache.get("openai"), std::nullopt);
}

TEST(CloudTokenCacheTest, TokenTextIsReturnedAsHeld)
{
    async::ManualClock clock{async::WallTime(std::chrono::seconds(1000))};
    CloudTokenCache cache(clock);
    cache.setTokens({{"k", {" padded \n", 5000}}});
    EXPECT_EQ(cache.get("k"), " padded \n");
}

TEST(CloudTokenCacheTest, ReadersOnOtherThreadsSeeWholeMaps)
{
    async::ManualClock clock{async::WallTime(std::chrono::seconds(1000))};
    CloudTokenCache cache(clock);
    cache.setTokens({{"a", {"1", 5000}}, {"b", {"1", 5000}}});
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                const auto map = cache.tokens();
                // Both lookups read one local copy, and every map written holds equal texts under
                // "a" and "b", so a difference can only come from a half-applied assignment.
                if (map.at("a").token != map.at("b").token)
                    ++torn;
                (void)cache.get("a");
            }
        });
    }
    for (int round = 0; round < 2000; ++round) {
        const auto text = std::to_string(round);
        cache.setTokens({{"a", {text, 5000}}, {"b", {text, 5000}}});
    }
    // Must come before the joins, since the readers loop until they see it.
    stop = true;
    for (auto &reader : readers)
        reader.join();
    EXPECT_EQ(torn, 0);
}

} // namespace
