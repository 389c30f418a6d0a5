/*
 * Builds the list of cloud engines to choose from, joining the section input with a per-engine
 * status lookup, and derives the notice for a blocked engine.
 */
#include "quillo/mainui/dashboard/pages/CloudProviderRows.h"

#include "quillo/mainui/dashboard/pages/EngineCardLook.h"

namespace quillo::mainui::dashboard::pages {

using domain::transcribe::EngineType;

std::vector<CloudProviderRowState> cloudProviderRows(const TranscribeEngineSectionInput &input,
                                                     const CloudEngineStatusLookup &status)
{
    std::vector<CloudProviderRowState> rows;
    for (const EngineType engine : input.cloudProviderEngines) {
        // On-device engines in the input list get no row.
        if (!isCloudEngine(engine))
            continue;
        CloudProviderRowState row;
        row.engine = engine;
        row.name = defaultEngineName(engine);
        row.description = defaultEngineDescription(engine);
        row.isSelected = isCloudEngine(input.selectedEngine) && input.selectedEngine == engine;
        const auto engineStatus = status(engine);
        row.isUnavailable = engineStatus && engineStatus->isBlocked;
        // The badge is set for blocked engines only; an unblocked status with a label shows none.
        if (row.isUnavailable)
            row.badge = CloudProviderBadge{engineStatus->label, engineStatus->tone};
        // Being blocked does not disable a row; only a running model switch does, and then for all
        // rows.
        row.isEnabled = !input.isModelSwitching;
        rows.push_back(std::move(row));
    }
    return rows;
}

// A blocked status without detail gives an empty text, which differs from nullopt: the engine is
// blocked, but there is nothing to explain.
std::optional<std::string> cloudBlockedNotice(const std::optional<CloudEngineStatus> &cardStatus)
{
    if (!cardStatus || !cardStatus->isBlocked)
        return std::nullopt;
    return cardStatus->blockedDetail.value_or(std::string());
}

} // namespace quillo::mainui::dashboard::pages
