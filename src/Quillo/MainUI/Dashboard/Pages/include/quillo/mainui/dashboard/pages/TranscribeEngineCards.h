#pragma once
// The two engine cards of the Transcribe page as data: what the cloud card and
// the on-device card show, computed from the engine selection model's state
// and the cloud status of each engine. Pure; any thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/CloudStatusTone.h"
#include "quillo/domain/transcribe/EngineType.h"
#include "quillo/mainui/dashboard/viewmodels/CloudEngineStatusPresentation.h"

namespace quillo::mainui::dashboard::pages {

using CloudEngineStatus = viewmodels::CloudEngineStatusPresentation;
// The cloud status of an engine; nothing for the on-device engine.
using CloudEngineStatusLookup = std::function<std::optional<CloudEngineStatus>(domain::transcribe::EngineType)>;

// What the section reads of the engine selection model.
struct TranscribeEngineSectionInput {
    domain::transcribe::EngineType selectedEngine = domain::transcribe::EngineType::dashscope;
    std::optional<domain::transcribe::EngineType> engineExpanded;
    std::vector<domain::transcribe::EngineType> cloudProviderEngines;
    domain::transcribe::EngineType preferredCloudEngine = domain::transcribe::EngineType::dashscope;
    bool mlxCompatible = true;
    bool isModelSwitching = false;
};

struct TranscribeEngineCardState {
    domain::transcribe::EngineType engine = domain::transcribe::EngineType::mlx;
    // Empty for the engine's own name and description.
    std::string title;
    std::string descriptionOverride;
    bool isSelected = false;
    bool isExpanded = false;
    bool isUnavailable = false;
    // Empty for no status.
    std::string statusLabel;
    app::CloudStatusTone statusTone = app::CloudStatusTone::neutral;
    bool isSwitchLocked = false;

    friend bool operator==(const TranscribeEngineCardState &, const TranscribeEngineCardState &) = default;
};

bool isCloudEngine(domain::transcribe::EngineType engine);
// The cloud engine whose status the cloud card shows: the selected one when
// it is a cloud engine, else the one a tap would choose.
domain::transcribe::EngineType cloudStatusEngine(const TranscribeEngineSectionInput &input);
// Unavailable when no stored cloud engine has a status that is not blocked.
TranscribeEngineCardState cloudEngineCard(const TranscribeEngineSectionInput &input,
                                          const CloudEngineStatusLookup &status);
TranscribeEngineCardState onDeviceEngineCard(const TranscribeEngineSectionInput &input);

} // namespace quillo::mainui::dashboard::pages
