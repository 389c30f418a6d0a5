#pragma once
// How the Compose page draws a compose mode: the marker before its name (a
// symbol for a built-in mode, a dot for one of the user's), the colours of
// the marker and of the editor's swatches when a colour text does not read
// as a colour, and the editor's palette in display order.
#include <array>
#include <string_view>

#include "quillo/bridge/ComposeMode.h"
#include "quillo/bridge/HexColor.h"

namespace quillo::mainui::dashboard::pages {

// The colours a user can give a mode, in the editor's order; the first is
// the colour of a new mode.
inline constexpr std::array<std::string_view, 8> kComposeModePalette{
    "#FF9F0A", "#5856D6", "#FF3B30", "#34C759", "#007AFF", "#FF2D55", "#5AC8FA", "#FFCC00"};

// The standard orange of the dark appearance: a user's mode, or a swatch,
// whose colour text is not a colour.
inline constexpr RgbColor kComposeFallbackOrange{255, 159, 10};
// A built-in mode whose colour text is not a colour.
inline constexpr RgbColor kComposeFallbackWhite{255, 255, 255};

// The symbol of a built-in mode: "textformat.abc" when its name contains
// "Translate" (case-sensitive), "pencil.line" otherwise. Empty for a user's
// mode, which shows a dot instead.
std::string_view composeMarkerSymbol(const ComposeMode &mode);

// The colour of a mode's marker: its own colour, else white for a built-in
// mode and orange for a user's.
RgbColor composeMarkerColor(const ComposeMode &mode);

// The colour of a palette swatch: the entry's colour, else orange.
RgbColor composeSwatchColor(std::string_view colorHex);

} // namespace quillo::mainui::dashboard::pages
