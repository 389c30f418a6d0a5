#include "quillo/orchestrator/fakes/RecordingRoles.h"

namespace quillo::orchestrator::fakes {

Result<void, std::string> RecordingLaunchAtLoginController::sync(bool enabled)
{
    calls.push_back(enabled);
    if (failure)
        return tl::unexpected(*failure);
    return {};
}

} // namespace quillo::orchestrator::fakes
