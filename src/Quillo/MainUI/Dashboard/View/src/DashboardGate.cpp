#include "quillo/mainui/dashboard/view/DashboardGate.h"

namespace quillo::mainui::dashboard::view {

bool requiredPermissionsGranted(platform::PermissionClient &permissions)
{
    return permissions.hasAccessibilityPermission(false) && permissions.hasInputMonitoringPermission() &&
           permissions.microphoneStatus() == audio::MicrophonePermission::Status::authorized;
}

GateDecision decideGate(bool permissionsGranted, bool onboardingCompleted)
{
    if (permissionsGranted)
        return {!onboardingCompleted, false};
    return {true, onboardingCompleted};
}

} // namespace quillo::mainui::dashboard::view
