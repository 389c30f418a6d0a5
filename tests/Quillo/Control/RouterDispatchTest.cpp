// The route table, the provider routes with an identifier and the query
// string, through the router's one entry point over real stores.
#include <gtest/gtest.h>

#include <functional>

#include "RouterHarness.h"
#include "quillo/control/QueryItems.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;

namespace {

// Drives requests through the router and checks the replies against fixed answers or against what
// the handler returns when called directly on the same harness. The handle helper moves method,
// path and optional body into the router and awaits the result, so tests read synchronously;
// leaving the body out sends none at all, not an empty string. Router tests build their own
// RouterHarness, whose settings, provider store and write record show whether a request had side
// effects. Provider tests first create a provider through the same entry point and use the
// identifier it returns. The last suite needs no harness and calls parseQueryItems directly.
ControlResponse handle(RouterHarness &h, std::string method, std::string path, ControlRouter::Body body = std::nullopt)
{
    return RouterHarness::await(h.router.handle(std::move(method), std::move(path), std::move(body)));
}

// Carries no identifier, since createProvider takes that from the reply. The name "Chat" is
// compared again in IdentifierRoutesReachTheirHandlers, so change both together.
const std::string kChatProvider =
    R"({"name":"Chat","kind":"chat_completion_asr","config":{"baseURL":"https://a","model":"m"}})";

// A failed status check doesn't stop the helper, because EXPECT_EQ carries on. A reply without
// "id" then makes at() throw, which ends the calling test instead of handing it an empty
// identifier.
std::string createProvider(RouterHarness &h)
{
    const auto created = handle(h, "POST", "/api/providers", kChatProvider);
    EXPECT_EQ(created.status, 201);
    return bodyOf(created).at("id").get<std::string>();
}

// The list mixes served, unknown and malformed paths. The telling one is
// "/api/onboarding/complete": a POST there sets the onboarding flag, so a flag that stays false
// shows OPTIONS was answered before any route was chosen.
TEST(DispatchOptions, AnswersOkOnAnyPathAndRunsNoHandler)
{
    for (const char *path : {"/", "/nowhere", "/api/onboarding/complete", "/api/providers/not-an-id", "/api/settings?x=1"}) {
        // Built anew for each path, so a flag or write caused by one path can't be blamed on the
        // next.
        RouterHarness h;
        EXPECT_EQ(handle(h, "OPTIONS", path, R"({"onboardingCompleted":true})"), ControlResponse::ok()) << path;
        EXPECT_FALSE(h.settings.onboardingCompleted()) << path;
        EXPECT_TRUE(h.writes.empty()) << path;
    }
}

struct MissCase {
    // Becomes part of the test's name through the generator lambda. GoogleTest accepts only
    // letters, digits and underscores there, and names must be unique within the suite.
    const char *name;
    const char *method;
    const char *path;
};

class DispatchMisses : public ::testing::TestWithParam<MissCase> {};

TEST_P(DispatchMisses, AnswerNotFound)
{
    RouterHarness h;
    const auto reply = handle(h, GetParam().method, GetParam().path, "{}");
    EXPECT_EQ(reply, ControlResponse::notFound());
    // Compares the raw text, so even the space after the colon is part of the expected answer.
    EXPECT_EQ(reply.body, R"({"error": "Not found"})");
    EXPECT_TRUE(h.writes.empty());
}

// Matching is exact: method case and a trailing slash both count. "%68" is an encoded "h", so
// decoding the path would turn "/%68ealth" into "/health" and find a route. A wrong method on a
// static route gives 404 here, whereas the identifier routes answer 405.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchMisses,
    ::testing::Values(MissCase{"LowerCaseMethod", "get", "/health"}, MissCase{"TrailingSlash", "GET", "/health/"},
                      MissCase{"PostToRoot", "POST", "/"}, MissCase{"UnknownPath", "GET", "/api/nothing"},
                      MissCase{"PercentEncodedPathIsNotDecoded", "GET", "/%68ealth"},
                      MissCase{"WrongMethodOnStaticRoute", "DELETE", "/api/settings"},
                      MissCase{"ProvidersPrefixWithoutSlash", "GET", "/api/providersX"},
                      MissCase{"EmptyMethod", "", "/health"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// The path ends at the first question mark: "/health?" has an empty query and "/api/status?a=b?c"
// still routes as "/api/status".
TEST(DispatchQuery, IsIgnoredForRouting)
{
    RouterHarness h;
    EXPECT_EQ(handle(h, "GET", "/health?verbose=1"), h.router.getHealth());
    EXPECT_EQ(handle(h, "GET", "/health?"), h.router.getHealth());
    EXPECT_EQ(handle(h, "GET", "/api/status?a=b?c"), h.router.getStatus());
}

// Read-only rows answer exactly what their handler answers.
struct ReadCase {
    const char *path;
    // Calls the handler without routing. Handlers that return an awaitable are awaited inside the
    // lambda, so that both kinds yield a plain ControlResponse.
    std::function<ControlResponse(RouterHarness &)> direct;
};

TEST(DispatchRoutes, ReadOnlyRowsReachTheirHandlers)
{
    const std::vector<ReadCase> cases = {
        {"/", [](RouterHarness &h) { return h.router.getBanner(); }},
        {"/api/status", [](RouterHarness &h) { return h.router.getStatus(); }},
        {"/api/onboarding/state", [](RouterHarness &h) { return h.router.getOnboardingState(); }},
        {"/api/settings", [](RouterHarness &h) { return h.router.getSettings(); }},
        {"/api/permissions", [](RouterHarness &h) { return h.router.getPermissions(); }},
        {"/api/models/builtin", [](RouterHarness &h) { return h.router.getBuiltinModels(); }},
        {"/api/hotwords", [](RouterHarness &h) { return RouterHarness::await(h.router.getHotwords()); }},
        {"/api/hotwords/export", [](RouterHarness &h) { return RouterHarness::await(h.router.exportHotwords()); }},
        {"/api/providers", [](RouterHarness &h) { return h.router.getProviders(); }},
        {"/api/settings/ai", [](RouterHarness &h) { return h.router.getAISettings(); }},
        {"/api/settings/general", [](RouterHarness &h) { return h.router.getGeneralSettings(); }},
        {"/api/audio/devices", [](RouterHarness &h) { return h.router.getAudioDevices(); }},
    };
    for (const auto &c : cases) {
        RouterHarness h;
        // The routed call and the direct call share one harness, so both answers come from the
        // same stored state. The separate status check keeps two equal error replies from passing.
        const auto routed = handle(h, "GET", c.path);
        EXPECT_EQ(routed.status, 200) << c.path;
        EXPECT_EQ(routed, c.direct(h)) << c.path;
    }
}

// The steps share one harness and their order matters: reset can only be seen to work after
// complete has set the flag, and the export finds "Kubernetes" only because the import ran before
// it.
TEST(DispatchRoutes, WritingRowsPassTheBodyOn)
{
    RouterHarness h;
    EXPECT_EQ(handle(h, "POST", "/api/onboarding/complete"), ControlResponse::ok());
    EXPECT_TRUE(h.settings.onboardingCompleted());
    EXPECT_EQ(handle(h, "POST", "/api/onboarding/reset"), ControlResponse::ok());
    EXPECT_FALSE(h.settings.onboardingCompleted());

    EXPECT_EQ(handle(h, "PUT", "/api/settings", R"({"ui":{"showHUD":false}})").status, 200);
    EXPECT_FALSE(h.settings.showHUD());
    EXPECT_EQ(handle(h, "PUT", "/api/settings", "not json"), ControlResponse::error("Invalid JSON body", 400));

    const auto imported = handle(h, "POST", "/api/hotwords/import", "Quillo\nKubernetes\n");
    EXPECT_EQ(imported.status, 200) << imported.body;
    EXPECT_NE(handle(h, "GET", "/api/hotwords/export").body.find("Kubernetes"), std::string::npos);

    EXPECT_EQ(handle(h, "POST", "/api/actions/test-mic"), h.router.testMic());
    EXPECT_EQ(handle(h, "POST", "/api/actions/test-transcribe", "{}"), h.router.testTranscribe(std::string("{}")));
}

TEST(DispatchProviderRoutes, IdentifierRoutesReachTheirHandlers)
{
    RouterHarness h;
    const std::string id = createProvider(h);
    const std::string path = "/api/providers/" + id;

    const auto got = handle(h, "GET", path);
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(bodyOf(got).at("name"), "Chat");
    // Lower-case hex, a doubled slash and an unknown second piece all name the same provider.
    std::string lower = id;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values
    // other than EOF.
    for (auto &c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(handle(h, "GET", "/api/providers/" + lower), got);
    EXPECT_EQ(handle(h, "GET", "/api/providers//" + id), got);
    EXPECT_EQ(handle(h, "GET", path + "/anything"), got);
    EXPECT_EQ(handle(h, "GET", path + "?verbose=1"), got);

    // Must come after the comparisons with the first reply, since that reply holds the old name.
    // The deletion comes last because the steps before it need the stored provider.
    const auto renamed = handle(h, "PUT", path, R"({"name":"Renamed"})");
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(bodyOf(renamed).at("name"), "Renamed");

    EXPECT_EQ(handle(h, "PUT", path + "/apikey", R"({"apiKey":"k"})").status, 410);

    EXPECT_EQ(handle(h, "DELETE", path).status, 200);
    EXPECT_EQ(handle(h, "GET", path).status, 404);
}

struct ProviderRouteCase {
    const char *name;
    const char *method;
    const char *suffix; // after "/api/providers/"; "{id}" stands for a stored provider's identifier
    int status;
    const char *error;
};

class DispatchProviderRouteErrors : public ::testing::TestWithParam<ProviderRouteCase> {};

// The reply alone wouldn't show that nothing changed, so the write record and the provider list
// are checked too. The body is a usable rename, which would alter the list if a refused request
// got as far as an update.
TEST_P(DispatchProviderRouteErrors, AnswerWithoutTouchingTheStore)
{
    RouterHarness h;
    const std::string id = createProvider(h);
    const auto stored = h.providers.providers();
    // Drops whatever creating the provider recorded, so the later check for no writes covers only
    // the request under test.
    h.writes.clear();
    std::string suffix = GetParam().suffix;
    // Replaces the four characters of "{id}" where they first occur. For "{{id}}" that is position
    // 1, leaving the identifier inside one pair of braces. Suffixes without the placeholder go out
    // unchanged.
    if (const auto at = suffix.find("{id}"); at != std::string::npos)
        suffix.replace(at, 4, id);
    const auto reply = handle(h, GetParam().method, "/api/providers/" + suffix, R"({"name":"x"})");
    EXPECT_EQ(reply, ControlResponse::error(GetParam().error, GetParam().status));
    EXPECT_TRUE(h.writes.empty());
    EXPECT_EQ(h.providers.providers(), stored);
}

// The identifier is judged before the method: "validate" with GET is read as a malformed
// identifier and gives 400, while a well-formed one with an unsupported method or second piece
// gives 405.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchProviderRouteErrors,
    ::testing::Values(ProviderRouteCase{"NoIdentifier", "GET", "", 400, "Invalid provider ID"},
                      ProviderRouteCase{"OnlySlashes", "GET", "//", 400, "Invalid provider ID"},
                      ProviderRouteCase{"NotAUuid", "GET", "abc", 400, "Invalid provider ID"},
                      ProviderRouteCase{"UuidWithBraces", "GET", "{{id}}", 400, "Invalid provider ID"},
                      ProviderRouteCase{"GetOfValidate", "GET", "validate", 400, "Invalid provider ID"},
                      ProviderRouteCase{"Patch", "PATCH", "{id}", 405, "Method not allowed"},
                      ProviderRouteCase{"PostToProvider", "POST", "{id}", 405, "Method not allowed"},
                      ProviderRouteCase{"GetOfApiKey", "GET", "{id}/apikey", 405, "Method not allowed"},
                      ProviderRouteCase{"GetOfValidateById", "GET", "{id}/validate", 405, "Method not allowed"},
                      ProviderRouteCase{"DeleteOfApiKey", "DELETE", "{id}/apikey", 405, "Method not allowed"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(DispatchProviderRoutes, UnknownIdentifierReachesTheHandlers)
{
    RouterHarness h;
    const std::string path = "/api/providers/" + Uuid::random().toString();
    // "/api/providers/" is 15 characters long, so substr(15) is the bare identifier. It came from
    // Uuid::toString, which is why the parse result is dereferenced unchecked.
    EXPECT_EQ(handle(h, "GET", path), h.router.getProvider(*Uuid::parse(path.substr(15))));
    EXPECT_EQ(handle(h, "GET", path).status, 404);
    EXPECT_EQ(handle(h, "DELETE", path).status, 404);
    EXPECT_EQ(handle(h, "POST", path + "/validate"), ControlResponse::error("Provider not found", 404));
}

// For the validate row the message matters, not just the status: reading "validate" as an
// identifier would also give 400, but with "Invalid provider ID".
TEST(DispatchRoutes, AsynchronousRowsPassTheBodyOn)
{
    RouterHarness h;
    // The static row wins over the identifier routes.
    EXPECT_EQ(handle(h, "POST", "/api/providers/validate", "not json"), ControlResponse::error("Invalid JSON body", 400));
    EXPECT_EQ(handle(h, "POST", "/api/permissions/request", R"({"permission":"telepathy"})"),
              RouterHarness::await(h.router.requestPermission(std::string(R"({"permission":"telepathy"})"))));
    // "[]" is well-formed JSON, so this refusal concerns the shape of the body rather than its
    // syntax.
    const auto refused = handle(h, "PUT", "/api/hotwords", "[]");
    EXPECT_EQ(refused.status, 400) << refused.body;
    EXPECT_EQ(refused, RouterHarness::await(h.router.updateHotwords(std::string("[]"))));
}

struct QueryCase {
    const char *name;
    const char *target;
    // The expected result, with names and values already decoded.
    QueryItems items;
};

class DispatchQueryItems : public ::testing::TestWithParam<QueryCase> {};

TEST_P(DispatchQueryItems, Parse)
{
    EXPECT_EQ(parseQueryItems(GetParam().target), GetParam().items);
}

// Pieces are split at "&" first, then at an equals sign after any leading ones are dropped: "=a=b"
// gives a → b, "=5" gives the name "5" with an empty value, and "==" gives nothing. Name and value
// are decoded separately, so in "a%20b=c%2" the name becomes "a b" while the value, with its
// cut-off escape, stays as written. Bytes that aren't valid UTF-8 also leave the text encoded, and
// "+" is not turned into a space.
INSTANTIATE_TEST_SUITE_P(
    Cases, DispatchQueryItems,
    ::testing::Values(QueryCase{"NoQuestionMark", "/a", {}}, QueryCase{"EmptyQuery", "/a?", {}},
                      QueryCase{"LaterReplacesEarlier", "/e?limit=5&limit=7", {{"limit", "7"}}},
                      QueryCase{"EmptyPiecesDropped", "/e?a&&b", {{"a", ""}, {"b", ""}}},
                      QueryCase{"DecodedApart", "/e?a%20b=c%2", {{"a b", "c%2"}}},
                      QueryCase{"ValueKeepsFurtherEquals", "/e?a=1=2", {{"a", "1=2"}}},
                      QueryCase{"LeadingEqualsDropped", "/e?=a=b", {{"a", "b"}}},
                      QueryCase{"OnlyValue", "/e?=5", {{"5", ""}}},
                      QueryCase{"EmptyValue", "/e?a=&b", {{"a", ""}, {"b", ""}}},
                      QueryCase{"OnlyEquals", "/e?==&a=1", {{"a", "1"}}},
                      QueryCase{"PlusStays", "/e?limit=+2&q=a+b", {{"limit", "+2"}, {"q", "a+b"}}},
                      QueryCase{"FirstQuestionMarkSplits", "/e?a=b?c", {{"a", "b?c"}}},
                      QueryCase{"Utf8Decoded", "/e?w=%C3%A9t%C3%A9", {{"w", "\xC3\xA9t\xC3\xA9"}}},
                      QueryCase{"NotUtf8StaysEncoded", "/e?w=%FF", {{"w", "%FF"}}},
                      QueryCase{"BadHexStaysEncoded", "/e?w=%zz1&v=%4", {{"w", "%zz1"}, {"v", "%4"}}}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

} // namespace
