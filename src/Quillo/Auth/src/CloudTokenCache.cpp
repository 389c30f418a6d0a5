/*
 * Holds one token map behind a mutex, so reads and whole-map replacement can overlap across
 * threads. get() checks expiry on each read, since an expired entry stays in the map until
 * setTokens() replaces it. tokens() copies the map out unfiltered.
 */
#include "quillo/auth/CloudTokenCache.h"

#include <chrono>

namespace quillo::auth {

CloudTokenCache::CloudTokenCache(const async::Clock &clock) : m_clock(clock) {}

CloudTokenCache &CloudTokenCache::shared()
{
    static CloudTokenCache cache(async::SystemClock::shared());
    return cache;
}

std::optional<std::string> CloudTokenCache::get(std::string_view key) const
{
    std::lock_guard lock(m_lock);
    const auto it = m_tokens.find(key);
    if (it == m_tokens.end())
        return std::nullopt;
    // duration_cast truncates toward zero: the whole second now.
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(m_clock.wallNow().time_since_epoch()).count();
    // The expiry second itself is already too late: with expiresAt 1000, 999 passes and 1000
    // fails.
    if (now < it->second.expiresAt)
        return it->second.token;
    return std::nullopt;
}

void CloudTokenCache::setTokens(TokenMap tokens)
{
    TokenMap previous;
    {
        std::lock_guard lock(m_lock);
        previous.swap(m_tokens);
        m_tokens = std::move(tokens);
    }
    // `previous` (old token texts) is destroyed outside the lock.
}

CloudTokenCache::TokenMap CloudTokenCache::tokens() const
{
    std::lock_guard lock(m_lock);
    return m_tokens;
}

} // namespace quillo::auth
