#pragma once
// Turns one provider's cloud access into the cloud engine's status on the
// account page and the engine cards; the unavailable and blocked details are
// the shared presentation texts. Pure; any thread.
#include <optional>

#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/mainui/dashboard/viewmodels/CloudEngineStatusPresentation.h"

namespace quillo::mainui::dashboard::viewmodels {

struct AccessSessionProjector {
    AccessSessionProjector() = delete;

    // Absent access reads as preparing. Only unavailable (tone warning) and
    // blocked (tone danger) access is blocked and carries a detail.
    static CloudEngineStatusPresentation
    cloudEngineStatusPresentation(const std::optional<app::CloudProviderAccessState> &cloudProviderAccess,
                                  bool isSignedIn);
};

} // namespace quillo::mainui::dashboard::viewmodels
