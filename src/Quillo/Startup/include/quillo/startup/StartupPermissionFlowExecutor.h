#pragma once
// Carries out one step of a guided permission request, and waits for a
// permission to be granted in the system settings. One request step: read the
// three permissions, StartupPermissionPresentation::missingPermissions(),
// StartupPermissionRequestPlanner::plan(), execute(); the follow-up says
// whether to evaluate again at once or to poll first. Main thread.
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

#include "quillo/app/StartupPermissionFlowFollowUp.h"
#include "quillo/app/StartupPermissionRequestPlan.h"
#include "quillo/async/Clock.h"
#include "quillo/startup/StartupPermissionFlowDependencies.h"
#include "quillo/startup/StartupPermissionPollTask.h"

namespace quillo::startup {

struct StartupPermissionFlowExecutor {
    StartupPermissionFlowExecutor() = delete;

    static constexpr std::chrono::milliseconds kPollInterval{450};
    static constexpr std::chrono::seconds kPollLimit{120};

    // Runs the plan's action through `deps`. The microphone request is the only
    // suspension; a denied one opens the microphone pane, and either answer is
    // followed by evaluate. The other requests follow up with a poll of the
    // plan's poll kind (evaluate when it has none).
    static QCoro::Task<app::StartupPermissionFlowFollowUp> execute(app::StartupPermissionRequestPlan plan,
                                                                   StartupPermissionFlowDependencies deps);

    // Starts polling at once and returns its handle. Every 0.45 s (boot time,
    // which counts system sleep) it checks, in order: cancelled, more than
    // 120 s since the start (exactly 120 s is not yet over), the permission
    // granted (accessibility or input monitoring; a microphone poll ends only
    // by time or cancellation). When one holds it calls onUpdate, then
    // onFinish, once each. The checks and callbacks run on the main thread;
    // `clock` must outlive the poll.
    static StartupPermissionPollTask startPollTask(app::StartupPermission kind,
                                                   std::function<bool()> hasAccessibilityPermission,
                                                   std::function<bool()> hasInputMonitoringPermission,
                                                   std::function<void()> onUpdate, std::function<void()> onFinish,
                                                   async::Clock &clock = async::SystemClock::shared());
};

} // namespace quillo::startup
