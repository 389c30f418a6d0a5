#pragma once
// The onboarding flow's decisions: the once-a-second gate that keeps the step
// in line with the live permissions, "Continue"/"Finish", "Back", and what a
// change of step does to the continue flag. Each returns what to do; the view
// model carries it out in the order the fields are listed. Pure; any thread.
#include <optional>

#include "quillo/mainui/onboarding/OnboardingStep.h"

namespace quillo::mainui::onboarding {

struct FlowState {
    OnboardingStep step = OnboardingStep::permissions;
    bool canContinue = false;
    friend bool operator==(const FlowState &, const FlowState &) = default;
};

struct FlowDecision {
    // Set onboardingCompleted to false first (the gate found a permission missing).
    bool resetCompleted = false;
    // Then move to this step (the continue flag follows the step-change rule).
    std::optional<OnboardingStep> moveTo;
    // Then write the continue flag.
    std::optional<bool> canContinue;
    // Set onboardingCompleted to true ("Finish").
    bool finish = false;
    // Whether the move is the user's (animated) or the gate's (at once).
    bool animated = false;
    friend bool operator==(const FlowDecision &, const FlowDecision &) = default;
};

// The continue flag right after the step became `to`: the try-it step may
// always finish, the permissions step waits for its first poll, the setup step
// keeps the flag until it applies its selection.
bool canContinueAfterStepChange(OnboardingStep to, bool current);

FlowDecision decideGate(const FlowState &state, bool allGranted, bool onboardingCompleted);
FlowDecision decideAdvance(const FlowState &state);
FlowDecision decideGoBack(const FlowState &state);

} // namespace quillo::mainui::onboarding
