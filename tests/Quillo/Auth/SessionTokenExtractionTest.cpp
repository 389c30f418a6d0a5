/*
 * Checks how a session token is taken out of a sign-in callback URL and what gets logged on the
 * way. The small builders make the URLs: cookie text is percent-encoded and placed in the cookie
 * query item. Each table row runs one extraction with a sink that collects the log lines, then
 * compares the token or error and searches those lines for text that must not appear. Further
 * tests pin the lengths and counts in one log line, the repeated percent-decoding, and the lines
 * that describe a URL by its shape.
 */
#include "quillo/auth/SessionTokenExtraction.h"

#include <QByteArray>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo::auth {
namespace {

// Escapes everything except letters, digits and "-._~", so the "=", ";" and "&" of a cookie cannot
// split the query. "%" is escaped as well, so a second call adds a real second layer: a space
// becomes %20, then %2520.
std::string encoded(const std::string &text)
{
    return QUrl::toPercentEncoding(QString::fromStdString(text)).toStdString();
}

// The URL alphabet without padding keeps "+", "/" and "=" out of the cookie value.
std::string base64Url(const std::string &text)
{
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

std::string callback(const std::string &cookieText) { return "quillo://auth/callback?cookie=" + encoded(cookieText); }

struct ExtractionCase {
    const char *name;
    std::string callbackURL;
    // Holds either the token or, through fail(), the error.
    Result<std::string, AuthError> expected;
    std::string loggedLine; // a line (or its start) the extraction logs
    std::string secret;     // text no line may hold (the cookie's value)
};

void PrintTo(const ExtractionCase &row, std::ostream *out) { *out << row.name; }

class SessionTokenExtractionTest : public ::testing::TestWithParam<ExtractionCase> {};

TEST_P(SessionTokenExtractionTest, ExtractsOrFailsAndLogsNoValue)
{
    const auto &row = GetParam();
    std::vector<std::string> lines;
    const auto result = extractSessionToken(row.callbackURL, [&](const std::string &line) { lines.push_back(line); });
    EXPECT_EQ(result, row.expected);
    bool found = false;
    for (const auto &line : lines) {
        // rfind with position 0 tests for a prefix: it can match at the start of the line and
        // nowhere else. Rows leave out the "[AuthStore] " tag, which is added here.
        found = found || line.rfind("[AuthStore] " + row.loggedLine, 0) == 0;
        // find on an empty string returns 0, not npos, so rows without a secret would fail on each
        // line if this check were not skipped.
        if (!row.secret.empty()) {
            EXPECT_EQ(line.find(row.secret), std::string::npos) << line;
        }
        // No line may repeat the callback URL. The scheme on its own is allowed, as in
        // "expected=quillo".
        EXPECT_EQ(line.find("quillo://"), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << "no line starts with: " << row.loggedLine;
}

// The value tok-secure has 10 characters, which is the selectedLen=10 that the first row expects.
const std::string kSecure = "__Secure-better-auth.session_token=tok-secure; Path=/; HttpOnly; Secure";

// The __Host- cookie wins even when the plain one comes first. With no exact name, a name ending
// in session_token is accepted, and then the token nested inside session_data. The scheme is
// compared with case, so QUILLO is refused and logged as received. The errors mark how far
// extraction got: invalidCallbackURL for a wrong scheme or a malformed escape, noCookieInCallback
// for an absent or empty cookie item, and missingSessionToken for a cookie that holds no token.
INSTANTIATE_TEST_SUITE_P(
    Callbacks, SessionTokenExtractionTest,
    ::testing::Values(
        ExtractionCase{"secure_cookie", callback(kSecure), std::string("tok-secure"),
                       "signIn: callback token selectedName=__Secure-better-auth.session_token selectedLen=10",
                       "tok-secure"},
        ExtractionCase{"host_cookie_wins_over_plain",
                       callback("better-auth.session_token=tok-plain, __Host-better-auth.session_token=tok-host"),
                       std::string("tok-host"),
                       "signIn: callback token selectedName=__Host-better-auth.session_token selectedLen=8",
                       "tok-host"},
        ExtractionCase{"plain_cookie", callback("better-auth.session_token=tok-plain; Path=/"),
                       std::string("tok-plain"),
                       "signIn: callback token selectedName=better-auth.session_token selectedLen=9", "tok-plain"},
        ExtractionCase{"encoded_twice", "quillo://auth/callback?cookie=" + encoded(encoded(kSecure)),
                       std::string("tok-secure"),
                       "signIn: callback cookie field presentEncoded=true presentPlain=true encodedLen=", "tok-secure"},
        ExtractionCase{"header_label_any_case", callback("SET-cookie  :  better-auth.session_token=tok-label"),
                       std::string("tok-label"), "signIn: callback cookie field", "tok-label"},
        ExtractionCase{"json_map", callback(R"({"better-auth.session_token":"tok-json","better-auth.state":"s"})"),
                       std::string("tok-json"),
                       "signIn: callback cookie diagnostics hostMatches=0 secureMatches=0 plainMatches=1 "
                       "oauthStateMatches=0 stateMatches=1 sessionDataMatches=0",
                       "tok-json"},
        ExtractionCase{"suffix_fallback", callback("__Secure-better-auth.custom_session_token=tok-suffix; Path=/"),
                       std::string("tok-suffix"),
                       "signIn: recovered session token via suffix fallback length=10", "tok-suffix"},
        ExtractionCase{"session_data_fallback",
                       callback("better-auth.session_data=" +
                                base64Url(R"({"session":{"session":{"token":"tok-data"}}})") + "; Path=/"),
                       std::string("tok-data"),
                       "signIn: recovered session token from session_data fallback length=8", "tok-data"},
        ExtractionCase{"scheme_in_other_case", "QUILLO://auth/callback?cookie=" + encoded(kSecure),
                       fail(AuthError::invalidCallbackURL),
                       "signIn: callback scheme mismatch expected=quillo actual=QUILLO", "tok-secure"},
        ExtractionCase{"web_scheme", "https://auth/callback?cookie=" + encoded(kSecure),
                       fail(AuthError::invalidCallbackURL),
                       "signIn: callback scheme mismatch expected=quillo actual=https", "tok-secure"},
        ExtractionCase{"no_scheme", "auth/callback?cookie=x", fail(AuthError::invalidCallbackURL),
                       "signIn: callback scheme mismatch expected=quillo actual=nil", ""},
        ExtractionCase{"malformed_escape", "quillo://auth/callback?cookie=tok%zz", fail(AuthError::invalidCallbackURL),
                       "signIn: callback QUrl init failed", ""},
        ExtractionCase{"no_cookie_item", "quillo://auth/callback?state=abc&x", fail(AuthError::noCookieInCallback),
                       "signIn: callback parsed host=auth path=/callback queryKeys=state,x", ""},
        ExtractionCase{"empty_cookie_item", "quillo://auth/callback?cookie=", fail(AuthError::noCookieInCallback),
                       "signIn: callback missing cookie param after decode", ""},
        ExtractionCase{"no_session_cookie", callback("better-auth.oauth_state=st-1; Path=/"),
                       fail(AuthError::missingSessionToken),
                       "signIn: callback token extraction failed for baseName=better-auth.session_token", "st-1"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(SessionTokenExtractionTest, CookieFieldLineCountsPassesAndLabels)
{
    std::vector<std::string> lines;
    // This text has 41 characters. Its four reserved ones (a colon, two spaces and an equals sign)
    // make it 49 when encoded once and 57 when encoded twice. Reading the query item removes one
    // layer and the single counted pass removes the other; dropping the 12 characters of
    // "Set-Cookie: " then leaves 29.
    const std::string text = "Set-Cookie: better-auth.session_token=a b";
    const auto result = extractSessionToken("quillo://auth/callback?cookie=" + encoded(encoded(text)),
                                            [&](const std::string &line) { lines.push_back(line); });
    ASSERT_TRUE(result);
    const std::string once = encoded(text);
    const auto field = std::find_if(lines.begin(), lines.end(),
                                    [](const auto &line) { return line.find("cookie field") != std::string::npos; });
    // Stops the test before the end iterator would be dereferenced.
    ASSERT_NE(field, lines.end());
    EXPECT_EQ(*field, "[AuthStore] signIn: callback cookie field presentEncoded=true presentPlain=true encodedLen=" +
                          std::to_string(encoded(once).size()) + " decodedLen=" + std::to_string(once.size()) +
                          " normalizedLen=" + std::to_string(std::string("better-auth.session_token=a b").size()) +
                          " decodePasses=1 strippedHeaderLabels=1");
}

struct DecodeCase {
    const char *text;
    int maxPasses;
    const char *decoded;
    // Counts the passes that changed the text; a pass that fails or changes nothing is not
    // counted.
    int passes;
};

TEST(SessionTokenExtractionTest, FullyPercentDecodeStopsAtTheLimitAFailureOrNoChange)
{
    // For "%25252541" the three passes give "%252541", "%2541" and "%41"; a fourth would give "A".
    // A pass applies to the whole text or not at all: in "%2541%zz" the valid first escape stays
    // because the later one is malformed. "%25FF" becomes "%FF", and the next pass is dropped
    // because the byte FF is not UTF-8.
    const DecodeCase cases[] = {
        {"a%2520b", 3, "a b", 2},       // a space encoded twice
        {"plain", 3, "plain", 0},       // nothing to decode
        {"a%2520b", 0, "a%2520b", 0},   // no passes allowed
        {"a%2520b", -1, "a%2520b", 0},  //
        {"%25252541", 3, "%41", 3},     // the limit stops it
        {"100%", 3, "100%", 0},         // a malformed escape ends it
        {"%2541%zz", 3, "%2541%zz", 0}, //
        {"%25FF", 3, "%FF", 1},         // bytes that are not UTF-8 end it
        {"a+b", 3, "a+b", 0},           // '+' is not a space here
    };
    for (const auto &row : cases) {
        const auto result = fullyPercentDecode(row.text, row.maxPasses);
        EXPECT_EQ(result.text, row.decoded) << row.text;
        EXPECT_EQ(result.passes, row.passes) << row.text;
    }
}

TEST(SessionTokenExtractionTest, DiagnosticsNameTheShapeOnly)
{
    std::vector<std::string> lines;
    const auto sink = [&](const std::string &line) { lines.push_back(line); };
    // The state item is added after the encoding, so it is a query item of its own and not part of
    // the cookie text.
    logCallbackURLDiagnostics(callback(kSecure) + "&state=xyz", sink);
    logCallbackURLDiagnostics("quillo://auth/callback?cookie=%zz", sink);
    // One line per call, in call order, since both calls share the sink.
    ASSERT_EQ(lines.size(), 2u);
    // Comparing the full line shows that the query keys are listed without their values.
    EXPECT_EQ(lines[0], "[AuthStore] signIn: callback summary scheme=quillo host=auth path=/callback "
                        "queryKeys=cookie,state");
    EXPECT_EQ(lines[1], "[AuthStore] signIn: callback diagnostics failed to parse QUrl");
}

} // namespace
} // namespace quillo::auth
