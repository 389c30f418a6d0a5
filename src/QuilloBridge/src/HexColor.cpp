#include "quillo/bridge/HexColor.h"

#include <string>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo {
namespace {

// How an unsigned number parser reads the characters: hexadecimal digits,
// after one optional "+"; "-" only before zeros.
std::optional<std::uint32_t> parseUnsignedHex(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        const auto digit = ascii::hexDigitValue(c);
        if (!digit)
            return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(*digit);
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<RgbColor> rgbFromHex(std::string_view text)
{
    const std::string trimmed = unicode::trimmed(text);
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '#')
        digits.remove_prefix(1);
    // Six user-perceived characters; the parse below then admits ASCII only.
    if (unicode::graphemeCount(digits) != 6)
        return std::nullopt;
    const auto value = parseUnsignedHex(digits);
    if (!value)
        return std::nullopt;
    return RgbColor{static_cast<std::uint8_t>((*value >> 16) & 0xFF), static_cast<std::uint8_t>((*value >> 8) & 0xFF),
                    static_cast<std::uint8_t>(*value & 0xFF)};
}

} // namespace quillo
