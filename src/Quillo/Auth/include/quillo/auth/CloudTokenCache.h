#pragma once
// The process's cloud provider tokens by cloud-token key, as last provisioned.
// Every consumer of a cloud credential reads it; the cloud-token store is its
// one writer. A lock of its own guards the map, so any thread may read it. It
// is never persisted, and expired entries stay until the next assignment (they
// are simply not served).
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/auth/ProviderToken.h"
#include "quillo/bridge/CloudTokenLookup.h"

namespace quillo::auth {

class CloudTokenCache final : public CloudTokenLookup {
public:
    using TokenMap = ProviderTokenMap;

    // `clock` tells the time for the expiry test; it must outlive the cache.
    explicit CloudTokenCache(const async::Clock &clock);

    // The one cache of the process, on the system clock, made on first use.
    static CloudTokenCache &shared();

    // The token text while the current whole second (since 1970) is before the
    // token's expiresAt; otherwise, or for an unknown key, nothing.
    std::optional<std::string> get(std::string_view key) const override;

    // Replaces the whole map at once (nothing is merged); an empty map drops
    // every token.
    void setTokens(TokenMap tokens);
    TokenMap tokens() const;

private:
    const async::Clock &m_clock;
    mutable std::mutex m_lock;
    TokenMap m_tokens;
};

} // namespace quillo::auth
