#pragma once
// The page of the main window that a blocked start-up or preflight asks to
// show. Raw values equal the case names.
#include <optional>
#include <string_view>

namespace quillo::app {

enum class MainUIRoute { onboarding, transcribe, settings };

std::string_view rawValue(MainUIRoute route);
// Exactly the three raw values, case-sensitively; nothing for any other text.
std::optional<MainUIRoute> mainUIRouteFromRawValue(std::string_view raw);

} // namespace quillo::app
