#pragma once
// The colour of a compose mode, written as six hexadecimal digits ("#FF9F0A").
// Pure and free of any GUI type: the views make their own colour from the
// three components.
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillo {

struct RgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    friend bool operator==(const RgbColor &, const RgbColor &) = default;
};

// White space and line breaks around the text are ignored, and so is one
// leading "#". What remains must be six characters that read as one unsigned
// hexadecimal number: digits 0-9, a-f and A-F, after at most one "+", or a "-"
// followed only by zeros (which reads as 0). Anything else (shorthand, an alpha
// pair, a second "#", a space inside) gives nothing.
std::optional<RgbColor> rgbFromHex(std::string_view text);

} // namespace quillo
