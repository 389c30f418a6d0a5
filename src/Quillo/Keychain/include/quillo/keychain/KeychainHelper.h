#pragma once
// Short secrets as text, one item per key, all under the service
// "ai.tessarin.quillo" with the key as the account. Failures are logged when a
// log sink is given; save() also returns them, while get() yields nothing and
// set(), deleteKey() and deleteMatchingKeys() end quietly.
// Stateless apart from the store it was given; safe from any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/keychain/SecretStore.h"

namespace quillo::keychain {

inline constexpr std::string_view kKeychainService = "ai.tessarin.quillo";
// The account session token.
inline constexpr std::string_view kSessionTokenKey = "auth.session_token";

class KeychainHelper {
public:
    // Receives one line per failed operation; never the secret itself.
    using LogSink = std::function<void(const std::string &line)>;

    // `store` must outlive the helper.
    explicit KeychainHelper(SecretStore &store, LogSink log = {});

    std::optional<std::string> get(const std::string &key) const;
    // Replaces the text; an absent or empty text removes the item. A failed
    // write leaves the previous text in place.
    void set(const std::string &key, const std::optional<std::string> &value) const;
    // Stores a non-empty text like set(), and says why when it was not kept.
    Result<void, KeychainError> save(const std::string &key, const std::string &value) const;
    // Removes the item if there is one.
    void deleteKey(const std::string &key) const;
    // Removes every item whose account begins with `prefix` and, when a
    // suffix is given, ends with it.
    void deleteMatchingKeys(const std::string &prefix, const std::optional<std::string> &suffix = std::nullopt) const;

private:
    void report(std::string_view operation, const std::string &key, KeychainError error) const;

    SecretStore &m_store;
    LogSink m_log;
    std::string m_service;
};

} // namespace quillo::keychain
