/*
 * Brings the provider lifecycle in line with the currently desired target. Both functions ensure
 * the lifecycle first and fetch its pointer afterwards, and treat a null pointer as nothing to do;
 * one hands the switch error to its caller, the other logs it.
 */
#include "quillo/core/TranscriptionRuntimeCoordinator.h"

#include "quillo/core/Logger.h"

namespace quillo::core {

QCoro::Task<Result<void, SwitchError>>
TranscriptionRuntimeCoordinator::syncProviderLifecycleToDesiredSelectionOrThrow(Dependencies deps)
{
    deps.ensureProviderLifecycle();
    ProviderTarget target = deps.desiredProviderTarget();
    ProviderLifecycle *lifecycle = deps.providerLifecycle();
    if (!lifecycle)
        co_return Result<void, SwitchError>{};
    auto result = co_await lifecycle->switchTo(std::move(target));
    co_return result;
}

QCoro::Task<> TranscriptionRuntimeCoordinator::syncProviderLifecycleToDesiredSelection(Dependencies deps)
{
    deps.ensureProviderLifecycle();
    ProviderTarget target = deps.desiredProviderTarget();
    ProviderLifecycle *lifecycle = deps.providerLifecycle();
    if (!lifecycle)
        co_return;
    // Taken before the target is moved into switchTo, because the failure message below still
    // needs it.
    const std::string description = target.debugDescription();
    auto result = co_await lifecycle->switchTo(std::move(target));
    // A cancelled switch is not reported as a failure.
    if (result || result.error().kind == SwitchErrorKind::cancelled)
        co_return;
    if (deps.logger)
        deps.logger->log("Provider switch failed target=" + description + ": " + result.error().description());
}

} // namespace quillo::core
