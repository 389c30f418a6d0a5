/*
 * Derives the state of the cloud card and the on-device card from one section input. The cloud
 * providers share a single card, so its selection, availability and status are worked out across
 * them, with statuses coming from the lookup passed in.
 */
#include "quillo/mainui/dashboard/pages/TranscribeEngineCards.h"

#include <algorithm>

namespace quillo::mainui::dashboard::pages {

using domain::transcribe::EngineType;

bool isCloudEngine(EngineType engine)
{
    return engine == EngineType::dashscope || engine == EngineType::volcengine;
}

// With the on-device engine selected, the status shown is that of the preferred cloud engine.
EngineType cloudStatusEngine(const TranscribeEngineSectionInput &input)
{
    return isCloudEngine(input.selectedEngine) ? input.selectedEngine : input.preferredCloudEngine;
}

TranscribeEngineCardState cloudEngineCard(const TranscribeEngineSectionInput &input,
                                          const CloudEngineStatusLookup &status)
{
    TranscribeEngineCardState card;
    // dashscope identifies the whole cloud card, so expansion is compared with it even when
    // volcengine is the selected provider.
    card.engine = EngineType::dashscope;
    card.title = "Cloud Engine";
    card.descriptionOverride = "Cloud-based streaming. Choose the provider below.";
    card.isSelected = isCloudEngine(input.selectedEngine);
    card.isExpanded = input.engineExpanded == EngineType::dashscope;
    // One provider with an unblocked status keeps the card available. An empty provider list makes
    // it unavailable, since all_of is true for an empty range.
    card.isUnavailable = std::ranges::all_of(input.cloudProviderEngines, [&](EngineType engine) {
        const auto engineStatus = status(engine);
        return !engineStatus || engineStatus->isBlocked;
    });
    if (const auto shown = status(cloudStatusEngine(input))) {
        card.statusLabel = shown->label;
        card.statusTone = shown->tone;
    }
    card.isSwitchLocked = input.isModelSwitching;
    return card;
}

TranscribeEngineCardState onDeviceEngineCard(const TranscribeEngineSectionInput &input)
{
    TranscribeEngineCardState card;
    card.engine = EngineType::mlx;
    card.isSelected = input.selectedEngine == EngineType::mlx;
    card.isExpanded = input.engineExpanded == EngineType::mlx;
    card.isUnavailable = !input.mlxCompatible;
    card.isSwitchLocked = input.isModelSwitching;
    return card;
}

} // namespace quillo::mainui::dashboard::pages
