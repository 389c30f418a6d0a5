/*
 * Turns a tint token into the lower-case name under which it is handed on as text.
 */
#include "quillo/mainui/dashboard/pages/CardTint.h"

namespace quillo::mainui::dashboard::pages {

std::string_view tokenName(TintToken token)
{
    switch (token) {
    case TintToken::white:
        return "white";
    case TintToken::accent:
        return "accent";
    case TintToken::green:
        return "green";
    case TintToken::cyan:
        return "cyan";
    case TintToken::red:
        return "red";
    case TintToken::amber:
        return "amber";
    case TintToken::clear:
        return "clear";
    }
    // Reached only by a value outside the enumerators; the switch has no default, so compilers can
    // warn about an unhandled token.
    return "clear";
}

} // namespace quillo::mainui::dashboard::pages
