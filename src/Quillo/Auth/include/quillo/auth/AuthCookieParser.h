#pragma once
// Finds cookie values in the cookie text of a sign-in callback: Set-Cookie
// header text (several cookies with attributes, perhaps still labelled
// "Set-Cookie:", separated by commas or line breaks) or a JSON object from
// cookie names to values. Pure functions; safe from any thread.
//
// A value is only ever returned free of control characters (CR, LF, NUL,
// tab, DEL, ...): one that holds any counts as not found, because these values
// go into Cookie and Authorization headers.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::auth {

class AuthCookieParser {
public:
    AuthCookieParser() = delete;

    struct Normalized {
        std::string normalized;
        std::size_t strippedHeaderLabels = 0;
    };

    // What a scan for one cookie name found: the last non-empty value and
    // the number of occurrences accepted (empty ones included).
    struct ScanResult {
        std::optional<std::string> value;
        std::size_t matchCount = 0;
    };

    // Removes every "Set-Cookie:" label (any letter case, white space around
    // the colon) and reports how many it removed.
    static Normalized normalizeSetCookiePayload(std::string_view text);

    // The value of `name`, trying "__Host-" + name, "__Secure-" + name, then name.
    static std::optional<std::string> extractCookieValue(std::string_view name, std::string_view setCookieText);
    // The value of exactly `name`.
    static std::optional<std::string> extractCookieValueExact(std::string_view name, std::string_view setCookieText);
    // The value of any cookie whose name ends in `suffix` and that has
    // "better-auth" in the 96 characters before it; the last one wins.
    static std::optional<std::string> extractCookieValueBySuffix(std::string_view suffix,
                                                                 std::string_view setCookieText);
    // The session token inside a "better-auth.session_data" cookie.
    static std::optional<std::string> extractSessionTokenFromSessionDataCookie(std::string_view setCookieText);

    // The scan behind the lookups, on already normalised text (the sign-in
    // diagnostics count matches with it).
    static ScanResult scanCookie(std::string_view name, std::string_view normalizedText);
};

} // namespace quillo::auth
