#pragma once
// Reads the automatic fallback's outcome from a selection decision: the
// provider to switch to and the reasons as one log field. Pure; any thread.
#include <optional>
#include <span>
#include <string>

#include "quillo/domain/transcribe/TranscribeSelectionPolicy.h"

namespace quillo::preflight::AutoFallbackSelectionPlanner {

// The provider named by the decision's last switch effect, or nothing.
std::optional<AIProviderConfig> fallbackProvider(const domain::transcribe::TranscribeSelectionDecision &decision,
                                                 std::span<const AIProviderConfig> providers);
// The reasons' raw values joined with "," ("" for none).
std::string fallbackChainDescription(std::span<const domain::transcribe::TranscribeFallbackReason> chain);

} // namespace quillo::preflight::AutoFallbackSelectionPlanner
