// Flows that answer neutrally for now: no cloud-token refresh before a
// compose, every press passes the preflight, no compose processing HUD is
// shown. Each moves to its own topic file as the flow is built.
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

QCoro::Task<> QuilloModel::requestComposeCloudTokenRefreshIfNeeded(const std::string &)
{
    co_return;
}

// Preflight, processing HUDs and insertion.

bool QuilloModel::ensureReadyForTranscription()
{
    return true;
}

void QuilloModel::showComposeProcessingHUD(const std::string &, std::uint64_t) {}

} // namespace quillo::orchestrator
