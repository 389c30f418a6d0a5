// The automatic fallback from an unusable built-in model to a cloud provider,
// shared by the press guard and the start-up flow.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/Logger.h"
#include "quillo/domain/transcribe/ProviderResolver.h"
#include "quillo/domain/transcribe/TranscribeSelectionPolicy.h"
#include "quillo/preflight/AutoFallbackSelectionPlanner.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

// The new provider id is stored before the engine switch is started, because
// switchToDesiredTranscribeProvider() takes no provider argument. The switch then runs as a
// separate task, so this method returns without waiting for it, and a failed switch is logged but
// does not restore the previous id here.
void QuilloModel::autoFallbackToCloudProvider()
{
    namespace transcribe = domain::transcribe;
    // The provider list is read once into the input, and the planner below receives that same
    // list, so the decision and the chosen fallback rest on one reading of the store.
    const transcribe::TranscribeSelectionInput input{transcribe::TranscribeSelectionInput::PreflightRecovery{},
                                                     m_settings.transcribeProviderId(),
                                                     m_providerStore.providers(AIProviderType::transcribe),
                                                     m_mlxCompatibilityProvider(),
                                                     transcribe::EngineType::dashscope,
                                                     {},
                                                     std::nullopt,
                                                     quillo::models::ModelVariant::turbo};

    const transcribe::ProviderResolver resolver;
    const auto decision = transcribe::TranscribeSelectionPolicy().decide(input, resolver);
    const auto provider = preflight::AutoFallbackSelectionPlanner::fallbackProvider(decision, input.providers);
    if (!provider) {
        m_logger.log("Auto-fallback: no provider switch effect fallbackChain=" +
                     preflight::AutoFallbackSelectionPlanner::fallbackChainDescription(decision.fallbackChain));
        return;
    }
    m_settings.setTranscribeProviderId(provider->id);
    m_logger.log("Auto-fallback: switched to provider=" + provider->name + " id=" + provider->id.toString());
    // With this flag off the stored selection has still changed; just the switch task is left out.
    if (!m_runAutoFallbackSwitchTask)
        return;
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model)
            co_return;
        auto switching = model->switchToDesiredTranscribeProvider();
        // The strong reference is dropped before the wait, so this task does not hold the model
        // while the switch runs; it locks again below to log.
        model.reset();
        const auto result = co_await std::move(switching);
        if (result || result.error().kind == core::SwitchErrorKind::cancelled)
            co_return;
        if ((model = weak.lock()))
            model->m_logger.log("Auto-fallback switch failed: " + result.error().description());
    });
}

} // namespace quillo::orchestrator
