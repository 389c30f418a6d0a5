#pragma once
// How a capture ends: when the hotkey goes up, or as soon as a stop is asked.
#include <optional>
#include <string_view>

namespace quillo::app {

enum class InteractionReleaseStrategy { awaitHotkeyRelease, stopImmediately };

std::string_view rawValue(InteractionReleaseStrategy strategy);
std::optional<InteractionReleaseStrategy> interactionReleaseStrategyFromRawValue(std::string_view text);

} // namespace quillo::app
