/*
 * Takes the text of a sign-in callback URL and returns the session token carried in its "cookie"
 * query item, or an error naming the stage that gave up. The scheme is checked on the raw text,
 * then QUrl splits the rest into an encoded and a decoded list of query items matched by position.
 * The cookie text is percent-decoded repeatedly and normalised by AuthCookieParser before three
 * lookups are tried in turn. Progress goes to the optional log sink as names, counts and lengths,
 * without the cookie text or the token. No state is kept between calls.
 */
#include "quillo/auth/SessionTokenExtraction.h"

#include <QUrl>
#include <QUrlQuery>

#include <nlohmann/json.hpp>

#include <vector>

#include "quillo/auth/AuthCookieParser.h"
#include "quillo/bridge/PercentDecoding.h"

namespace quillo::auth {
namespace {

constexpr std::string_view kSessionTokenName = "better-auth.session_token";
constexpr std::string_view kHostSessionToken = "__Host-better-auth.session_token";
constexpr std::string_view kSecureSessionToken = "__Secure-better-auth.session_token";
// Limits the passes made after the single decode that extractSessionToken gives the encoded item,
// so such a value can be decoded four times in all.
constexpr int kMaxDecodePasses = 3;

void emit(const AuthLogSink &log, const std::string &line)
{
    // The sink may be empty. Callers build the line before this test, so its text costs the same
    // either way.
    if (log)
        log("[AuthStore] " + line);
}

std::string boolText(bool value) { return value ? "true" : "false"; }

// Plain ASCII ranges, so the locale has no say and the bytes of a non-ASCII letter do not match.
bool isSchemeStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool isSchemeCharacter(char c)
{
    return isSchemeStart(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// A query item as written: the name, and the value when there is an '='.
struct RawQueryItem {
    std::string name;
    // Unset for "a", empty text for "a=". A bare "cookie" therefore offers no value to
    // extractSessionToken.
    std::optional<std::string> value;
};

// The parsed callback: its host, path and query items, encoded and decoded.
struct CallbackParts {
    std::optional<std::string> scheme;
    // Left unset when the URL has no host, which the log lines show as "nil".
    std::optional<std::string> host;
    std::string path;
    bool hasQuery = false;
    std::vector<RawQueryItem> encodedItems;
    // Matched to encodedItems by position, so neither list may be reordered or filtered on its
    // own.
    std::vector<RawQueryItem> decodedItems;
};

std::optional<CallbackParts> splitCallback(std::string_view text)
{
    // Strict parsing, never against a base: a malformed escape or a character
    // a URL cannot hold makes the callback unusable.
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())), QUrl::StrictMode);
    // A URL without a scheme counts as relative, so past this test the scheme is not empty.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    CallbackParts parts;
    parts.scheme = url.scheme().toStdString();
    if (!url.host().isEmpty())
        parts.host = url.host(QUrl::FullyEncoded).toStdString();
    parts.path = url.path(QUrl::FullyEncoded).toStdString();
    parts.hasQuery = url.hasQuery();
    // Without a '?' both lists stay empty. A bare '?' goes on and yields one encoded item with an
    // empty name.
    if (!parts.hasQuery)
        return parts;
    const std::string query = url.query(QUrl::FullyEncoded).toStdString();
    std::size_t start = 0;
    // The test is <= so that an empty item after a trailing '&' is still recorded. For "a=1&b"
    // (size 5) start goes 0, 4, 6: the items are a with "1" and b with no value, and 6 ends the
    // loop.
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string_view item(query.data() + start, end - start);
        // Only the first '=' splits, so a cookie text that holds more of them stays whole:
        // "cookie=a=b" gives the value "a=b".
        const auto equals = item.find('=');
        if (equals == std::string_view::npos)
            parts.encodedItems.push_back({std::string(item), std::nullopt});
        else
            parts.encodedItems.push_back({std::string(item.substr(0, equals)), std::string(item.substr(equals + 1))});
        start = end + 1;
    }
    const QUrlQuery decoded(url);
    for (const auto &[name, value] : decoded.queryItems(QUrl::FullyDecoded)) {
        // QUrlQuery cannot tell "a" from "a=": both have an empty value here.
        parts.decodedItems.push_back({name.toStdString(), value.toStdString()});
    }
    // Copies the missing-value mark across from the encoded list. It stops at the shorter list,
    // since the two parsers may count empty items differently.
    for (std::size_t i = 0; i < parts.decodedItems.size() && i < parts.encodedItems.size(); ++i) {
        if (!parts.encodedItems[i].value)
            parts.decodedItems[i].value.reset();
    }
    return parts;
}

