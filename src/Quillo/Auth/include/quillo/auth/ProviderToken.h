#pragma once
// A short-lived credential for one cloud provider, as the cloud backend
// issues it: the token text and when it stops being valid.
#include <cstdint>
#include <string>

namespace quillo::auth {

struct ProviderToken {
    std::string token;
    std::int64_t expiresAt = 0; // whole seconds since 1970; unusable from that second on

    friend bool operator==(const ProviderToken &, const ProviderToken &) = default;
};

} // namespace quillo::auth
