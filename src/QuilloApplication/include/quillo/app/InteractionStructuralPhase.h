#pragma once
// The coarse phase of an interaction, derived from the push-to-talk phase.
#include <optional>
#include <string_view>

namespace quillo::app {

enum class InteractionStructuralPhase { idle, disabled, arming, capturing, processing, inserting };

std::string_view rawValue(InteractionStructuralPhase phase);
std::optional<InteractionStructuralPhase> interactionStructuralPhaseFromRawValue(std::string_view text);

} // namespace quillo::app
