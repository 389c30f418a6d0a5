/*
 * Passes secrets between callers and the store under one fixed service, turning store errors into
 * log lines. set() ends in either deleteKey() or save(), and bulk deletion goes through
 * deleteKey() too, so each failure is logged once, where the store was called.
 */
#include "quillo/keychain/KeychainHelper.h"

namespace quillo::keychain {

std::string_view describe(KeychainError error)
{
    switch (error) {
    case KeychainError::serviceUnavailable:
        return "The secret service is not available.";
    case KeychainError::locked:
        return "The keyring is locked.";
    case KeychainError::accessDenied:
        return "Access to the keyring was refused.";
    case KeychainError::invalidData:
        return "The stored secret is not valid text.";
    case KeychainError::operationFailed:
        return "The keyring operation failed.";
    }
    // Reached only by a value outside the enumerators; without a default label, compilers can warn
    // when a new one is not handled.
    return "The keyring operation failed.";
}

KeychainHelper::KeychainHelper(SecretStore &store, LogSink log)
    : m_store(store), m_log(std::move(log)), m_service(kKeychainService)
{
}

std::optional<std::string> KeychainHelper::get(const std::string &key) const
{
    // Two layers: the outer result says whether the store answered, the inner optional whether the
    // item exists. A missing item is therefore returned without a log line.
    auto value = m_store.read(m_service, key);
    if (!value) {
        report("read", key, value.error());
        return std::nullopt;
    }
    return *value;
}

void KeychainHelper::set(const std::string &key, const std::optional<std::string> &value) const
{
    if (!value || value->empty()) {
        deleteKey(key);
        return;
    }
    (void)save(key, *value); // reported by save(); this caller does not need to know
}

// An empty value is passed on to the store as it is; only set() turns it into a removal.
Result<void, KeychainError> KeychainHelper::save(const std::string &key, const std::string &value) const
{
    // The store replaces the item in one step, so the old secret is not
    // removed before the new one is safely written.
    auto written = m_store.write(m_service, key, value);
    if (!written)
        report("write", key, written.error());
    return written;
}

void KeychainHelper::deleteKey(const std::string &key) const
{
    if (auto removed = m_store.remove(m_service, key); !removed)
        report("delete", key, removed.error());
}

void KeychainHelper::deleteMatchingKeys(const std::string &prefix, const std::optional<std::string> &suffix) const
{
    auto accounts = m_store.accounts(m_service);
    if (!accounts) {
        report("search", prefix, accounts.error());
        return;
    }
    // Walks a separate list of names, so deleting does not disturb the loop, and one failed
    // deletion does not stop the rest.
    for (const auto &account : *accounts) {
        if (!account.starts_with(prefix))
            continue;
        // Both tests may share characters: prefix "ab" with suffix "bc" matches "abc".
        if (suffix && !account.ends_with(*suffix))
            continue;
        deleteKey(account);
    }
}

void KeychainHelper::report(std::string_view operation, const std::string &key, KeychainError error) const
{
    // Calling an empty std::function would throw.
    if (!m_log)
        return;
    m_log("[Keychain] " + std::string(operation) + ".failed account=" + key + " error=" +
          std::string(describe(error)));
}

} // namespace quillo::keychain
