/*
 * Checks the text key that cacheKey derives from a provider's configuration and the cloud token
 * cached for it. The fixture's token cache runs on a manual clock, so a test can store a token,
 * move time past its expiry and compare the key before and after. Many checks look only at the
 * ending, because the token part comes last. The final test covers the hash-prefix helper alone.
 */
#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"

#include <gtest/gtest.h>

#include "quillo/async/ManualClock.h"
#include "quillo/auth/CloudTokenCache.h"

using namespace quillo;
using namespace quillo::auth;
using namespace quillo::inference::transcribe;

namespace {

// Written in lower case here but expected in upper case, so the keys below also pin how the id is
// printed.
const Uuid kID = *Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
const Uuid kOtherID = *Uuid::parse("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

constexpr const char *kTok1Digest = "65dcf16ea3dfa49069628089eb4a75483070f5584b2a21ee64912b5f621f12da"; // SHA-256("tok-1")
constexpr const char *kTok2Digest = "b9d7f2826c798e990d30dd291fddb436a01327c293788ce57195e60c7efb82b2"; // SHA-256("tok-2")
constexpr const char *kBlanksDigest = "6c179f21e6f62b629055d8ab40f454ed02e48b68563913473b857d3638e23b28"; // SHA-256("  ")

class ProviderCacheKeyTest : public ::testing::Test {
protected:
    // Wall clock at 1000 s after 1970, so expiries are easy to read.
    async::ManualClock clock{async::WallTime(std::chrono::seconds(1000))};
    // Declared after the clock it is built on. Moving that clock is what makes tokens expire.
    CloudTokenCache tokens{clock};

    // setTokens replaces the whole map, so the current one is copied, changed and put back to keep
    // the other entries. The default expiry of 2000 is 1000 s after the clock's start.
    void setToken(const std::string &key, std::string token, std::int64_t expiresAt = 2000)
    {
        auto map = tokens.tokens();
        map[key] = ProviderToken{std::move(token), expiresAt};
        tokens.setTokens(std::move(map));
    }
    std::string key(const AIProviderConfig &provider) { return ProviderCacheKeyBuilder::cacheKey(provider, tokens); }
};

// The id is fixed, so two results differ only by model or name.
AIProviderConfig dashscope(std::string model = "paraformer", std::string name = "DashScope")
{
    return AIProviderConfig{kID, std::move(name), DashScopeRealtimeProviderConfig{std::move(model)}};
}

TEST_F(ProviderCacheKeyTest, BuiltinIgnoresTheTokenCache)
{
    // Live tokens are cached on purpose: the empty apiKey part then cannot be put down to an empty
    // cache.
    setToken("dashscope", "tok-1");
    setToken("openai", "tok-1");
    const AIProviderConfig builtin{kID, "Local", BuiltinProviderConfig{"qwen3-asr"}};
    EXPECT_EQ(key(builtin), "provider:0F8FAD5B-D9CB-469F-A165-70867728950E|kind:builtin|model:qwen3-asr|apiKey:empty");
}

TEST_F(ProviderCacheKeyTest, TokenDigestUntilExpiry)
{
    setToken("dashscope", "tok-1", 1010);
    EXPECT_EQ(key(dashscope()),
              std::string("provider:0F8FAD5B-D9CB-469F-A165-70867728950E|kind:dashscope_realtime|model:paraformer|apiKey:") + kTok1Digest);
    clock.advance(std::chrono::milliseconds(9999)); // 1009.999 s: still before the expiry second
    EXPECT_TRUE(key(dashscope()).ends_with(kTok1Digest));
    clock.advance(std::chrono::milliseconds(1)); // 1010 s: expired
    EXPECT_TRUE(key(dashscope()).ends_with("|apiKey:empty"));
}

TEST_F(ProviderCacheKeyTest, TokenRefreshChangesTheKeyOnlyWhenTheTokenChanges)
{
    setToken("dashscope", "tok-1");
    // Kept for comparison: the digest covers the token's text, and the expiry is no part of the
    // key.
    const auto first = key(dashscope());
    setToken("dashscope", "tok-1", 5000); // same token, later expiry
    EXPECT_EQ(key(dashscope()), first);
    setToken("dashscope", "tok-2");
    EXPECT_TRUE(key(dashscope()).ends_with(kTok2Digest));
    tokens.setTokens({}); // dropped
    EXPECT_TRUE(key(dashscope()).ends_with("|apiKey:empty"));
}

TEST_F(ProviderCacheKeyTest, EmptyTokenIsEmptyButBlanksAreHashed)
{
    setToken("dashscope", "");
    EXPECT_TRUE(key(dashscope()).ends_with("|apiKey:empty"));
    // Two blanks are neither trimmed nor treated as missing.
    setToken("dashscope", "  ");
    EXPECT_TRUE(key(dashscope()).ends_with(kBlanksDigest));
}

TEST_F(ProviderCacheKeyTest, TokenIsLookedUpUnderTheKindsKey)
{
    setToken("custom", "tok-1");
    // The config's third field names the cache entry to use, here "custom". The dashscope provider
    // looks under its own key, finds nothing and reads as empty.
    const AIProviderConfig chat{kID, "Chat", OpenAIChatProviderConfig{"https://x", "m", "custom"}};
    EXPECT_TRUE(key(chat).ends_with(kTok1Digest));
    EXPECT_TRUE(key(dashscope()).ends_with("|apiKey:empty"));
    EXPECT_EQ(key(chat).find("tok-1"), std::string::npos); // never the token itself
}

TEST_F(ProviderCacheKeyTest, WhatChangesTheKey)
{
    const auto base = key(dashscope());
    // The display name is left out of the key, so renaming a provider keeps it; the id and the
    // model are part of it.
    EXPECT_EQ(key(dashscope("paraformer", "Renamed")), base);
    EXPECT_NE(key(AIProviderConfig{kOtherID, "DashScope", DashScopeRealtimeProviderConfig{"paraformer"}}), base);
    EXPECT_NE(key(dashscope("paraformer-v2")), base);

    // Id, name and model stay the same, so only the URL or the flag can make these keys differ.
    const auto asr = [](std::string url, bool itn) {
        return AIProviderConfig{kID, "ASR", ChatCompletionASRProviderConfig{std::move(url), "m", itn}};
    };
    EXPECT_NE(key(asr("https://a", false)), key(asr("https://b", false)));
    EXPECT_NE(key(asr("https://a", false)), key(asr("https://a", true)));
    const auto chat = [](std::string tokenKey) {
        return AIProviderConfig{kID, "Chat", OpenAIChatProviderConfig{"https://x", "m", std::move(tokenKey)}};
    };
    // No token is cached in this test, so both would end in the same empty part; the difference
    // must come from the token key's name.
    EXPECT_NE(key(chat("a")), key(chat("b")));
}

TEST(ShortSHA256Test, PrefixesOfTheDigest)
{
    // The length counts digest bytes, each printed as two hex digits: 4 gives 8 characters.
    EXPECT_EQ(ProviderCacheKeyBuilder::shortSHA256("abc", 4), "ba7816bf");
    EXPECT_EQ(ProviderCacheKeyBuilder::shortSHA256("abc", 1), "ba");
    EXPECT_EQ(ProviderCacheKeyBuilder::shortSHA256("abc", 32), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // SHA-256 has 32 bytes, so asking for 40 gives the whole digest and no more.
    EXPECT_EQ(ProviderCacheKeyBuilder::shortSHA256("abc", 40), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(ProviderCacheKeyBuilder::shortSHA256("", 4), "e3b0c442");
    EXPECT_EQ(ProviderCacheKeyBuilder::shortSHA256("你好", 4), "670d9743"); // over the UTF-8 bytes
}

} // namespace
