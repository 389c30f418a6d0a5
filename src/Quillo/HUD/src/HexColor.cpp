/*
 * Converts hex colour text to a QColor through rgbFromHex(), passing its failure on as nullopt.
 */
#include "quillo/hud/HexColor.h"

#include "quillo/bridge/HexColor.h"

namespace quillo::hud {

std::optional<QColor> colorFromHex(const QString &text)
{
    const auto rgb = rgbFromHex(text.toStdString());
    if (!rgb)
        return std::nullopt;
    return QColor(rgb->red, rgb->green, rgb->blue);
}

} // namespace quillo::hud
