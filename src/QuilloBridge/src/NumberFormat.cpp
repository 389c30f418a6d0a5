#include "quillo/bridge/NumberFormat.h"

#include <charconv>
#include <cmath>

namespace quillo {

std::string formatFixed(double value, int decimals)
{
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    if (decimals < 0)
        decimals = 0;
    // Large enough for any finite double in fixed notation (309 digits) plus decimals.
    char buffer[400];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (error != std::errc())
        return "nan";
    return std::string(buffer, end);
}

} // namespace quillo
