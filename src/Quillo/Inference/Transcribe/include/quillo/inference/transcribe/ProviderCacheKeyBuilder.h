#pragma once
// The key under which a built recogniser may be reused: it changes exactly
// when the provider's identity, a setting its signature covers, or its cloud
// token changes. The token itself never appears in it, only its SHA-256.
// Pure apart from the token lookup; any thread.
#include <string>
#include <string_view>

#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"

namespace quillo::inference::transcribe {

struct ProviderCacheKeyBuilder {
    // "provider:<UPPER-CASE UUID>|kind:<signature>|apiKey:<sha256 hex|empty>".
    // The name is not part of it; a kind without a token key, a missing or
    // expired token and an empty token all give "empty".
    static std::string cacheKey(const AIProviderConfig &provider, const CloudTokenLookup &tokens);
    // The same over the process-wide token cache.
    static std::string cacheKey(const AIProviderConfig &provider);

    // Lower-case hex of the first `prefixBytes` bytes of the SHA-256 of the
    // text's UTF-8 bytes (all 32 when more are asked). `prefixBytes` must be
    // at least 1; a smaller count gives the empty text.
    static std::string shortSHA256(std::string_view text, int prefixBytes);
};

} // namespace quillo::inference::transcribe
