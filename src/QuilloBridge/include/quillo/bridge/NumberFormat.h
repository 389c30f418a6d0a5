#pragma once
// Locale-independent number formatting: always '.' as the decimal separator,
// no grouping, the same rounding as printf's "%.Nf".
#include <string>

namespace quillo {

// formatFixed(12.345, 1) == "12.3"; NaN gives "nan", infinities "inf"/"-inf".
std::string formatFixed(double value, int decimals);

} // namespace quillo
