#pragma once
// ASCII character helpers that never consult the process locale. The C and C++
// library functions (std::tolower, std::isxdigit, ...) follow the locale the
// application sets at start-up, in which, for one, Turkish lower-cases 'I' to
// something other than 'i'. Use these wherever text is matched against fixed
// ASCII keys, schemes, file extensions or wire values. Pure; thread-safe.
#include <optional>
#include <string>
#include <string_view>

namespace quillo::ascii {

// 'A'..'Z' become 'a'..'z'; every other byte (UTF-8 included) is unchanged.
constexpr char toLower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `text` with every ASCII upper-case letter lower-cased.
std::string lowered(std::string_view text);

// The value of one hexadecimal digit (0-9, a-f, A-F); nothing for any other byte.
constexpr std::optional<int> hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return std::nullopt;
}

} // namespace quillo::ascii
