/*
 * Trims the text, gathers its digits into one 24-bit number and cuts that into the red, green and
 * blue bytes.
 */
#include "quillo/designsystem/HexStringColor.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::designsystem {
namespace {

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

std::optional<QColor> colorFromHexString(const QString &text)
{
    const std::string trimmed = unicode::trimmed(text.toStdString());
    std::string_view digits = trimmed;
    if (!digits.empty() && digits.front() == '#')
        digits.remove_prefix(1);
    // The exact length also bounds the sum below at 0xFFFFFF, so an int cannot overflow.
    if (digits.size() != 6)
        return std::nullopt;
    int value = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0)
            return std::nullopt;
        value = value * 16 + digit;
    }
    // For "#FF9F0A" the three bytes are 255, 159 and 10.
    return QColor::fromRgb((value >> 16) & 0xFF, (value >> 8) & 0xFF, value & 0xFF);
}

} // namespace quillo::designsystem
