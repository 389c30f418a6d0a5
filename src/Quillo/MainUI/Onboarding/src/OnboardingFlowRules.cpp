/*
 * Decides what the gate, "Continue" and "Back" do, as pure functions from the flow's state to a
 * FlowDecision. The view model's apply() carries a decision out: it takes the flag from
 * canContinueAfterStepChange() when the step changes, then lets the decision's own canContinue
 * override it.
 */
#include "quillo/mainui/onboarding/OnboardingFlowRules.h"

namespace quillo::mainui::onboarding {

bool canContinueAfterStepChange(OnboardingStep to, bool current)
{
    switch (to) {
    case OnboardingStep::tryIt:
        return true;
    case OnboardingStep::permissions:
        return false;
    // Carried over, because the setup model reports its own value as soon as it is made.
    case OnboardingStep::setup:
        return current;
    }
    return current;
}

FlowDecision decideGate(const FlowState &state, bool allGranted, bool onboardingCompleted)
{
    FlowDecision decision;
    if (allGranted) {
        // Nothing to do once the flow is completed or past the permissions step; otherwise each
        // look would throw the user back to setup.
        if (onboardingCompleted || state.step != OnboardingStep::permissions)
            return decision;
        decision.moveTo = OnboardingStep::setup;
        decision.canContinue = true;
        return decision;
    }
    decision.resetCompleted = onboardingCompleted;
    // Already at the permissions step, no move is asked for, so its model is not made anew at
    // every look.
    if (state.step != OnboardingStep::permissions)
        decision.moveTo = OnboardingStep::permissions;
    decision.canContinue = false;
    return decision;
}

FlowDecision decideAdvance(const FlowState &state)
{
    FlowDecision decision;
    // The flag is the only guard here: a false one gives an empty decision, which apply() turns
    // into no change.
    if (!state.canContinue)
        return decision;
    switch (state.step) {
    case OnboardingStep::permissions:
        decision.moveTo = OnboardingStep::setup;
        decision.animated = true;
        break;
    case OnboardingStep::setup:
        decision.moveTo = OnboardingStep::tryIt;
        decision.animated = true;
        break;
    case OnboardingStep::tryIt:
        decision.finish = true;
        break;
    }
    return decision;
}

FlowDecision decideGoBack(const FlowState &state)
{
    FlowDecision decision;
    switch (state.step) {
    case OnboardingStep::permissions:
        break;
    case OnboardingStep::setup:
        decision.moveTo = OnboardingStep::permissions;
        decision.canContinue = false;
        decision.animated = true;
        break;
    case OnboardingStep::tryIt:
        // Sets no flag: the true of the try-it step is carried over until the setup model reports.
        decision.moveTo = OnboardingStep::setup;
        decision.animated = true;
        break;
    }
    return decision;
}

} // namespace quillo::mainui::onboarding
