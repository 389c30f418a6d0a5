/*
 * Offers the engines of the setup step and maps between an engine and a stored transcription
 * provider, in both directions. None of it keeps state or writes settings: the setup model passes
 * in the current providers, stores the id that comes back and reports whether the flow may
 * continue.
 */
#include "quillo/mainui/onboarding/EngineChoice.h"

#include <algorithm>

#include "quillo/domain/transcribe/ProviderResolver.h"

namespace quillo::mainui::onboarding {

std::vector<EngineCard> onboardingEngineCards(const app::MLXCompatibilityStatus &onDevice)
{
    std::vector<EngineCard> cards{
        {EngineType::dashscope, "Lirant", "Fast, lightweight streaming for everyday dictation.", false, {}, true},
        {EngineType::volcengine, "Ondrix", "Hotword-aware streaming with richer formatting control.", false, {}, false},
    };
    // Pushed last and dimmed, so the card is only a pointer to Settings; the setup model ignores
    // clicks on it.
    if (onDevice.isCompatible())
        cards.push_back({EngineType::mlx, "On-device", "Local inference on the CPU. Private, no API key needed.", true,
                         "Available in Settings", false});
    return cards;
}

EngineSelection applyEngineSelection(EngineType engine, std::span<const AIProviderConfig> transcribeProviders)
{
    // Yields no provider even when the list holds an on-device one, matching the dimmed card.
    if (engine == EngineType::mlx)
        return {};
    const auto provider = domain::transcribe::ProviderResolver{}.provider(engine, transcribeProviders);
    if (!provider)
        return {};
    return {true, provider->id};
}

StoredEngineChoice storedEngineChoice(const std::optional<Uuid> &selectedProviderId,
                                      std::span<const AIProviderConfig> transcribeProviders)
{
    if (!selectedProviderId)
        return {};
    // An id whose provider is no longer in the list counts as no choice, just like no id.
    const auto stored = std::ranges::find(transcribeProviders, *selectedProviderId, &AIProviderConfig::id);
    // An on-device selection is the fresh installation's default; the step,
    // which offers cloud engines only, replaces it as before.
    if (stored == transcribeProviders.end() ||
        stored->capabilities().executionDomain == ProviderExecutionDomain::onDevice)
        return {};
    const auto &kind = stored->kind.value();
    if (std::holds_alternative<DashScopeRealtimeProviderConfig>(kind))
        return {true, EngineType::dashscope};
    if (std::holds_alternative<VolcengineRealtimeProviderConfig>(kind))
        return {true, EngineType::volcengine};
    // A cloud provider of another kind has no card but is still kept, so the caller leaves the
    // stored id alone.
    return {true, std::nullopt};
}

} // namespace quillo::mainui::onboarding
