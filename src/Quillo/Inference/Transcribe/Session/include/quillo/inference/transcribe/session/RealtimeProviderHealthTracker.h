#pragma once
// Consecutive unhealthy outcomes per realtime provider configuration, and
// whether a provider should be demoted (from the second one in a row). One per
// running application, never persisted; a missing identifier records nothing.
// Main thread only.
#include <map>
#include <optional>

#include "quillo/bridge/Uuid.h"

namespace quillo::inference::transcribe::session {

class RealtimeProviderHealthTracker {
public:
    static constexpr int unhealthyThreshold = 2;

    // Restarts the provider's count at 0.
    void markHealthy(const std::optional<Uuid> &providerID);
    // Returns the new count; 0 without an identifier.
    int markUnhealthy(const std::optional<Uuid> &providerID);
    bool shouldDemote(const std::optional<Uuid> &providerID) const;

private:
    std::map<Uuid, int> m_consecutiveUnhealthyCounts;
};

} // namespace quillo::inference::transcribe::session
