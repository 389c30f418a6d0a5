#pragma once
// The four kinds of insertion target, each with its own insertion strategy.
#include <string_view>

namespace quillo::platform {

enum class InsertionAppProfile { terminal, web, eventDrivenSinglePass, normal };

// "terminal", "web", "event-driven-single-pass", "normal".
std::string_view describe(InsertionAppProfile profile);

} // namespace quillo::platform
