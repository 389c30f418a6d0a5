#pragma once
// A short-lived credential for one cloud provider, as the cloud backend
// issues it: the token text and when it stops being valid.
#include <cstdint>
#include <functional>
#include <map>
#include <string>

namespace quillo::auth {

struct ProviderToken {
    std::string token;
    std::int64_t expiresAt = 0; // whole seconds since 1970; unusable from that second on

    friend bool operator==(const ProviderToken &, const ProviderToken &) = default;
};

// Tokens by cloud-token key, as the backend provisions them.
using ProviderTokenMap = std::map<std::string, ProviderToken, std::less<>>;

} // namespace quillo::auth
