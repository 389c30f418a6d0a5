#pragma once
// The central model's mutable start-up and observation state, in two plain
// holders made once with the model and kept for the life of the process. The
// holders carry no logic: the model reads and writes their fields. Holding a
// task means owning the source that cancels it; a holder that goes cancels the
// tasks it still holds. Main thread only; no locks.
#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

#include "quillo/app/StartupState.h"
#include "quillo/async/CancellationToken.h"
#include "quillo/startup/BuiltinModelWarmupCoordinator.h"
#include "quillo/startup/StartupCoordinator.h"

namespace quillo::startup {

// A running main-thread task and the source whose token it watches.
struct HeldTask {
    async::CancellationSource cancel;
    QCoro::Task<> task;
};

// Cancels the task in `slot`, if any, and keeps `task` (which may be none).
inline void replaceHeldTask(std::optional<HeldTask> &slot, std::optional<HeldTask> task)
{
    if (slot)
        slot->cancel.cancel();
    slot = std::move(task);
}

class StartupLifecycleState {
public:
    StartupLifecycleState() = default;
    StartupLifecycleState(const StartupLifecycleState &) = delete;
    StartupLifecycleState &operator=(const StartupLifecycleState &) = delete;
    ~StartupLifecycleState()
    {
        replaceHeldTask(permissionPollTask, std::nullopt);
        replaceHeldTask(startupReadyTask, std::nullopt);
    }

    // Made once, when first needed.
    std::unique_ptr<StartupCoordinator> startupCoordinator;
    std::unique_ptr<BuiltinModelWarmupCoordinator> builtinWarmupCoordinator;
    // The stage applied last; the ready feedback of a booting stage acts only
    // while this is still its stage.
    app::StartupStage lastAppliedStartupStage = app::StartupStage::none();
    // True once the ready feedback of the first booting stage has run; until
    // then the hotkey listener does not start.
    bool initialStartupBootstrapCompleted = false;
    // The poll that waits for missing permissions to be granted.
    std::optional<HeldTask> permissionPollTask;
    // The pending ready feedback of a booting stage.
    std::optional<HeldTask> startupReadyTask;
};

class AppObservationLifecycleState {
public:
    AppObservationLifecycleState() = default;
    AppObservationLifecycleState(const AppObservationLifecycleState &) = delete;
    AppObservationLifecycleState &operator=(const AppObservationLifecycleState &) = delete;
    ~AppObservationLifecycleState()
    {
        replaceHeldTask(settingsObservationTask, std::nullopt);
        replaceHeldTask(composeModeObservationTask, std::nullopt);
        replaceHeldTask(cloudTokenObservationTask, std::nullopt);
    }

    std::optional<HeldTask> settingsObservationTask;
    std::optional<HeldTask> composeModeObservationTask;
    std::optional<HeldTask> cloudTokenObservationTask;
    // Set the first time the observers of the application becoming active
    // and resigning active are installed, so that they are installed once.
    bool appLifecycleObserversStarted = false;
};

struct StartupAndObservationDomain {
    StartupLifecycleState startupState;
    AppObservationLifecycleState observationState;
};

} // namespace quillo::startup
