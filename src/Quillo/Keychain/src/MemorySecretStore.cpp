/*
 * Keeps secrets in a map keyed by the pair of service and account. Each method holds the one mutex
 * for its whole body and hands out copies, so no caller keeps a reference into the map after the
 * lock is released.
 */
#include "quillo/keychain/MemorySecretStore.h"

namespace quillo::keychain {

Result<std::optional<std::string>, KeychainError> MemorySecretStore::read(const std::string &service,
                                                                          const std::string &account)
{
    std::lock_guard lock(m_mutex);
    const auto found = m_items.find({service, account});
    // A missing item is a success holding an empty optional, not an error.
    if (found == m_items.end())
        return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

Result<void, KeychainError> MemorySecretStore::write(const std::string &service, const std::string &account,
                                                     const std::string &secret)
{
    std::lock_guard lock(m_mutex);
    m_items[{service, account}] = secret;
    return {};
}

Result<void, KeychainError> MemorySecretStore::remove(const std::string &service, const std::string &account)
{
    std::lock_guard lock(m_mutex);
    m_items.erase({service, account});
    return {};
}

Result<std::vector<std::string>, KeychainError> MemorySecretStore::accounts(const std::string &service)
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> result;
    // The map is ordered by service, then account, so the names come out sorted.
    for (const auto &[key, secret] : m_items) {
        if (key.first == service)
            result.push_back(key.second);
    }
    return result;
}

} // namespace quillo::keychain
