/*
 * Pulls cookie values and session tokens out of text that may be raw set-cookie headers or a JSON
 * object of cookies. The text first loses its header labels in normalizeSetCookiePayload; lookups
 * by full name then prefer the JSON map and fall back on scanCookie, while the suffix search scans
 * the text alone. Empty values and values with control characters count as absent, and malformed
 * JSON or Base64 gives no result instead of an exception. No state is kept between calls.
 */
#include "quillo/auth/AuthCookieParser.h"

#include <QByteArray>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <vector>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::auth {
namespace {

using CookieMap = std::map<std::string, std::string>;

constexpr std::string_view kLabel = "set-cookie";
constexpr std::size_t kSuffixContextLength = 96;

bool isControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool hasControlCharacter(std::string_view text)
{
    for (const char32_t c : unicode::toUtf32(text)) {
        if (isControl(c))
            return true;
    }
    return false;
}

// The value, unless it is empty or holds a control character.
std::optional<std::string> usable(std::optional<std::string> value)
{
    if (!value || value->empty() || hasControlCharacter(*value))
        return std::nullopt;
    return value;
}

// Gives the byte count that a UTF-8 lead byte announces: 0xE2 gives 3. Continuation bytes and
// values from 0xF8 up give 1, so a caller that steps by the result moves forward even in malformed
// text.
std::size_t codePointLength(unsigned char lead)
{
    if (lead >= 0xF0 && lead <= 0xF7)
        return 4;
    if (lead >= 0xE0)
        return lead <= 0xEF ? 3 : 1;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

// Length in bytes of the white space (and line breaks) that starts at `at`.
std::size_t whitespaceRun(std::string_view text, std::size_t at)
{
    std::size_t end = at;
    while (end < text.size()) {
        // Clipped to the bytes that are left, so a sequence cut short at the end cannot push `end`
        // past the text.
        const std::size_t length = std::min(codePointLength(static_cast<unsigned char>(text[end])), text.size() - end);
        const auto next = unicode::firstCodePoint(text.substr(end, length));
        if (!next || !unicode::isWhiteSpaceProperty(*next))
            break;
        end += length;
    }
    return end - at;
}

// Length of a "set-cookie <ws> : <ws>" label starting at `at`, or 0.
std::size_t labelAt(std::string_view text, std::size_t at)
{
    // `at` must not lie beyond the end, because this unsigned subtraction would wrap. For
    // "Set-Cookie : a=1" at 0 the result is 13: ten bytes of label, a space, the colon and another
    // space.
    if (text.size() - at < kLabel.size())
        return 0;
    for (std::size_t i = 0; i < kLabel.size(); ++i) {
        if (ascii::toLower(text[at + i]) != kLabel[i])
            return 0;
    }
    std::size_t end = at + kLabel.size();
    end += whitespaceRun(text, end);
    if (end >= text.size() || text[end] != ':')
        return 0;
    ++end;
    end += whitespaceRun(text, end);
    return end - at;
}

// The code point that ends just before byte `at` (which starts a code point).
char32_t codePointBefore(std::string_view text, std::size_t at)
{
    // `at` must be above 0, or this wraps. The loop steps over at most three continuation bytes,
    // since a UTF-8 code point has no more than four bytes.
    std::size_t start = at - 1;
    for (int back = 0; back < 3 && start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80; ++back)
        --start;
    return unicode::firstCodePoint(text.substr(start, at - start)).value_or(0xFFFD);
}

// Tells whether a character could belong to a cookie name, in which case a match right after it is
// part of a longer name. Letters and digits outside ASCII count too.
bool continuesCookieName(char32_t c)
{
    static constexpr std::u32string_view kNameSymbols = U"!#$%&'*+-.^_`|~";
    return unicode::isAlphabetic(c) || unicode::hasNumericType(c) || kNameSymbols.find(c) != std::u32string_view::npos;
}

// From `from` to the first ';', ',', CR or LF (or the end).
std::string_view valueFrom(std::string_view text, std::size_t from)
{
    const auto end = text.find_first_of(";,\r\n", from);
    return text.substr(from, end == std::string_view::npos ? std::string_view::npos : end - from);
}

// Reads a member as either a plain string or an object with a string "value", and skips other
// kinds: {"a":"1","b":{"value":"2"},"c":3} gives a=1 and b=2. A map that ends up empty is reported
// as nothing.
std::optional<CookieMap> parseCookieJSONMapIfPresent(std::string_view text)
{
    const std::string trimmedText = unicode::trimmed(text);
    if (trimmedText.empty() || trimmedText.front() != '{')
        return std::nullopt;
    // With exceptions off, bad input yields a discarded value, which the object test below turns
    // away.
    const auto document = nlohmann::json::parse(trimmedText, nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    CookieMap map;
    for (const auto &[name, value] : document.items()) {
        if (value.is_string()) {
            map[name] = value.get<std::string>();
        } else if (value.is_object()) {
            const auto inner = value.find("value");
            if (inner != value.end() && inner->is_string())
                map[name] = inner->get<std::string>();
        }
    }
    if (map.empty())
        return std::nullopt;
    return map;
}

// The JSON map's non-empty value for `name`, else the scanned one.
std::optional<std::string> lookUp(const std::optional<CookieMap> &map, std::string_view name,
                                  std::string_view normalized)
{
    if (map) {
        const auto found = map->find(std::string(name));
        if (found != map->end()) {
            // An unusable value in the map does not end the search; the scan below still gets its
            // turn.
            if (auto value = usable(found->second))
                return value;
        }
    }
    return AuthCookieParser::scanCookie(name, normalized).value;
}

// Base64url (padding optional) decoded strictly; nothing on any other character.
std::optional<QByteArray> decodeBase64Url(std::string_view text)
{
    QByteArray data(text.data(), static_cast<qsizetype>(text.size()));
    data.replace('-', '+').replace('_', '/');
    // The padding is restored because the strict decoder wants a length divisible by four: 6
    // characters get two '='.
    while (data.size() % 4 != 0)
        data.append('=');
    auto decoded = QByteArray::fromBase64Encoding(data, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<nlohmann::json> decodeJsonObject(std::string_view base64Url)
{
    const auto data = decodeBase64Url(base64Url);
    if (!data)
        return std::nullopt;
    auto document = nlohmann::json::parse(data->begin(), data->end(), nullptr, /*allow_exceptions=*/false);
    if (!document.is_object())
        return std::nullopt;
    return document;
}

std::optional<std::string> nonEmptyText(const nlohmann::json &object, const char *member)
{
    const auto found = object.find(member);
    if (found == object.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

// Expects Base64url JSON with the token nested two levels deep, at session.session.token.
std::optional<std::string> extractSessionTokenFromCompactSessionData(std::string_view value)
{
    const auto document = decodeJsonObject(value);
    if (!document)
        return std::nullopt;
    const auto outer = document->find("session");
    if (outer == document->end() || !outer->is_object())
        return std::nullopt;
    const auto inner = outer->find("session");
    if (inner == outer->end() || !inner->is_object())
        return std::nullopt;
    return nonEmptyText(*inner, "token");
}

std::optional<std::string> extractSessionTokenFromJWTPayload(std::string_view value)
{
    const auto firstDot = value.find('.');
    if (firstDot == std::string_view::npos)
        return std::nullopt;
    const auto secondDot = value.find('.', firstDot + 1);
    // Takes the middle segment: in "h.p.s" the dots are at 1 and 3, so one character from index 2
    // is kept. Without a second dot the payload runs to the end.
    const auto payload = value.substr(firstDot + 1, secondDot == std::string_view::npos ? std::string_view::npos
                                                                                       : secondDot - firstDot - 1);
    const auto document = decodeJsonObject(payload);
    if (!document)
        return std::nullopt;
    // A token inside "session" wins over one at the top level, which is tried when the nested one
    // is missing or empty.
    if (const auto session = document->find("session"); session != document->end() && session->is_object()) {
        if (auto token = nonEmptyText(*session, "token"))
            return token;
    }
    return nonEmptyText(*document, "token");
}

} // namespace

// Removes a label wherever it stands, not just at the start of a line, and counts it. "Set-Cookie:
// a=1" and "set-cookie: b=2" on two lines become "a=1" and "b=2" with a count of 2; the line break
// before the second label stays and so still ends the first value.
AuthCookieParser::Normalized AuthCookieParser::normalizeSetCookiePayload(std::string_view text)
{
    Normalized result;
    std::size_t at = 0;
    while (at < text.size()) {
        if (const std::size_t label = labelAt(text, at)) {
            ++result.strippedHeaderLabels;
            at += label;
            continue;
        }
        result.normalized += text[at++];
    }
    if (result.strippedHeaderLabels == 0)
        result.normalized = std::string(text);
    return result;
}

// The last usable value wins, while matchCount also counts matches whose value is unusable: for
// "a" in "a=1; a=2; a=" the value is "2" and the count is 3.
AuthCookieParser::ScanResult AuthCookieParser::scanCookie(std::string_view name, std::string_view normalizedText)
{
    ScanResult result;
    const std::string needle = std::string(name) + "=";
    std::size_t position = 0;
    for (;;) {
        const auto found = normalizedText.find(needle, position);
        if (found == std::string_view::npos)
            return result;
        // Moved on before the checks, so a rejected match cannot be found again.
        position = found + needle.size();
        if (found > 0 && continuesCookieName(codePointBefore(normalizedText, found)))
            continue; // the tail of a longer name
        ++result.matchCount;
        if (auto value = usable(unicode::trimmed(valueFrom(normalizedText, position))))
            result.value = std::move(value);
    }
}

std::optional<std::string> AuthCookieParser::extractCookieValue(std::string_view name, std::string_view setCookieText)
{
    const auto normalized = normalizeSetCookiePayload(setCookieText).normalized;
    const auto map = parseCookieJSONMapIfPresent(normalized);
    const std::string base(name);
    // A prefixed name goes before the bare one, and both the map and the scan are tried for a name
    // before the next. A bare-name scan does not pick up the prefixed cookie, since the '-' before
    // it continues a name.
    for (const std::string &candidate : {"__Host-" + base, "__Secure-" + base, base}) {
        if (auto value = lookUp(map, candidate, normalized))
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> AuthCookieParser::extractCookieValueExact(std::string_view name,
                                                                     std::string_view setCookieText)
{
    const auto normalized = normalizeSetCookiePayload(setCookieText).normalized;
    return lookUp(parseCookieJSONMapIfPresent(normalized), name, normalized);
}

// Finds a cookie by the end of its name, provided "better-auth" stands somewhere in the text just
// before the match. The suffix itself is outside that window, so it cannot supply the marker. As
// in scanCookie, the last usable value wins.
std::optional<std::string> AuthCookieParser::extractCookieValueBySuffix(std::string_view suffix,
                                                                        std::string_view setCookieText)
{
    const auto normalized = normalizeSetCookiePayload(setCookieText).normalized;
    const std::string_view text = normalized;
    const std::string needle = std::string(suffix) + "=";
    std::optional<std::string> result;
    std::size_t position = 0;
    for (;;) {
        const auto found = text.find(needle, position);
        if (found == std::string_view::npos)
            return result;
        position = found + needle.size();

        // Up to 96 characters (code points) before the occurrence.
        std::size_t contextStart = found;
        // One turn steps back one code point; the inner loop passes over continuation bytes so
        // that the window does not begin in the middle of a character.
        for (std::size_t count = 0; count < kSuffixContextLength && contextStart > 0; ++count) {
            --contextStart;
            while (contextStart > 0 && (static_cast<unsigned char>(text[contextStart]) & 0xC0) == 0x80)
                --contextStart;
        }
        const std::string context = ascii::lowered(text.substr(contextStart, found - contextStart));
        if (context.find("better-auth") == std::string::npos)
            continue;

        std::string value = unicode::trimmed(valueFrom(text, position));
        // Quotes come off in layers, with a trim after each one, and need not pair up: a value
        // wrapped in single quotes and then in double quotes loses both.
        while (!value.empty() && (value.front() == '"' || value.front() == '\'')) {
            value.erase(0, 1);
            value = unicode::trimmed(value);
        }
        while (!value.empty() && (value.back() == '"' || value.back() == '\'')) {
            value.pop_back();
            value = unicode::trimmed(value);
        }
        if (auto kept = usable(std::move(value)))
            result = std::move(kept);
    }
}

std::optional<std::string> AuthCookieParser::extractSessionTokenFromSessionDataCookie(std::string_view setCookieText)
{
    const auto normalized = normalizeSetCookiePayload(setCookieText).normalized;
    const auto map = parseCookieJSONMapIfPresent(normalized);
    for (const char *name :
         {"__Host-better-auth.session_data", "__Secure-better-auth.session_data", "better-auth.session_data"}) {
        const auto value = lookUp(map, name, normalized);
        if (!value)
            continue;
        // A value with dots fails the strict Base64 decoding here and is then tried as a JWT. If
        // neither form holds a usable token, the next cookie name gets a try.
        if (auto token = usable(extractSessionTokenFromCompactSessionData(*value)))
            return token;
        if (auto token = usable(extractSessionTokenFromJWTPayload(*value)))
            return token;
    }
    return std::nullopt;
}

} // namespace quillo::auth