std::string joinedNames(const CallbackParts &parts)
{
    // Only names are joined, because the values hold the cookie and this text goes to the log. The
    // decoded list stands in when the encoded one is empty.
    const auto &items = !parts.encodedItems.empty() ? parts.encodedItems : parts.decodedItems;
    std::string joined;
    for (const auto &item : items) {
        if (!joined.empty())
            joined += ',';
        joined += item.name;
    }
    return joined;
}

// The first of several items with the same name wins. The result points into the vector, so it is
// valid only while that vector lives unchanged.
const RawQueryItem *firstNamed(const std::vector<RawQueryItem> &items, std::string_view name)
{
    for (const auto &item : items) {
        if (item.name == name)
            return &item;
    }
    return nullptr;
}

// 1 for a JSON object holding the name, else the scanner's count.
std::size_t matchCount(std::string_view name, std::string_view normalized, const nlohmann::json &document)
{
    // Text that is not JSON parses to a discarded value, which is no object either, so it goes to
    // the cookie scanner below.
    if (document.is_object())
        return document.contains(std::string(name)) ? 1 : 0;
    return AuthCookieParser::scanCookie(name, normalized).matchCount;
}

// Gives 0 both for a missing cookie and for one with an empty value. The choice of selectedName in
// extractSessionToken treats the two alike.
std::size_t exactLength(std::string_view name, std::string_view normalized)
{
    const auto value = AuthCookieParser::extractCookieValueExact(name, normalized);
    return value ? value->size() : 0;
}

} // namespace

// Returns a view into the given text with its letter case kept, so it must not outlive that text.
// "my-app:x" gives "my-app"; "1app:x" and ":x" give nothing.
std::optional<std::string_view> schemeOfURLText(std::string_view text)
{
    const auto colon = text.find(':');
    // The npos test has to come first: a colon that was found proves the text is not empty, which
    // front() needs.
    if (colon == std::string_view::npos || colon == 0 || !isSchemeStart(text.front()))
        return std::nullopt;
    const auto scheme = text.substr(0, colon);
    for (const char c : scheme) {
        if (!isSchemeCharacter(c))
            return std::nullopt;
    }
    return scheme;
}

// Counts only passes that changed the text. "%2541" becomes "%41", then "A", and the third pass
// changes nothing, so passes is 2. A pass that cannot decode ends the loop and keeps the text of
// the pass before.
PercentDecoding fullyPercentDecode(std::string_view text, int maxPasses)
{
    PercentDecoding result{std::string(text), 0};
    while (result.passes < maxPasses) {
        auto next = percentDecoded(result.text);
        if (!next || *next == result.text)
            break;
        result.text = std::move(*next);
        ++result.passes;
    }
    return result;
}

// Describes a callback without judging it: the scheme is not compared and no cookie is looked for,
// and a failed parse ends in a log line instead of an error.
void logCallbackURLDiagnostics(std::string_view callbackURL, const AuthLogSink &log)
{
    const auto parts = splitCallback(callbackURL);
    if (!parts) {
        emit(log, "signIn: callback diagnostics failed to parse QUrl");
        return;
    }
    emit(log, "signIn: callback summary scheme=" + parts->scheme.value_or("nil") +
                  " host=" + parts->host.value_or("nil") + " path=" + parts->path +
                  " queryKeys=" + joinedNames(*parts));
}

