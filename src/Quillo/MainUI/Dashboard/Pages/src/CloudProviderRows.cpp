#include "quillo/mainui/dashboard/pages/CloudProviderRows.h"

namespace quillo::mainui::dashboard::pages {

using domain::transcribe::EngineType;

std::string_view cloudProviderName(EngineType engine)
{
    switch (engine) {
    case EngineType::mlx:
        return "On-device";
    case EngineType::dashscope:
        return "Lirant";
    case EngineType::volcengine:
        return "Ondrix";
    }
    return {};
}

std::string_view cloudProviderDescription(EngineType engine)
{
    switch (engine) {
    case EngineType::mlx:
        return "Local inference on the CPU. Private, no API key needed.";
    case EngineType::dashscope:
        return "Fast, lightweight streaming for everyday dictation.";
    case EngineType::volcengine:
        return "Hotword-aware streaming with richer formatting control.";
    }
    return {};
}

std::vector<CloudProviderRowState> cloudProviderRows(const TranscribeEngineSectionInput &input,
                                                     const CloudEngineStatusLookup &status)
{
    std::vector<CloudProviderRowState> rows;
    for (const EngineType engine : input.cloudProviderEngines) {
        if (!isCloudEngine(engine))
            continue;
        CloudProviderRowState row;
        row.engine = engine;
        row.name = cloudProviderName(engine);
        row.description = cloudProviderDescription(engine);
        row.isSelected = isCloudEngine(input.selectedEngine) && input.selectedEngine == engine;
        const auto engineStatus = status(engine);
        row.isUnavailable = engineStatus && engineStatus->isBlocked;
        if (row.isUnavailable)
            row.badge = CloudProviderBadge{engineStatus->label, engineStatus->tone};
        row.isEnabled = !input.isModelSwitching;
        rows.push_back(std::move(row));
    }
    return rows;
}

std::optional<std::string> cloudBlockedNotice(const std::optional<CloudEngineStatus> &cardStatus)
{
    if (!cardStatus || !cardStatus->isBlocked)
        return std::nullopt;
    return cardStatus->blockedDetail.value_or(std::string());
}

} // namespace quillo::mainui::dashboard::pages
