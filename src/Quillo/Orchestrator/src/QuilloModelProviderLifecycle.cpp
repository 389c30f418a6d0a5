// The provider lifecycle: its evict and prepare steps, the observation of the
// provider selection and the built-in model warm-up.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/Logger.h"
#include "quillo/startup/BuiltinModelWarmupCoordinator.h"

namespace quillo::orchestrator {

QCoro::Task<> QuilloModel::evictProvider(core::ProviderTarget target)
{
    auto weak = weakSelf();
    auto evicting = m_transcriptionLifecycleDomain.runtimeInferenceProviderCache().evictCachedProviderIfNeededSync();
    co_await evicting;
    auto model = weak.lock();
    if (!model)
        co_return;
    model->m_logger.log("Provider switch: evicted cached provider from " + target.debugDescription());
}

QCoro::Task<Result<void, core::PrepareFailure>> QuilloModel::prepareProvider(core::ProviderTarget target,
                                                                           async::CancellationToken token)
{
    if (!target.isBuiltin() || token.isCancelled())
        co_return token.isCancelled() ? Result<void, core::PrepareFailure>(tl::unexpected(core::PrepareFailure{true, {}}))
                                      : Result<void, core::PrepareFailure>{};
    auto weak = weakSelf();
    ensureBuiltinWarmupCoordinator();
    auto *coordinator = m_startupAndObservationDomain.startupState.builtinWarmupCoordinator.get();
    if (!coordinator)
        co_return Result<void, core::PrepareFailure>{};
    auto ready = coordinator->ensureReadyForUse(target.modelID, startup::WarmupSource::settingsSwitch);
    const auto result = co_await ready;
    if (!weak.lock() || token.isCancelled())
        co_return tl::unexpected(core::PrepareFailure{true, {}});
    if (!result)
        co_return tl::unexpected(core::PrepareFailure{result.error().isCancelled(), result.error().describe()});
    co_return Result<void, core::PrepareFailure>{};
}

void QuilloModel::ensureBuiltinWarmupCoordinator() {}

void QuilloModel::startBuiltinWarmupCoordinator()
{
    if (auto &coordinator = m_startupAndObservationDomain.startupState.builtinWarmupCoordinator)
        coordinator->start();
}

void QuilloModel::startProviderLifecycleObservation()
{
    ensureProviderLifecycle();
    ProviderLifecycleObservationTask observation;
    observation.task = observeProviderLifecycleSelection(observation.cancel.token());
    replaceProviderLifecycleObservationTask(std::move(observation));
}

QCoro::Task<> QuilloModel::observeProviderLifecycleSelection(async::CancellationToken)
{
    co_return;
}

} // namespace quillo::orchestrator
