/*
 * Maps a cloud provider's access state to the label, tone, flag and optional message shown as a
 * cloud engine's status. Only a missing state and Preparing depend on sign-in, and both take the
 * same neutral result; the other states give the same status whether or not the user is signed in.
 * Messages for Unavailable and Blocked come from CloudAccessPresentationMapper, while the labels
 * are chosen here.
 */
#include "quillo/mainui/dashboard/viewmodels/AccessSessionProjector.h"

#include "quillo/app/CloudAccessPresentationMapper.h"
#include "quillo/bridge/Overloaded.h"

namespace quillo::mainui::dashboard::viewmodels {
namespace {

using app::CloudAccessBlockReason;
using app::CloudAccessPresentationMapper;
using app::CloudProviderAccessState;
using app::CloudStatusTone;

CloudEngineStatusPresentation preparing(bool isSignedIn)
{
    return {isSignedIn ? "Preparing" : "Not signed in", CloudStatusTone::neutral, false, std::nullopt};
}

const char *blockedLabel(CloudAccessBlockReason::Kind kind)
{
    switch (kind) {
    case CloudAccessBlockReason::Kind::invalidToken:
        return "Session expired";
    case CloudAccessBlockReason::Kind::machineIDRequired:
        return "Device ID required";
    case CloudAccessBlockReason::Kind::unknown:
        // Leaves the switch so that unknown, and a value outside the enumerators, both end in the
        // general label below.
        break;
    }
    return "Blocked";
}

} // namespace

CloudEngineStatusPresentation AccessSessionProjector::cloudEngineStatusPresentation(
    const std::optional<CloudProviderAccessState> &cloudProviderAccess, bool isSignedIn)
{
    if (!cloudProviderAccess)
        return preparing(isSignedIn);
    // The visitor needs a handler for each alternative, so a newly added access state will not
    // compile until it is handled here. All handlers must return the same type, hence the
    // spelled-out CloudEngineStatusPresentation.
    return std::visit(
        Overloaded{
            [](const CloudProviderAccessState::Available &) {
                return CloudEngineStatusPresentation{"Available", CloudStatusTone::neutral, false, std::nullopt};
            },
            [](const CloudProviderAccessState::Unavailable &unavailable) {
                return CloudEngineStatusPresentation{"Unavailable", CloudStatusTone::warning, true,
                                                     CloudAccessPresentationMapper::unavailable(unavailable.issue).message};
            },
            [](const CloudProviderAccessState::Blocked &blocked) {
                return CloudEngineStatusPresentation{
                    blockedLabel(blocked.reason.kind()), CloudStatusTone::danger, true,
                    CloudAccessPresentationMapper::blocked(blocked.reason, blocked.snapshot).message};
            },
            [isSignedIn](const CloudProviderAccessState::Preparing &) { return preparing(isSignedIn); },
        },
        cloudProviderAccess->value());
}

} // namespace quillo::mainui::dashboard::viewmodels
