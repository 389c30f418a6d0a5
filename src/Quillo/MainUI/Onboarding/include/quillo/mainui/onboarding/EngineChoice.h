#pragma once
// The engine setup step's cards and what choosing one writes. Pure; any thread.
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/bridge/AIProviderConfig.h"
#include "quillo/bridge/Uuid.h"
#include "quillo/domain/transcribe/EngineType.h"

namespace quillo::mainui::onboarding {

using domain::transcribe::EngineType;

struct EngineCard {
    EngineType engine;
    std::string_view title;
    std::string_view description;
    // Shown but not selectable: it points to the settings.
    bool dimmed = false;
    // Empty when the card has none.
    std::string_view note;
    // Carries the "Recommended" badge while selected.
    bool recommended = false;
};

// The cloud engines, then the on-device one when the machine can run it.
std::vector<EngineCard> onboardingEngineCards(const app::MLXCompatibilityStatus &onDevice);

struct EngineSelection {
    bool canContinue = false;
    // The provider to store as the selected transcription provider; nothing
    // leaves the stored choice as it is.
    std::optional<Uuid> transcribeProviderId;
    friend bool operator==(const EngineSelection &, const EngineSelection &) = default;
};

// `transcribeProviders` are the stored transcription providers in stored
// order. The on-device engine is never chosen here; a cloud engine takes its
// first provider, if any.
EngineSelection applyEngineSelection(EngineType engine, std::span<const AIProviderConfig> transcribeProviders);

// Where the step starts when it is shown: a selected cloud provider that is
// still stored stays the choice (the step can continue and writes nothing
// until a card is picked); `card` is the card of that provider's own kind, if
// it has one. An on-device selection (a fresh installation's default) is not
// kept: the step applies its first card as usual.
struct StoredEngineChoice {
    bool kept = false;
    std::optional<EngineType> card;
    friend bool operator==(const StoredEngineChoice &, const StoredEngineChoice &) = default;
};
StoredEngineChoice storedEngineChoice(const std::optional<Uuid> &selectedProviderId,
                                      std::span<const AIProviderConfig> transcribeProviders);

} // namespace quillo::mainui::onboarding
