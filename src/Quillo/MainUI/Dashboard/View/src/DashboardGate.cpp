#include "quillo/mainui/dashboard/view/DashboardGate.h"

namespace quillo::mainui::dashboard::view {

bool requiredPermissionsGranted(platform::PermissionClient &permissions)
{
    return inputPermissionsGranted(permissions) &&
           permissions.microphoneStatus() == audio::MicrophonePermission::Status::authorized;
}

bool inputPermissionsGranted(platform::PermissionClient &permissions)
{
    return permissions.hasAccessibilityPermission(false) && permissions.hasInputMonitoringPermission();
}

GateDecision decideGate(bool permissionsGranted, bool onboardingCompleted)
{
    if (permissionsGranted)
        return {!onboardingCompleted, false};
    return {true, onboardingCompleted};
}

} // namespace quillo::mainui::dashboard::view
