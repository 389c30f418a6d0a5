/*
 * Pins down how the auth and Convex settings are resolved from two places: an environment lookup
 * and the application information. The sources helper builds both from plain maps, and tables of
 * cases feed them to the static config functions, which return a value, a default or nothing. A
 * variable that is defined hides the application information even when it is blank, so the order
 * of the two matters as much as their content. Values are trimmed and checked before use, except
 * the ephemeral flag, which is compared as it stands.
 */
#include "quillo/auth/AuthConfig.h"
#include "quillo/auth/ConvexConfig.h"

#include <gtest/gtest.h>

#include <map>

namespace quillo::auth {
namespace {

// Makes a ConfigSources with a fake environment. The map is moved into the lambda, which then owns
// it, so callers may pass temporaries.
ConfigSources sources(std::map<std::string, std::string> env, reporting::ApplicationInfo info = {})
{
    return {[env = std::move(env)](const std::string &name) -> std::optional<std::string> {
                const auto found = env.find(name);
                // Undefined must stay distinct from empty, because an empty variable still takes
                // precedence over later sources.
                if (found == env.end())
                    return std::nullopt;
                return found->second;
            },
            std::move(info)};
}

struct BaseURLCase {
    const char *name;
    std::map<std::string, std::string> env;
    // Entries may hold text or a number, and the tables use both to show that a number does not
    // count as a setting.
    reporting::ApplicationInfo info;
    // With nullopt the row expects that no address is configured.
    std::optional<std::string> expected;
};

class BaseURLTest : public ::testing::TestWithParam<BaseURLCase> {};

TEST_P(BaseURLTest, Resolves)
{
    const auto &c = GetParam();
    const auto url = AuthConfig::baseURL(sources(c.env, c.info));
    if (!c.expected) {
        // The message dereferences url, which is fine here because it is evaluated only when the
        // check fails, that is, when url has a value.
        EXPECT_FALSE(url.has_value()) << url->toString().toStdString();
        return;
    }
    ASSERT_TRUE(url.has_value());
    EXPECT_EQ(url->toString().toStdString(), *c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, BaseURLTest,
    ::testing::Values(
        BaseURLCase{"nothing_set_is_not_configured", {}, {}, std::nullopt},
        BaseURLCase{"blank_variable_wins_over_information",
                    {{"QUILLO_AUTH_BASE_URL", "  \n"}},
                    {{"QUILLO_AUTH_BASE_URL", std::string("https://auth.example.com")}},
                    std::nullopt},
        BaseURLCase{"variable_is_trimmed", {{"QUILLO_AUTH_BASE_URL", "  https://auth.example.com/base \n"}}, {},
                    "https://auth.example.com/base"},
        BaseURLCase{"information_used_without_variable", {},
                    {{"QUILLO_AUTH_BASE_URL", std::string("https://info.example.com")}},
                    "https://info.example.com"},
        BaseURLCase{"information_number_is_not_defined", {}, {{"QUILLO_AUTH_BASE_URL", 42.0}}, std::nullopt},
        BaseURLCase{"unparsable_text_is_not_configured", {{"QUILLO_AUTH_BASE_URL", "https://exa mple.com"}}, {},
                    std::nullopt},
        BaseURLCase{"plain_http_to_another_host_is_refused", {{"QUILLO_AUTH_BASE_URL", "http://auth.example.com"}},
                    {}, std::nullopt},
        BaseURLCase{"plain_http_to_loopback_is_allowed", {{"QUILLO_AUTH_BASE_URL", "http://127.0.0.1:8080"}}, {},
                    "http://127.0.0.1:8080"},
        BaseURLCase{"plain_http_to_localhost_is_allowed", {{"QUILLO_AUTH_BASE_URL", "http://localhost:3000"}}, {},
                    "http://localhost:3000"},
        BaseURLCase{"other_schemes_are_refused", {{"QUILLO_AUTH_BASE_URL", "ftp://auth.example.com"}}, {},
                    std::nullopt},
        BaseURLCase{"text_without_scheme_is_refused", {{"QUILLO_AUTH_BASE_URL", "auth.example.com"}}, {},
                    std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

// One environment and the two paths expected from it, since the proxy path is derived from the
// base path unless it has its own variable.
struct PathCase {
    const char *name;
    std::map<std::string, std::string> env;
    std::string basePath;
    std::string proxyPath;
};

class PathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathTest, Resolves)
{
    const auto &c = GetParam();
    EXPECT_EQ(AuthConfig::authBasePath(sources(c.env)), c.basePath);
    EXPECT_EQ(AuthConfig::expoProxyPath(sources(c.env)), c.proxyPath);
}

// The base gets a leading slash when it lacks one, so "auth" becomes "/auth" and the proxy path
// "/auth/expo-authorization-proxy". A trailing slash is kept, and since the proxy suffix brings
// its own, "/api/auth/" gives "/api/auth//expo-authorization-proxy". A proxy variable of its own
// replaces the derived path and gets the same leading slash; a blank one counts as unset.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathTest,
    ::testing::Values(
        PathCase{"undefined_gives_defaults", {}, "/api/auth", "/api/auth/expo-authorization-proxy"},
        PathCase{"empty_gives_default", {{"QUILLO_AUTH_BASE_PATH", ""}}, "/api/auth",
                 "/api/auth/expo-authorization-proxy"},
        PathCase{"blank_gives_default", {{"QUILLO_AUTH_BASE_PATH", " \t "}}, "/api/auth",
                 "/api/auth/expo-authorization-proxy"},
        PathCase{"missing_slash_is_added", {{"QUILLO_AUTH_BASE_PATH", "api/auth"}}, "/api/auth",
                 "/api/auth/expo-authorization-proxy"},
        PathCase{"trailing_slash_stays", {{"QUILLO_AUTH_BASE_PATH", "/api/auth/"}}, "/api/auth/",
                 "/api/auth//expo-authorization-proxy"},
        PathCase{"proxy_follows_a_single_word_base", {{"QUILLO_AUTH_BASE_PATH", "auth"}}, "/auth",
                 "/auth/expo-authorization-proxy"},
        PathCase{"proxy_variable_is_independent_of_base",
                 {{"QUILLO_AUTH_BASE_PATH", "/other"}, {"QUILLO_AUTH_EXPO_PROXY_PATH", "proxy"}}, "/other", "/proxy"},
        PathCase{"blank_proxy_variable_follows_base", {{"QUILLO_AUTH_EXPO_PROXY_PATH", " "}}, "/api/auth",
                 "/api/auth/expo-authorization-proxy"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(AuthConfigTest, EphemeralOnlyForExactlyOne)
{
    EXPECT_FALSE(AuthConfig::ephemeralBrowserSession(sources({})));
    EXPECT_TRUE(AuthConfig::ephemeralBrowserSession(sources({{"QUILLO_AUTH_EPHEMERAL", "1"}})));
    // The flag is not trimmed or parsed as a number, so " 1" and "01" are off just like "true".
    for (const char *text : {"true", "yes", " 1", "01", ""})
        EXPECT_FALSE(AuthConfig::ephemeralBrowserSession(sources({{"QUILLO_AUTH_EPHEMERAL", text}}))) << text;
}

TEST(AuthConfigTest, EndpointsAppendBehindOneSlash)
{
    EXPECT_EQ(AuthConfig::appendingPath(QUrl("https://a.example.com"), "/api/auth/get-session").toString(),
              "https://a.example.com/api/auth/get-session");
    // The base ends in a slash and the path begins with one, yet a single slash joins them, and
    // the tenant part of the base is kept.
    EXPECT_EQ(AuthConfig::appendingPath(QUrl("https://a.example.com/tenant/"), "/api/auth/get-session").toString(),
              "https://a.example.com/tenant/api/auth/get-session");
}

struct ConvexCase {
    const char *name;
    std::map<std::string, std::string> env;
    reporting::ApplicationInfo info;
    std::optional<std::string> expected;
};

class ConvexConfigTest : public ::testing::TestWithParam<ConvexCase> {};

TEST_P(ConvexConfigTest, Resolves)
{
    const auto &c = GetParam();
    // Comparing the optionals as a whole covers both the text and its absence.
    EXPECT_EQ(ConvexConfig::deploymentURL(sources(c.env, c.info)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, ConvexConfigTest,
    ::testing::Values(
        ConvexCase{"nothing_set_is_absent", {}, {}, std::nullopt},
        ConvexCase{"empty_first_variable_wins",
                   {{"CONVEX_URL", ""}, {"QUILLO_CONVEX_URL", "https://b.convex.cloud"}}, {}, std::nullopt},
        ConvexCase{"second_variable_when_first_undefined", {{"QUILLO_CONVEX_URL", " https://b.convex.cloud\n"}}, {},
                   "https://b.convex.cloud"},
        ConvexCase{"information_number_is_absent", {}, {{"QUILLO_CONVEX_URL", 7.0}}, std::nullopt},
        ConvexCase{"information_text_is_used", {}, {{"QUILLO_CONVEX_URL", std::string("https://c.convex.cloud")}},
                   "https://c.convex.cloud"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo::auth
