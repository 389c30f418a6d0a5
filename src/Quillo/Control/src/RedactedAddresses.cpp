#include "quillo/control/RedactedAddresses.h"

#include "quillo/bridge/UrlRedaction.h"

namespace quillo::control {
namespace {

bool isLetter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isSchemeCharacter(char c)
{
    return isLetter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool endsAddress(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' || c == '\'' || c == '<' || c == '>';
}

} // namespace

std::string redactedAddresses(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    std::size_t searchFrom = 0;
    while (true) {
        const std::size_t marker = text.find("://", searchFrom);
        if (marker == std::string_view::npos)
            break;
        std::size_t start = marker;
        // Stops at copied, so characters already written out are not taken into a second address.
        while (start > copied && isSchemeCharacter(text[start - 1]))
            --start;
        if (start == marker || !isLetter(text[start])) {
            // Only the search moves on; copied stays, so the skipped text goes out with the next
            // plain stretch.
            searchFrom = marker + 3;
            continue;
        }
        std::size_t end = marker + 3;
        while (end < text.size() && !endsAddress(text[end]))
            ++end;
        out.append(text.substr(copied, start - copied));
        out += redactedUrl(text.substr(start, end - start));
        copied = end;
        searchFrom = end;
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace quillo::control
