/*
 * Translates taps into the engine to select, the card to expand and whether a tap may collapse it.
 * Cloud taps anchor on dashscope whichever provider is chosen, as that value identifies the cloud
 * card.
 */
#include "quillo/mainui/dashboard/pages/TranscribeEngineTaps.h"

namespace quillo::mainui::dashboard::pages {

using domain::transcribe::EngineType;

TranscribeEngineSelection cloudEngineCardTap(EngineType preferredCloudEngine)
{
    return {preferredCloudEngine, EngineType::dashscope, true};
}

TranscribeEngineSelection onDeviceEngineCardTap()
{
    return {EngineType::mlx, EngineType::mlx, true};
}

std::optional<TranscribeEngineSelection> cloudProviderRowTap(EngineType rowEngine)
{
    if (rowEngine == EngineType::mlx)
        return std::nullopt;
    return TranscribeEngineSelection{rowEngine, EngineType::dashscope, false};
}

} // namespace quillo::mainui::dashboard::pages
