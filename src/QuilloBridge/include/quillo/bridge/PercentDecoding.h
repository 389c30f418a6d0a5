#pragma once
// One pass of percent-decoding ("%41" -> "A"), as URL parts and query items
// need it.
#include <optional>
#include <string>
#include <string_view>

namespace quillo {

// Nothing for a "%" not followed by two hexadecimal digits, or for a result
// that is not UTF-8. '+' stays as it is.
std::optional<std::string> percentDecoded(std::string_view text);

} // namespace quillo
