#include "quillo/hud/HexColor.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::hud {
namespace {

std::optional<int> hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

// An unsigned number parser's reading of the six characters: hex digits, after
// one optional "+"; "-" is accepted only before zeros (the value is then 0).
std::optional<unsigned> parseUnsignedHex(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty())
        return std::nullopt;
    unsigned value = 0;
    for (char c : text) {
        const auto digit = hexDigit(c);
        if (!digit)
            return std::nullopt;
        value = value * 16 + static_cast<unsigned>(*digit);
    }
    if (negative && value != 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QColor> colorFromHex(const QString &text)
{
    std::string trimmed = unicode::trimmed(text.toStdString());
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '#')
        digits.remove_prefix(1);
    if (unicode::graphemeCount(digits) != 6)
        return std::nullopt;
    const auto value = parseUnsignedHex(digits);
    if (!value)
        return std::nullopt;
    return QColor(static_cast<int>((*value >> 16) & 0xFF), static_cast<int>((*value >> 8) & 0xFF),
                  static_cast<int>(*value & 0xFF));
}

} // namespace quillo::hud
