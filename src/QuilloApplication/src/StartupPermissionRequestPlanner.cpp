/*
 * Picks one next step per call, so a caller with several missing permissions has to plan again
 * with an updated list.
 */
#include "quillo/app/StartupPermissionRequestPlanner.h"

#include <algorithm>

namespace quillo::app {

StartupPermissionRequestPlan StartupPermissionRequestPlanner::plan(const std::vector<StartupPermission> &missing)
{
    const auto has = [&missing](StartupPermission permission) {
        return std::find(missing.begin(), missing.end(), permission) != missing.end();
    };
    using Action = StartupPermissionRequestPlan::Action;
    // The order of these checks sets the priority, not the order of the list: {inputMonitoring,
    // accessibility} still gives requestAccessibility.
    if (has(StartupPermission::microphone))
        return {Action::requestMicrophone, std::nullopt};
    if (has(StartupPermission::accessibility))
        return {Action::requestAccessibility, StartupPermission::accessibility};
    if (has(StartupPermission::inputMonitoring))
        return {Action::requestInputMonitoring, StartupPermission::inputMonitoring};
    return {Action::reevaluate, std::nullopt};
}

} // namespace quillo::app
