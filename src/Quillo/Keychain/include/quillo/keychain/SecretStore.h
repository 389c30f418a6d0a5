#pragma once
// Where secrets are kept: one text per (service, account). The system form is
// the desktop's Secret Service; MemorySecretStore keeps them in this process.
// Implementations are safe to call from any thread; calls block until the
// store has answered.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/Result.h"

namespace quillo::keychain {

enum class KeychainError {
    serviceUnavailable,
    locked,
    accessDenied,
    invalidData,
    operationFailed,
};

std::string_view describe(KeychainError error);

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The stored text, or nothing when there is no item.
    virtual Result<std::optional<std::string>, KeychainError> read(const std::string &service,
                                                                  const std::string &account) = 0;
    // Stores `secret`, replacing an existing item in one step: when the write
    // fails, the previous text is still there.
    virtual Result<void, KeychainError> write(const std::string &service, const std::string &account,
                                              const std::string &secret) = 0;
    // Removes the item; a missing item is not an error.
    virtual Result<void, KeychainError> remove(const std::string &service, const std::string &account) = 0;
    // The accounts of every item under `service`.
    virtual Result<std::vector<std::string>, KeychainError> accounts(const std::string &service) = 0;
};

} // namespace quillo::keychain
