/*
 * Builds the text that decides whether a cached provider may be reused: id, kind signature and
 * token hash, so a change in one of them gives a different key. Hashing keeps the token itself out
 * of the key.
 */
#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"

#include "quillo/auth/CloudTokenCache.h"
#include "quillo/bridge/Sha256.h"

namespace quillo::inference::transcribe {

std::string ProviderCacheKeyBuilder::cacheKey(const AIProviderConfig &provider, const CloudTokenLookup &tokens)
{
    std::string key = "provider:";
    key += provider.id.toString();
    key += "|kind:";
    key += provider.kind.cacheSignature();
    key += "|apiKey:";
    std::optional<std::string> token;
    if (const auto tokenKey = provider.kind.cloudTokenKey())
        token = tokens.get(*tokenKey);
    // A kind without a token key, a missing token and an empty token all end in "|apiKey:empty".
    if (token && !token->empty())
        key += sha256Hex(*token); // hashed as cached, blanks included
    else
        key += "empty";
    return key;
}

std::string ProviderCacheKeyBuilder::cacheKey(const AIProviderConfig &provider)
{
    return cacheKey(provider, auth::CloudTokenCache::shared());
}

std::string ProviderCacheKeyBuilder::shortSHA256(std::string_view text, int prefixBytes)
{
    return quillo::shortSHA256(text, prefixBytes);
}

} // namespace quillo::inference::transcribe
