#pragma once
// Makes sure the provider lifecycle exists and switches it to the recogniser
// the user's selection asks for, behind four closures.
#include <qcoro/qcorotask.h>

#include <functional>

#include "quillo/core/ProviderLifecycle.h"

namespace quillo::core {

class TranscriptionRuntimeCoordinator {
public:
    struct Dependencies {
        Logger *logger = nullptr;
        std::function<void()> ensureProviderLifecycle;
        std::function<ProviderLifecycle *()> providerLifecycle;
        std::function<ProviderTarget()> desiredProviderTarget;
    };

    // Passes the switch's failure on; succeeds when there is no lifecycle.
    static QCoro::Task<Result<void, SwitchError>> syncProviderLifecycleToDesiredSelectionOrThrow(Dependencies deps);
    // Drops a cancellation, logs any other failure.
    static QCoro::Task<> syncProviderLifecycleToDesiredSelection(Dependencies deps);
};

} // namespace quillo::core
