#pragma once
// What a kind of provider needs and offers. Never stored: derived from the
// kind on every access (ProviderKind::capabilities()).
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/AppliedProcessing.h"

namespace quillo {

// The role of a provider: recognition or text rewriting.
enum class AIProviderType { transcribe, chat };
std::string_view rawValue(AIProviderType type); // "transcribe", "chat"
std::optional<AIProviderType> aiProviderTypeFromRawValue(std::string_view raw);

// Where a provider runs.
enum class ProviderExecutionDomain { onDevice, cloud };
std::string_view rawValue(ProviderExecutionDomain domain); // "onDevice", "cloud"
std::optional<ProviderExecutionDomain> providerExecutionDomainFromRawValue(std::string_view raw);

struct ProviderCapabilities {
    ProviderExecutionDomain executionDomain = ProviderExecutionDomain::cloud;
    bool requiresCloudToken = false;          // a usable cloud token must be present to run
    bool requiresAPIKey = false;              // requests carry a credential
    std::optional<std::string> cloudTokenKey; // key of that credential in the cloud-token cache
    AppliedProcessing supportedProcessing;    // post-processing the service already applies
    bool shouldCacheInstance = false;         // the built recogniser may be kept and reused

    friend bool operator==(const ProviderCapabilities &, const ProviderCapabilities &) = default;
};

} // namespace quillo
