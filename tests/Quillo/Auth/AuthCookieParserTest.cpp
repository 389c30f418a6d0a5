/*
 * Feeds cookie text in several shapes to the static functions of AuthCookieParser and checks the
 * value they find. Input may be raw Set-Cookie lines, several cookies joined by commas or line
 * breaks, a JSON object, or a session-data cookie that holds encoded JSON. The functions take text
 * and return a result without shared state, so the tests need no fixture and no order. Across
 * these shapes a value with a control character inside counts as not found.
 */
#include "quillo/auth/AuthCookieParser.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace quillo::auth {
namespace {

using P = AuthCookieParser;
// The name without a prefix; extractCookieValue also looks for its __Secure- and __Host- forms.
constexpr const char *kToken = "better-auth.session_token";

// Encodes with the URL alphabet and without padding, the form used for the parts of a JWT.
std::string base64Url(const std::string &text)
{
    return QByteArray::fromStdString(text)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

TEST(AuthCookieParserTest, HeaderLabelsAreStripped)
{
    const auto one = P::normalizeSetCookiePayload("Set-Cookie: better-auth.session_token=abc; Path=/; HttpOnly");
    EXPECT_EQ(one.strippedHeaderLabels, 1u);
    EXPECT_EQ(one.normalized, "better-auth.session_token=abc; Path=/; HttpOnly");
    EXPECT_EQ(P::extractCookieValue(kToken, "Set-Cookie: better-auth.session_token=abc; Path=/; HttpOnly"), "abc");

    // The label is recognised in lower case, with spaces around its colon, and on a line other
    // than the first.
    const auto lower = P::normalizeSetCookiePayload("a=1\nset-cookie  :  b=2");
    EXPECT_EQ(lower.strippedHeaderLabels, 1u);
    EXPECT_EQ(lower.normalized, "a=1\nb=2");

    // Without a label the text comes back untouched, including its outer spaces.
    const auto none = P::normalizeSetCookiePayload("  a=1  ");
    EXPECT_EQ(none.strippedHeaderLabels, 0u);
    EXPECT_EQ(none.normalized, "  a=1  ");
}

// The two expectations differ when a prefixed cookie is present: the general lookup may return it,
// the exact one may not.
struct LookupCase {
    const char *name;
    std::string text;
    std::optional<std::string> value;      // extractCookieValue for the session token
    std::optional<std::string> exactPlain; // extractCookieValueExact for the plain name
};

class CookieLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(CookieLookupTest, FindsValue)
{
    const auto &c = GetParam();
    EXPECT_EQ(P::extractCookieValue(kToken, c.text), c.value);
    EXPECT_EQ(P::extractCookieValueExact(kToken, c.text), c.exactPlain);
}

// Prefix beats position: __Host- wins over __Secure-, which wins over the plain name. Under one
// name the last non-empty value wins, so "first, second" gives second, while a later empty value
// leaves first in place. The plain name also occurs inside the prefixed one, and the exact lookup
// must not match there. The NUL row passes its length because a C string would end at the NUL: 26
// characters up to and including '=' plus 13 after it make 39.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CookieLookupTest,
    ::testing::Values(
        LookupCase{"secure_wins_over_plain_wherever_it_stands",
                   "better-auth.session_token=plain; Path=/, __Secure-better-auth.session_token=secure; Path=/",
                   "secure", "plain"},
        LookupCase{"host_wins_over_secure_and_plain",
                   "better-auth.session_token=plain\n__Secure-better-auth.session_token=secure\n"
                   "__Host-better-auth.session_token=host",
                   "host", "plain"},
        LookupCase{"plain_name_is_not_found_inside_the_secure_name",
                   "__Secure-better-auth.session_token=secure; Path=/", "secure", std::nullopt},
        LookupCase{"second_non_empty_value_wins",
                   "better-auth.session_token=first, better-auth.session_token=second", "second", "second"},
        LookupCase{"later_empty_value_keeps_the_first",
                   "better-auth.session_token=first, better-auth.session_token=; Max-Age=0", "first", "first"},
        LookupCase{"value_ends_before_crlf", "better-auth.session_token=abc\r\nother=1", "abc", "abc"},
        LookupCase{"value_is_trimmed", "better-auth.session_token=  abc  ; Path=/", "abc", "abc"},
        LookupCase{"json_inner_value_object", R"({"better-auth.session_token": {"value": "inner"}})", "inner",
                   "inner"},
        LookupCase{"json_plain_text_member", R"({"__Secure-better-auth.session_token": "json"})", "json",
                   std::nullopt},
        LookupCase{"json_number_member_is_ignored", R"({"better-auth.session_token": 42})", std::nullopt,
                   std::nullopt},
        LookupCase{"json_value_with_line_break_is_not_found",
                   R"({"better-auth.session_token": "abc\r\nAuthorization: x"})", std::nullopt, std::nullopt},
        LookupCase{"scanned_value_with_nul_is_not_found",
                   std::string("better-auth.session_token=ab\0cd; Path=/", 39), std::nullopt, std::nullopt},
        LookupCase{"scanned_value_with_tab_inside_is_not_found", "better-auth.session_token=ab\tcd", std::nullopt,
                   std::nullopt},
        LookupCase{"control_value_does_not_erase_an_earlier_clean_one",
                   "better-auth.session_token=clean, better-auth.session_token=bad\x01value", "clean", "clean"},
        LookupCase{"nothing_to_find", "other=1; Path=/", std::nullopt, std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AuthCookieParserTest, ScanCountsAcceptedOccurrences)
{
    // Of the three candidates the middle one is part of a longer name and is not counted. The
    // empty one is counted, which gives 2, but it does not replace the value "a".
    const auto scan = P::scanCookie(kToken, "better-auth.session_token=a, x-better-auth.session_token=b, "
                                            "better-auth.session_token=");
    EXPECT_EQ(scan.matchCount, 2u);
    EXPECT_EQ(scan.value, "a");
}

TEST(AuthCookieParserTest, SuffixLookupNeedsBetterAuthNearby)
{
    // An unfamiliar prefix is accepted because better-auth stands right before the suffix, and the
    // quotes around the value are removed.
    EXPECT_EQ(P::extractCookieValueBySuffix("session_token", "myapp-better-auth.session_token=\"quoted\"; Path=/"),
              "quoted");
    EXPECT_EQ(P::extractCookieValueBySuffix("session_token", "other.session_token=abc; Path=/"), std::nullopt);
    // The 100 filler characters push better-auth too far from the suffix, so its presence
    // elsewhere in the text is not enough.
    const std::string far = "better-auth " + std::string(100, 'x') + ".session_token=abc";
    EXPECT_EQ(P::extractCookieValueBySuffix("session_token", far), std::nullopt);
    // Character 0x7f is a control character too, and quoting does not make it acceptable.
    EXPECT_EQ(P::extractCookieValueBySuffix("session_token", "better-auth.session_token='a\x7f'"), std::nullopt);
}

TEST(AuthCookieParserTest, SessionDataCookieForms)
{
    // In the compact form the whole cookie value is one encoded JSON object with the token two
    // session levels down.
    const std::string compact = base64Url(R"({"session":{"session":{"token":"compact-token"}}})");
    EXPECT_EQ(P::extractSessionTokenFromSessionDataCookie("better-auth.session_data=" + compact + "; Path=/"),
              "compact-token");

    // In the three-part form the JSON sits in the middle part, between the dots.
    const std::string jwt = base64Url(R"({"alg":"HS256"})") + "." + base64Url(R"({"token":"jwt-token"})") + ".sig";
    EXPECT_EQ(P::extractSessionTokenFromSessionDataCookie("__Secure-better-auth.session_data=" + jwt),
              "jwt-token");

    // With a token in both places the one inside session wins over the one at the top level. The
    // first part is no valid header here, so the lookup does not depend on it.
    const std::string nested = "h." + base64Url(R"({"session":{"token":"nested"},"token":"top"})") + ".";
    EXPECT_EQ(P::extractSessionTokenFromSessionDataCookie("better-auth.session_data=" + nested), "nested");

    // The '*' is outside the base64url alphabet, so decoding yields nothing and the lookup ends
    // without a token.
    EXPECT_EQ(P::extractSessionTokenFromSessionDataCookie("better-auth.session_data=not*base64"), std::nullopt);
    // The raw string keeps \n as a JSON escape, so the line break appears only after decoding. The
    // check therefore has to look at the decoded token.
    EXPECT_EQ(P::extractSessionTokenFromSessionDataCookie(
                  "better-auth.session_data=" + base64Url(R"({"session":{"session":{"token":"a\nb"}}})")),
              std::nullopt);
    // A JSON object around the cookie is unwrapped first, then its member is read like a plain
    // cookie value.
    EXPECT_EQ(P::extractSessionTokenFromSessionDataCookie(
                  R"({"better-auth.session_data": ")" + compact + R"("})"),
              "compact-token");
}

} // namespace
} // namespace quillo::auth
