#pragma once
// The cloud engine's status as the account page and the engine cards show it:
// a short label, its tone, whether the engine cannot be used now, and the
// explanation shown then. The account view model publishes it under its own
// name. A plain value; any thread.
#include <optional>
#include <string>

#include "quillo/app/CloudStatusTone.h"

namespace quillo::mainui::dashboard::viewmodels {

struct CloudEngineStatusPresentation {
    std::string label;
    app::CloudStatusTone tone = app::CloudStatusTone::neutral;
    bool isBlocked = false;
    std::optional<std::string> blockedDetail;

    friend bool operator==(const CloudEngineStatusPresentation &, const CloudEngineStatusPresentation &) = default;
};

} // namespace quillo::mainui::dashboard::viewmodels
