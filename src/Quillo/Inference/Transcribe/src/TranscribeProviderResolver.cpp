/*
 * Describes a provider configuration as a builtin or cloud target, chosen by its execution domain,
 * with the model name read from the kind's own settings.
 */
#include "quillo/inference/transcribe/TranscribeProviderResolver.h"

namespace quillo::inference::transcribe::TranscribeProviderResolver {

core::ProviderTarget target(const AIProviderConfig &provider)
{
    const std::string model = std::visit(
        [](const auto &settings) -> std::string {
            // The compile-time branch discards the other one for this type, so it needs no model
            // member.
            if constexpr (std::is_same_v<std::decay_t<decltype(settings)>, VolcengineRealtimeProviderConfig>)
                return "seed-streaming";
            else
                return settings.model;
        },
        provider.kind.value());
    if (provider.capabilities().executionDomain == ProviderExecutionDomain::onDevice)
        return core::ProviderTarget::builtin(provider.id, model, provider.name);
    return core::ProviderTarget::cloud(provider.id, model, provider.name);
}

} // namespace quillo::inference::transcribe::TranscribeProviderResolver