Result<std::string, AuthError> extractSessionToken(std::string_view callbackURL, const AuthLogSink &log)
{
    // 1. Exactly our scheme, in our letter case.
    const auto scheme = schemeOfURLText(callbackURL);
    // Compared on the raw text because QUrl lower-cases the scheme it parses, which would hide a
    // difference in letter case.
    if (!scheme || *scheme != kCallbackScheme) {
        emit(log, "signIn: callback scheme mismatch expected=" + std::string(kCallbackScheme) +
                      " actual=" + (scheme ? std::string(*scheme) : std::string("nil")));
        return fail(AuthError::invalidCallbackURL);
    }
    // 2-3. Its parts.
    const auto parts = splitCallback(callbackURL);
    if (!parts) {
        emit(log, "signIn: callback QUrl init failed");
        return fail(AuthError::invalidCallbackURL);
    }
    emit(log, "signIn: callback parsed host=" + parts->host.value_or("nil") + " path=" + parts->path +
                  " queryKeys=" + joinedNames(*parts));

    // 4. The cookie text: the encoded item decoded once, else the decoded item.
    const RawQueryItem *encoded = firstNamed(parts->encodedItems, "cookie");
    const RawQueryItem *plain = firstNamed(parts->decodedItems, "cookie");
    std::string cookieText;
    bool taken = false;
    // A successful decode is taken even when it gives empty text. The decoded item is used only
    // when this one has no value or cannot be decoded.
    if (encoded && encoded->value) {
        if (auto once = percentDecoded(*encoded->value)) {
            cookieText = std::move(*once);
            taken = true;
        }
    }
    if (!taken && plain && plain->value)
        cookieText = *plain->value;

    // 5-6. Encoded more than once by the page or a proxy, and maybe still
    // carrying its header labels.
    const auto decoded = fullyPercentDecode(cookieText, kMaxDecodePasses);
    const auto normalized = AuthCookieParser::normalizeSetCookiePayload(decoded.text);
    // All the lookups below read this text. It refers into normalized, which has to stay in scope
    // until the end.
    const std::string &text = normalized.normalized;

    // 7.
    emit(log, "signIn: callback cookie field presentEncoded=" + boolText(encoded && encoded->value) +
                  " presentPlain=" + boolText(plain && plain->value) +
                  " encodedLen=" + std::to_string(encoded && encoded->value ? encoded->value->size() : 0) +
                  " decodedLen=" + std::to_string(cookieText.size()) + " normalizedLen=" +
                  std::to_string(text.size()) + " decodePasses=" + std::to_string(decoded.passes) +
                  " strippedHeaderLabels=" + std::to_string(normalized.strippedHeaderLabels));

    // 8.
    if (text.empty()) {
        // No cookie item, "cookie" without '=' and "cookie=" all end here.
        emit(log, "signIn: callback missing cookie param after decode");
        return fail(AuthError::noCookieInCallback);
    }

    // 9. What the text holds, by name and size.
    const auto document = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    const std::size_t hostLen = exactLength(kHostSessionToken, text);
    const std::size_t secureLen = exactLength(kSecureSessionToken, text);
    const std::size_t plainLen = exactLength(kSessionTokenName, text);
    emit(log,
         "signIn: callback cookie diagnostics hostMatches=" +
             std::to_string(matchCount(kHostSessionToken, text, document)) +
             " secureMatches=" + std::to_string(matchCount(kSecureSessionToken, text, document)) +
             " plainMatches=" + std::to_string(matchCount(kSessionTokenName, text, document)) +
             " oauthStateMatches=" + std::to_string(matchCount("better-auth.oauth_state", text, document)) +
             " stateMatches=" +
             std::to_string(matchCount("__Secure-better-auth.state", text, document) +
                            matchCount("better-auth.state", text, document)) +
             " sessionDataMatches=" +
             std::to_string(matchCount("__Secure-better-auth.session_data", text, document) +
                            matchCount("better-auth.session_data", text, document)) +
             " hostLen=" + std::to_string(hostLen) + " secureLen=" + std::to_string(secureLen) +
             " plainLen=" + std::to_string(plainLen) +
             " containsSessionTokenLiteral=" + boolText(text.find("session_token") != std::string::npos));

    // 10. The session cookie under its three names.
    if (auto token = AuthCookieParser::extractCookieValue(kSessionTokenName, text)) {
        // This label is worked out from the lengths, apart from the lookup that chose the token,
        // so it names the right cookie only while AuthCookieParser prefers the names in this same
        // order. With hostLen 0 and secureLen 40 it is the __Secure- name.
        const std::string_view selected = hostLen >= 1     ? kHostSessionToken
                                          : secureLen >= 1 ? kSecureSessionToken
                                                           : kSessionTokenName;
        emit(log, "signIn: callback token selectedName=" + std::string(selected) +
                      " selectedLen=" + std::to_string(token->size()));
        return std::move(*token);
    }
    // 11. A cookie whose name ends in it.
    if (auto token = AuthCookieParser::extractCookieValueBySuffix("session_token", text)) {
        emit(log, "signIn: recovered session token via suffix fallback length=" + std::to_string(token->size()));
        return std::move(*token);
    }
    // 12. The token inside the session-data cookie.
    if (auto token = AuthCookieParser::extractSessionTokenFromSessionDataCookie(text)) {
        emit(log,
             "signIn: recovered session token from session_data fallback length=" + std::to_string(token->size()));
        return std::move(*token);
    }
    // 13.
    emit(log, "signIn: callback token extraction failed for baseName=" + std::string(kSessionTokenName));
    // Unlike noCookieInCallback, there was text to search here, but none of the three lookups
    // found a token in it.
    return fail(AuthError::missingSessionToken);
}

} // namespace quillo::auth
