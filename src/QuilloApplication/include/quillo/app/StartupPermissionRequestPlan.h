#pragma once
// The next step of a guided permission request: what to do now, and which
// permission to wait for afterwards. A plain value; any thread.
#include <optional>

#include "quillo/app/StartupState.h"

namespace quillo::app {

struct StartupPermissionRequestPlan {
    enum class Action { requestMicrophone, requestAccessibility, requestInputMonitoring, reevaluate };

    Action action = Action::reevaluate;
    // The permission to poll for after the action; none: evaluate again at once.
    std::optional<StartupPermission> pollKind;

    friend bool operator==(const StartupPermissionRequestPlan &, const StartupPermissionRequestPlan &) = default;
};

} // namespace quillo::app
