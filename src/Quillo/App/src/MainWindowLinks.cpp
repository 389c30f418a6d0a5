/*
 * Connects the main window to the model without keeping the model alive: one function starts a
 * provider switch, another supplies the switch phase and its changes. Both hold weak pointers and
 * lock them at each use, so a model that is gone gives a neutral answer, not a failure.
 */
#include "quillo/shell/MainWindowLinks.h"

#include "quillo/core/ProviderLifecycle.h"
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::shell {
namespace {

// Cancellation keeps its own kind, so that callers can tell it from a real failure, which becomes
// Unavailable with the description.
async::Error switchFailure(const core::SwitchError &error)
{
    if (error.kind == core::SwitchErrorKind::cancelled)
        return async::Error::cancelled();
    return async::Error{"quillo.core.providerLifecycle", 1, async::ErrorKind::Unavailable, error.description()};
}

QCoro::Task<async::AsyncResult<void>> switchThrough(std::weak_ptr<orchestrator::QuilloModel> weak)
{
    // The optional carries the task out of the scope that holds the model, so the strong reference
    // is dropped before the wait. It stays empty when the model is gone, and that counts as
    // success.
    std::optional<QCoro::Task<Result<void, core::SwitchError>>> switching;
    if (auto model = weak.lock())
        switching.emplace(model->switchToDesiredTranscribeProvider());
    // The model is not held while the switch runs.
    if (!switching)
        co_return async::AsyncResult<void>{};
    auto outcome = co_await std::move(*switching);
    if (!outcome)
        co_return tl::unexpected(switchFailure(outcome.error()));
    co_return async::AsyncResult<void>{};
}

} // namespace

domain::transcribe::ProviderSwitchCoordinator::SwitchOperation
MainWindowLinks::switchToSelectedProvider(std::weak_ptr<orchestrator::QuilloModel> model)
{
    return [model = std::move(model)](async::CancellationToken) { return switchThrough(model); };
}

mainui::dashboard::viewmodels::ProviderSwitchPhaseSource
MainWindowLinks::providerSwitchPhaseSource(std::weak_ptr<orchestrator::QuilloModel> model)
{
    mainui::dashboard::viewmodels::ProviderSwitchPhaseSource source;
    source.phase = [model]() -> core::LifecyclePhase {
        if (auto held = model.lock())
            return held->providerSwitchPhase();
        return core::LifecycleIdle{core::ProviderTarget::none()};
    };
    source.changes = [model](QObject *context, std::function<void()> onChange) -> QMetaObject::Connection {
        auto held = model.lock();
        if (!held)
            return {};
        // The lifecycle may not exist yet; without this call there might be nothing to connect to.
        held->ensureProviderLifecycle();
        core::ProviderLifecycle *lifecycle = held->providerLifecycle();
        if (!lifecycle)
            return {};
        // The connection ends with the context object, so onChange is not called after that is
        // destroyed.
        return QObject::connect(lifecycle, &core::ProviderLifecycle::phaseChanged, context,
                                [onChange = std::move(onChange)] { onChange(); });
    };
    return source;
}

} // namespace quillo::shell
