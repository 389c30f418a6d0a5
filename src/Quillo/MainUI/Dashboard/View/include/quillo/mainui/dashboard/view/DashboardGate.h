#pragma once
// Whether the main window shows the onboarding or the dashboard. The
// dashboard shows only once the three permissions are granted and the user
// has finished the onboarding; a permission found missing also forgets that
// the onboarding was ever finished, so the user goes through it again.
#include "quillo/platform/PermissionClient.h"

namespace quillo::mainui::dashboard::view {

struct GateDecision {
    bool showOnboarding = true;
    // Write onboardingCompleted back to false.
    bool resetOnboardingCompleted = false;

    bool operator==(const GateDecision &) const = default;
};

// Accessibility (never prompting), then input monitoring, then the
// microphone, stopping at the first one missing. Only an authorised
// microphone counts; not determined, restricted and denied are missing.
bool requiredPermissionsGranted(platform::PermissionClient &permissions);
// Accessibility and input monitoring alone.
bool inputPermissionsGranted(platform::PermissionClient &permissions);

GateDecision decideGate(bool permissionsGranted, bool onboardingCompleted);

} // namespace quillo::mainui::dashboard::view
