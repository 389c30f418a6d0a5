#pragma once
// Secrets kept in this process only, for tests and for runs that must not
// touch the desktop's keyring. Safe from any thread.
#include <map>
#include <mutex>
#include <utility>

#include "quillo/keychain/SecretStore.h"

namespace quillo::keychain {

class MemorySecretStore final : public SecretStore {
public:
    Result<std::optional<std::string>, KeychainError> read(const std::string &service,
                                                          const std::string &account) override;
    Result<void, KeychainError> write(const std::string &service, const std::string &account,
                                      const std::string &secret) override;
    Result<void, KeychainError> remove(const std::string &service, const std::string &account) override;
    Result<std::vector<std::string>, KeychainError> accounts(const std::string &service) override;

private:
    std::mutex m_mutex;
    std::map<std::pair<std::string, std::string>, std::string> m_items;
};

} // namespace quillo::keychain
