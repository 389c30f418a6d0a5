/*
 * Hashes text with SHA-256 through OpenSSL and returns the first bytes as lowercase hex.
 */
#include "quillo/bridge/Sha256.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cassert>

namespace quillo {

std::string shortSHA256(std::string_view text, int prefixBytes)
{
    assert(prefixBytes >= 1);
    // Debug builds stop at the assertion; with NDEBUG this returns an empty string.
    if (prefixBytes < 1)
        return {};
    std::array<unsigned char, 32> digest{};
    unsigned int length = 0;
    const int ok = EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    // SHA-256 of an in-memory buffer cannot fail short of memory exhaustion.
    assert(ok == 1 && length == digest.size());
    (void)ok;
    static constexpr char kDigits[] = "0123456789abcdef";
    // Capped at the 32 digest bytes: 4 gives 8 characters, 40 gives 64.
    const auto count = std::min(static_cast<std::size_t>(prefixBytes), digest.size());
    std::string out;
    out.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // High half first: 0xAF becomes "af".
        out += kDigits[digest[i] >> 4];
        out += kDigits[digest[i] & 0x0F];
    }
    return out;
}

} // namespace quillo
