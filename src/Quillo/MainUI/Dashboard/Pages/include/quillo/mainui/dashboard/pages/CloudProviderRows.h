#pragma once
// The cloud card's provider list as data: one row per stored cloud engine,
// whether it is selected or dimmed, the badge of a blocked engine, and the
// notice under the rows when the card's cloud status is blocked. Pure; any
// thread.
#include <optional>
#include <string>
#include <vector>

#include "quillo/mainui/dashboard/pages/TranscribeEngineCards.h"

namespace quillo::mainui::dashboard::pages {

struct CloudProviderBadge {
    std::string label;
    app::CloudStatusTone tone = app::CloudStatusTone::neutral;

    friend bool operator==(const CloudProviderBadge &, const CloudProviderBadge &) = default;
};

struct CloudProviderRowState {
    domain::transcribe::EngineType engine = domain::transcribe::EngineType::dashscope;
    std::string name;
    std::string description;
    // Also shows the checkmark.
    bool isSelected = false;
    bool isUnavailable = false;
    // Only on a blocked row.
    std::optional<CloudProviderBadge> badge;
    // Clicks count only while no switch runs.
    bool isEnabled = true;

    friend bool operator==(const CloudProviderRowState &, const CloudProviderRowState &) = default;
};

// In the order of `cloudProviderEngines`, named and described as the engine
// cards name them; the on-device engine never has a row.
std::vector<CloudProviderRowState> cloudProviderRows(const TranscribeEngineSectionInput &input,
                                                     const CloudEngineStatusLookup &status);
// The detail of the card's status when it is blocked; nothing otherwise.
std::optional<std::string> cloudBlockedNotice(const std::optional<CloudEngineStatus> &cardStatus);

} // namespace quillo::mainui::dashboard::pages
