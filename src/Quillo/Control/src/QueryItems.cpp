/*
 * Splits the query part of a request target at "&" and "=" first and percent-decodes each name and
 * value afterwards, so an encoded "%26" or "%3D" stays inside its item.
 */
#include "quillo/control/QueryItems.h"

#include <optional>

#include "quillo/bridge/PercentDecoding.h"

namespace quillo::control {
namespace {

std::string decodedOrAsIs(std::string_view text)
{
    return percentDecoded(text).value_or(std::string(text));
}

} // namespace

QueryItems parseQueryItems(std::string_view target)
{
    QueryItems items;
    const auto mark = target.find('?');
    if (mark == std::string_view::npos)
        return items;
    auto query = target.substr(mark + 1);
    while (!query.empty()) {
        const auto amp = query.find('&');
        auto piece = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        const auto keyStart = piece.find_first_not_of('=');
        if (keyStart == std::string_view::npos)
            continue; // empty, or only "=" signs
        // Leading "=" signs are dropped and the next one divides: "==a=b=c" gives the name "a" and
        // the value "b=c".
        piece.remove_prefix(keyStart);
        const auto equals = piece.find('=');
        const auto key = piece.substr(0, equals);
        const auto value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
        // Assignment lets a later duplicate win: "?a=1&a=2" leaves "a" as "2".
        items[decodedOrAsIs(key)] = decodedOrAsIs(value);
    }
    return items;
}

} // namespace quillo::control
