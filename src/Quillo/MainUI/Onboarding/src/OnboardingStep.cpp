/*
 * Maps a step to its indicator label and a raw number to a step.
 */
#include "quillo/mainui/onboarding/OnboardingStep.h"

namespace quillo::mainui::onboarding {

std::string_view indicatorLabel(OnboardingStep step)
{
    switch (step) {
    case OnboardingStep::permissions:
        return "PERMISSIONS";
    case OnboardingStep::setup:
        return "SET UP";
    case OnboardingStep::tryIt:
        return "TRY IT";
    }
    return {};
}

std::optional<OnboardingStep> onboardingStepFromRawValue(int raw)
{
    // Checked before the cast, which would accept any int: 2 gives tryIt, 3 gives nothing. A step
    // added to the enum needs this bound raised.
    if (raw < 0 || raw > 2)
        return std::nullopt;
    return static_cast<OnboardingStep>(raw);
}

} // namespace quillo::mainui::onboarding
