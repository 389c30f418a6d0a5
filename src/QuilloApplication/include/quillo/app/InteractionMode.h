#pragma once
// What an interaction is: push-to-talk or compose (none between interactions).
#include <optional>
#include <string_view>

namespace quillo::app {

enum class InteractionMode { none, pushToTalk, compose };

// The case name; construction from text is an exact match.
std::string_view rawValue(InteractionMode mode);
std::optional<InteractionMode> interactionModeFromRawValue(std::string_view text);

} // namespace quillo::app
