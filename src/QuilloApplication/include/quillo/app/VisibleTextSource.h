#pragma once
// Where the first text shown to the user came from: streaming text in the
// HUD, the complete result, or nothing.
#include <optional>
#include <string_view>

namespace quillo::app {

enum class VisibleTextSource { hud, complete, none };

std::string_view rawValue(VisibleTextSource source);
std::optional<VisibleTextSource> visibleTextSourceFromRawValue(std::string_view text);

} // namespace quillo::app
