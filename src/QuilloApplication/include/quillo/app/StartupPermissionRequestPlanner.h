#pragma once
// Chooses which missing permission to request next: the microphone first, then
// accessibility, then input monitoring, by membership and not by position in
// the list. Pure; any thread.
#include <vector>

#include "quillo/app/StartupPermissionRequestPlan.h"

namespace quillo::app {

struct StartupPermissionRequestPlanner {
    StartupPermissionRequestPlanner() = delete;

    // The microphone request has no poll kind (its answer comes back at once);
    // the other two poll for their permission; nothing missing: reevaluate.
    static StartupPermissionRequestPlan plan(const std::vector<StartupPermission> &missing);
};

} // namespace quillo::app
