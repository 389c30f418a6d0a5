#pragma once
// The three onboarding steps in the order they are shown, and the labels of
// the step indicator (shown as written, never translated). Any thread.
#include <array>
#include <optional>
#include <string_view>

namespace quillo::mainui::onboarding {

enum class OnboardingStep { permissions = 0, setup = 1, tryIt = 2 };

inline constexpr std::array kAllOnboardingSteps = {OnboardingStep::permissions, OnboardingStep::setup,
                                                   OnboardingStep::tryIt};

// "PERMISSIONS", "SET UP", "TRY IT".
std::string_view indicatorLabel(OnboardingStep step);
// Nothing outside 0 ... 2.
std::optional<OnboardingStep> onboardingStepFromRawValue(int raw);

} // namespace quillo::mainui::onboarding
