#pragma once
// Release versions compared part by part: "1.10.2" is split at the dots and
// each part compared as a number (its leading digits; a part without digits
// counts as 0, and what follows the digits is ignored), missing parts count
// as 0, so "1.2" equals "1.2.0" and "1.10" is newer than "1.9". Pure.
#include <compare>
#include <string_view>

namespace quillo::update {

std::strong_ordering compareVersions(std::string_view left, std::string_view right);

} // namespace quillo::update
