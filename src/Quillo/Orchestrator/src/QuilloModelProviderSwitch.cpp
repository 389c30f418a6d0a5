// The switch entry of the engine page, the start-up gate and the automatic
// fallback; the lifecycle phase they show; and the supplier of fresh session
// transports for a recogniser that can stream.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/TranscriptionRuntimeCoordinator.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"

namespace quillo::orchestrator {

core::TranscriptionRuntimeCoordinator::Dependencies QuilloModel::makeTranscriptionRuntimeCoordinatorDependencies()
{
    const auto weak = weakSelf();
    core::TranscriptionRuntimeCoordinator::Dependencies deps;
    deps.logger = &m_logger;
    deps.ensureProviderLifecycle = [weak] {
        if (auto model = weak.lock())
            model->ensureProviderLifecycle();
    };
    deps.providerLifecycle = [weak]() -> core::ProviderLifecycle * {
        auto model = weak.lock();
        return model ? model->providerLifecycle() : nullptr;
    };
    deps.desiredProviderTarget = [weak] {
        auto model = weak.lock();
        return model ? model->desiredProviderTarget() : core::ProviderTarget::none();
    };
    return deps;
}

QCoro::Task<Result<void, core::SwitchError>> QuilloModel::switchToDesiredTranscribeProvider()
{
    ensureProviderLifecycle();
    auto switching =
        core::TranscriptionRuntimeCoordinator::syncProviderLifecycleToDesiredSelectionOrThrow(
            makeTranscriptionRuntimeCoordinatorDependencies());
    co_return co_await switching;
}

core::LifecyclePhase QuilloModel::providerSwitchPhase()
{
    ensureProviderLifecycle();
    if (auto *lifecycle = providerLifecycle())
        return lifecycle->phase();
    return core::LifecycleIdle{core::ProviderTarget::none()};
}

Result<QuilloModel::SessionTransportSupplier, InferenceError> QuilloModel::makeSessionTransportSupplier(
    const std::shared_ptr<core::InferenceProvider> &provider)
{
    using inference::transcribe::session::SessionTransportProviding;
    auto providing = std::dynamic_pointer_cast<SessionTransportProviding>(provider);
    if (!providing)
        return tl::unexpected(InferenceError::providerUnavailable("Provider does not support session transport"));
    // A transport is made when its recognition starts, inside the interaction:
    // it takes the interaction's trace then.
    return SessionTransportSupplier([providing, weak = weakSelf()] {
        const auto model = weak.lock();
        const auto trace = model ? model->interactionTrace() : core::InferenceTrace();
        return std::shared_ptr<inference::transcribe::session::SessionTransporting>(
            providing->makeTracedSessionTransport(trace));
    });
}

} // namespace quillo::orchestrator
