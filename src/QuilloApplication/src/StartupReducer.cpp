/*
 * Decides whether startup is blocked or may move on to booting, and reports a change of stage as
 * an effect. reduce() passes the context of the action to resolve(), which returns the first
 * blocker it meets. The new stage depends on the context alone; the old one serves only to detect
 * a change.
 */
#include "quillo/app/StartupReducer.h"

namespace quillo::app {

StartupStage StartupStateResolver::resolve(const StartupContext &context)
{
    // With permissions and provider both missing, only the permissions are reported.
    if (!context.missingPermissions.empty())
        return StartupStage::blocked(MainUIRoute::onboarding,
                                     StartupBlockerReason::MissingPermissions{context.missingPermissions});
    // Must stay ahead of the dereference below.
    if (!context.provider)
        return StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::MissingProvider{});
    const auto &provider = *context.provider;
    if (provider.requiresSetup)
        return StartupStage::blocked(MainUIRoute::onboarding, StartupBlockerReason::ProviderSetupRequired{provider.id});
    if (provider.isBuiltin) {
        // Compatibility first: a model cannot help on a machine that cannot run it.
        if (!provider.mlxCompatibility.isCompatible())
            return StartupStage::blocked(MainUIRoute::transcribe,
                                         StartupBlockerReason::BuiltinIncompatible{provider.mlxCompatibility});
        if (!provider.builtinReady)
            return StartupStage::blocked(MainUIRoute::transcribe,
                                         StartupBlockerReason::BuiltinModelMissing{provider.modelId});
    }
    // Cloud access is not looked at here: the readiness gate waits for it later.
    return StartupStage::booting(provider.id, provider.modelId);
}

StartupReducer::Step StartupReducer::reduce(const State &state, const Action &action)
{
    const auto &evaluate = std::get<Evaluate>(action);
    auto resolved = StartupStateResolver::resolve(evaluate.context);
    // An equal stage yields no effect, so evaluating an unchanged context again does not enter the
    // stage twice.
    if (resolved == state.stage)
        return {state, {}};
    return {State{resolved}, {Enter{resolved}}};
}

} // namespace quillo::app
