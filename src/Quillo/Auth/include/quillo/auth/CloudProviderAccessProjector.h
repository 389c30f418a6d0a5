#pragma once
// Cloud access as it concerns one configured provider, from the cloud-token
// store's state, its first provisioning's state and the tokens held now. Pure
// apart from reading the token lookup; any thread.
#include <optional>

#include "quillo/app/CloudAccessBootstrapState.h"
#include "quillo/app/CloudAccessSnapshot.h"
#include "quillo/app/CloudAccessState.h"
#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/CloudTokenLookup.h"

namespace quillo::auth {

class CloudProviderAccessProjector {
public:
    CloudProviderAccessProjector() = delete;

    // Nothing without a provider; `available(fallbackSnapshot)` for a provider
    // that needs no cloud token, whatever the states. Otherwise the bootstrap
    // outcome decides, and the token state only while no provisioning has an
    // outcome yet (bootstrap idle); a provider without a usable token of its
    // own (missing, expired or blank in `tokens`) is unavailable for a missing
    // token even after a successful provisioning.
    static std::optional<app::CloudProviderAccessState>
    project(const std::optional<AIProviderConfig> &provider, const app::CloudAccessState &cloudTokenState,
            const app::CloudAccessBootstrapState &cloudBootstrapState,
            const std::optional<app::CloudAccessSnapshot> &fallbackSnapshot,
            const CloudTokenLookup &tokens = CloudTokenCache::shared());

    // The table behind `project` for a provider that needs a cloud token, for
    // callers that already know whether its token is usable (the preflight
    // reads that from its provider snapshot): the bootstrap outcome decides,
    // and the token state only while the bootstrap is idle.
    static app::CloudProviderAccessState
    projectFromBootstrap(bool hasUsableCloudToken, const app::CloudAccessState &cloudTokenState,
                         const app::CloudAccessBootstrapState &cloudBootstrapState,
                         const std::optional<app::CloudAccessSnapshot> &fallbackSnapshot);

    // The token state alone, for a provider that needs a cloud token: while
    // no provisioning has an outcome yet, or when the caller already knows
    // whether the provider's token is usable.
    static app::CloudProviderAccessState projectFromState(bool hasUsableCloudToken,
                                                          const app::CloudAccessState &cloudTokenState,
                                                          const std::optional<app::CloudAccessSnapshot> &fallbackSnapshot);
};

} // namespace quillo::auth
