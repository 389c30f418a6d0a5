/*
 * Counts unhealthy results in a row for each provider and tells when a provider has reached the
 * threshold for demotion. One healthy result starts its count again from zero, and calls without a
 * provider id change nothing.
 */
#include "quillo/inference/transcribe/session/RealtimeProviderHealthTracker.h"

namespace quillo::inference::transcribe::session {

void RealtimeProviderHealthTracker::markHealthy(const std::optional<Uuid> &providerID)
{
    if (providerID)
        m_consecutiveUnhealthyCounts[*providerID] = 0;
}

int RealtimeProviderHealthTracker::markUnhealthy(const std::optional<Uuid> &providerID)
{
    if (!providerID)
        return 0;
    // A provider not seen before starts at zero, so its first failure returns 1.
    return ++m_consecutiveUnhealthyCounts[*providerID];
}

bool RealtimeProviderHealthTracker::shouldDemote(const std::optional<Uuid> &providerID) const
{
    if (!providerID)
        return false;
    const auto found = m_consecutiveUnhealthyCounts.find(*providerID);
    // Uses find so that asking about an unknown provider adds no entry.
    return found != m_consecutiveUnhealthyCounts.end() && found->second >= unhealthyThreshold;
}

} // namespace quillo::inference::transcribe::session
