#include "quillo/inference/transcribe/ProviderCacheKeyBuilder.h"

#include <openssl/evp.h>

#include <QtGlobal>

#include <algorithm>
#include <array>
#include <cstdint>

#include "quillo/auth/CloudTokenCache.h"

namespace quillo::inference::transcribe {
namespace {

using Digest = std::array<unsigned char, 32>;

Digest sha256(std::string_view bytes)
{
    Digest digest{};
    unsigned int length = 0;
    const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // SHA-256 of an in-memory buffer cannot fail short of memory exhaustion.
    Q_ASSERT(ok == 1 && length == digest.size());
    Q_UNUSED(ok);
    return digest;
}

std::string lowerHex(const Digest &digest, std::size_t count)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 0x0F];
    }
    return out;
}

} // namespace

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
    if (token && !token->empty())
        key += lowerHex(sha256(*token), Digest{}.size()); // hashed as cached, blanks included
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
    Q_ASSERT(prefixBytes >= 1);
    if (prefixBytes < 1)
        return {};
    const auto digest = sha256(text);
    return lowerHex(digest, std::min(static_cast<std::size_t>(prefixBytes), digest.size()));
}

} // namespace quillo::inference::transcribe
