#pragma once
// One configured provider: an identity, the name the user gave it, and its
// kind with the kind's settings. Equal exactly when all three fields are.
// It never holds a credential: apiKey() reads the provider's token from the
// cloud-token cache on every call.
#include <optional>
#include <string>

#include "quillo/bridge/CloudTokenLookup.h"

#include "quillo/bridge/ProviderKind.h"
#include "quillo/bridge/Uuid.h"

namespace quillo {

struct AIProviderConfig {
    Uuid id;
    std::string name;
    ProviderKind kind;

    ProviderCapabilities capabilities() const { return kind.capabilities(); }
    AIProviderType type() const { return kind.providerType(); }
    bool requiresAPIKey() const { return kind.requiresAPIKey(); }
    bool shouldCacheInstance() const { return kind.shouldCacheInstance(); }
    AppliedProcessing supportedProcessing() const { return kind.supportedProcessing(); }

    // The provider's current credential: the token `tokens` holds under the
    // kind's cloud-token key while it has not expired; nothing for a kind
    // without a key (builtin) or without a usable token. Any thread.
    std::optional<std::string> apiKey(const CloudTokenLookup &tokens) const
    {
        const auto key = kind.cloudTokenKey();
        if (!key)
            return std::nullopt;
        return tokens.get(*key);
    }

    friend bool operator==(const AIProviderConfig &, const AIProviderConfig &) = default;
};

} // namespace quillo
