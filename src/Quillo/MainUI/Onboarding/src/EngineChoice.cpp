#include "quillo/mainui/onboarding/EngineChoice.h"

#include "quillo/domain/transcribe/ProviderResolver.h"

namespace quillo::mainui::onboarding {

std::vector<EngineCard> onboardingEngineCards(const app::MLXCompatibilityStatus &onDevice)
{
    std::vector<EngineCard> cards{
        {EngineType::dashscope, "Lirant", "Fast, lightweight streaming for everyday dictation.", false, {}, true},
        {EngineType::volcengine, "Ondrix", "Hotword-aware streaming with richer formatting control.", false, {}, false},
    };
    if (onDevice.isCompatible())
        cards.push_back({EngineType::mlx, "On-device", "Local inference on the CPU. Private, no API key needed.", true,
                         "Available in Settings", false});
    return cards;
}

EngineSelection applyEngineSelection(EngineType engine, std::span<const AIProviderConfig> transcribeProviders)
{
    if (engine == EngineType::mlx)
        return {};
    const auto provider = domain::transcribe::ProviderResolver{}.provider(engine, transcribeProviders);
    if (!provider)
        return {};
    return {true, provider->id};
}

} // namespace quillo::mainui::onboarding
