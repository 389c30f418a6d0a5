/*
 * Picks the marker symbol and the colours for a compose mode, with fallbacks for colour texts that
 * do not parse.
 */
#include "quillo/mainui/dashboard/pages/ComposeModeLook.h"

namespace quillo::mainui::dashboard::pages {

std::string_view composeMarkerSymbol(const ComposeMode &mode)
{
    // Custom modes have no symbol.
    if (!mode.isBuiltin)
        return {};
    // The match is case-sensitive and on the name, so renaming a builtin mode can change its
    // symbol.
    return mode.name.find("Translate") != std::string::npos ? "textformat.abc" : "pencil.line";
}

RgbColor composeMarkerColor(const ComposeMode &mode)
{
    return rgbFromHex(mode.colorHex).value_or(mode.isBuiltin ? kComposeFallbackWhite : kComposeFallbackOrange);
}

RgbColor composeSwatchColor(std::string_view colorHex)
{
    return rgbFromHex(colorHex).value_or(kComposeFallbackOrange);
}

} // namespace quillo::mainui::dashboard::pages
