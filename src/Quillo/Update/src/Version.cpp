#include "quillo/update/Version.h"

#include <cstddef>

namespace quillo::update {

namespace {

// The leading digits of `part` without leading zeros ("007rc" -> "7", "" -> "").
std::string_view digitsOf(std::string_view part)
{
    std::size_t end = 0;
    while (end < part.size() && part[end] >= '0' && part[end] <= '9')
        ++end;
    std::string_view digits = part.substr(0, end);
    while (!digits.empty() && digits.front() == '0')
        digits.remove_prefix(1);
    return digits;
}

// Compares two digit strings as numbers of any length.
std::strong_ordering compareNumbers(std::string_view left, std::string_view right)
{
    if (left.size() != right.size())
        return left.size() <=> right.size();
    return left.compare(right) <=> 0;
}

// The next dot-separated part of `text`, removed from it.
std::string_view takePart(std::string_view &text)
{
    const auto dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return part;
}

} // namespace

std::strong_ordering compareVersions(std::string_view left, std::string_view right)
{
    while (!left.empty() || !right.empty()) {
        const auto order = compareNumbers(digitsOf(takePart(left)), digitsOf(takePart(right)));
        if (order != 0)
            return order;
    }
    return std::strong_ordering::equal;
}

} // namespace quillo::update
