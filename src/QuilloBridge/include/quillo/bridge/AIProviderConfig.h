#pragma once
// One configured provider: an identity, the name the user gave it, and its
// kind with the kind's settings. Equal exactly when all three fields are.
#include <string>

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

    friend bool operator==(const AIProviderConfig &, const AIProviderConfig &) = default;
};

} // namespace quillo
