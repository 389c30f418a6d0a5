#pragma once
// Secrets in the desktop's Secret Service (GNOME Keyring, KWallet and the
// like) through libsecret, in the default collection. Each item carries the
// attributes "service" and "account"; items of other services are never
// read, listed or changed. There is no fallback: when no Secret Service
// answers, every call fails with serviceUnavailable and nothing is written
// anywhere else. Calls block on the session bus; safe from any thread.
#include "quillo/keychain/SecretStore.h"

namespace quillo::keychain {

class SecretServiceStore final : public SecretStore {
public:
    Result<std::optional<std::string>, KeychainError> read(const std::string &service,
                                                          const std::string &account) override;
    Result<void, KeychainError> write(const std::string &service, const std::string &account,
                                      const std::string &secret) override;
    Result<void, KeychainError> remove(const std::string &service, const std::string &account) override;
    Result<std::vector<std::string>, KeychainError> accounts(const std::string &service) override;
};

} // namespace quillo::keychain
