// The provider endpoints over a real provider store: the JSON form of every
// kind in both directions, "hasAPIKey" from a real token cache, create,
// change and delete with the failures that change nothing, and the refusing
// key route.
#include <gtest/gtest.h>

#include <chrono>

#include "RouterHarness.h"
#include "quillo/settings/ProviderStore.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;

namespace {

constexpr std::int64_t kFarFuture = 4'000'000'000;

void clearProviders(RouterHarness &h)
{
    for (const auto &provider : std::vector(h.providers.providers()))
        h.providers.deleteProvider(provider.id);
    h.writes.clear();
}

json providerJson(const ControlResponse &reply)
{
    return bodyOf(reply);
}

Uuid idOf(const json &provider)
{
    return *Uuid::parse(provider.at("id").get<std::string>());
}

TEST(ProviderEndpoints, EmptyStoreListsNoProviders)
{
    RouterHarness h;
    clearProviders(h);
    const auto reply = h.router.getProviders();
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"providers":[]})");
}

TEST(ProviderEndpoints, ListIsTheStoresOrderWithTypesAndKeyPresence)
{
    RouterHarness h;
    h.tokens.setTokens({{"dashscope", {"secret-ds", kFarFuture}}, {"volcengine", {"", kFarFuture}}});
    const auto reply = h.router.getProviders();
    ASSERT_EQ(reply.status, 200);
    const json list = bodyOf(reply).at("providers");
    ASSERT_EQ(list.size(), h.providers.providers().size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto &stored = h.providers.providers()[i];
        EXPECT_EQ(list[i].at("id"), stored.id.toString());
        EXPECT_EQ(list[i].at("name"), stored.name);
        EXPECT_EQ(list[i].at("kind"), std::string(stored.kind.rawKind()));
        EXPECT_EQ(list[i].at("type"), "transcribe");
        EXPECT_EQ(list[i].size(), 6u);
        // Only the DashScope token is usable: the Volcengine one is empty.
        EXPECT_EQ(list[i].at("hasAPIKey"), stored.kind.kindCase() == ProviderKind::Case::dashscopeRealtime)
            << stored.name;
    }
    EXPECT_EQ(reply.body.find("secret-ds"), std::string::npos);
}

struct KindCase {
    const char *name;
    const char *body;      // the POST body
    const char *kind;      // expected "kind"
    const char *config;    // expected "config"
    const char *type;      // expected "type"
    const char *tokenKey;  // the cache key "hasAPIKey" asks about; "" for none
};

class ProviderKindRoundTrip : public ::testing::TestWithParam<KindCase> {};

TEST_P(ProviderKindRoundTrip, CreateThenGetShowsTheKindAndItsKey)
{
    const auto &c = GetParam();
    RouterHarness h;
    const auto before = h.providers.providers().size();

    const auto created = h.router.createProvider(std::string(c.body));
    ASSERT_EQ(created.status, 201) << created.body;
    const json provider = providerJson(created);
    EXPECT_EQ(provider.at("kind"), c.kind);
    EXPECT_EQ(provider.at("config"), json::parse(c.config));
    EXPECT_EQ(provider.at("type"), c.type);
    EXPECT_EQ(provider.at("hasAPIKey"), false);
    ASSERT_EQ(h.providers.providers().size(), before + 1);
    EXPECT_EQ(h.providers.providers().back().id, idOf(provider));
    EXPECT_EQ(provider.at("id").get<std::string>(), idOf(provider).toString()); // upper-case form

    // With a token cached for the kind's key, "hasAPIKey" turns true; never for builtin.
    h.tokens.setTokens({{c.tokenKey, {"tok-" + std::string(c.name), kFarFuture}}});
    const auto read = h.router.getProvider(idOf(provider));
    ASSERT_EQ(read.status, 200);
    EXPECT_EQ(bodyOf(read).at("hasAPIKey"), std::string(c.tokenKey) != "");
    EXPECT_EQ(read.body.find("tok-"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ProviderKindRoundTrip,
    ::testing::Values(
        KindCase{"builtin", R"({"name":"b","kind":"builtin","config":{"model":"m"}})", "builtin", R"({"model":"m"})",
                 "transcribe", ""},
        KindCase{"dashscope", R"({"name":"d","kind":"dashscope_realtime","config":{"model":"q"}})", "dashscope_realtime",
                 R"({"model":"q"})", "transcribe", "dashscope"},
        KindCase{"openaiRealtime",
                 R"({"name":"o","kind":"openai_realtime","config":{"baseURL":"wss://x","model":"w"},"id":"nope"})",
                 "openai_realtime", R"({"baseURL":"wss://x","model":"w"})", "transcribe", "openai"},
        KindCase{"asrDashScopeCaps",
                 R"({"name":"a","kind":"chat_completion_asr","config":{"baseURL":"https://DashScope.example","model":"m"}})",
                 "chat_completion_asr", R"({"baseURL":"https://DashScope.example","model":"m","supportsITN":true})",
                 "transcribe", "chatcompletion"},
        KindCase{"asrExplicitFalse",
                 R"({"name":"a","kind":"chat_completion_asr","config":{"baseURL":"https://dashscope.x","model":"m","supportsITN":false}})",
                 "chat_completion_asr", R"({"baseURL":"https://dashscope.x","model":"m","supportsITN":false})",
                 "transcribe", "chatcompletion"},
        KindCase{"asrOtherHost",
                 R"({"name":"a","kind":"chat_completion_asr","config":{"baseURL":"https://asr.example","model":"m"}})",
                 "chat_completion_asr", R"({"baseURL":"https://asr.example","model":"m","supportsITN":false})",
                 "transcribe", "chatcompletion"},
        KindCase{"asrITNNotBoolean",
                 R"({"name":"a","kind":"chat_completion_asr","config":{"baseURL":"https://dashscope.x","model":"m","supportsITN":"no"}})",
                 "chat_completion_asr", R"({"baseURL":"https://dashscope.x","model":"m","supportsITN":true})",
                 "transcribe", "chatcompletion"},
        KindCase{"chatKeyTrimmed",
                 R"({"name":"c","kind":"openai_chat","config":{"baseURL":"https://api.example","model":"g","cloudTokenKey":" openai\n"}})",
                 "openai_chat", R"({"baseURL":"https://api.example","model":"g","cloudTokenKey":"openai"})", "chat",
                 "openai"},
        KindCase{"chatKeyBlank",
                 R"({"name":"c","kind":"openai_chat","config":{"baseURL":"https://api.example","model":"g","cloudTokenKey":"  "}})",
                 "openai_chat", R"({"baseURL":"https://api.example","model":"g","cloudTokenKey":"openai_chat"})", "chat",
                 "openai_chat"},
        KindCase{"chatKeyAbsentDashScope",
                 R"({"name":"c","kind":"openai_chat","config":{"baseURL":"https://dashscope.example/compatible-mode/v1","model":"g"}})",
                 "openai_chat",
                 R"({"baseURL":"https://dashscope.example/compatible-mode/v1","model":"g","cloudTokenKey":"dashscope"})",
                 "chat", "dashscope"},
        KindCase{"chatKeyNotString",
                 R"({"name":"c","kind":"openai_chat","config":{"baseURL":"https://api.example","model":"g","cloudTokenKey":7}})",
                 "openai_chat", R"({"baseURL":"https://api.example","model":"g","cloudTokenKey":"openai_chat"})", "chat",
                 "openai_chat"},
        KindCase{"volcengineNoConfig", R"({"name":"","kind":"volcengine_realtime"})", "volcengine_realtime", "{}",
                 "transcribe", "volcengine"},
        KindCase{"volcengineConfigNotObject", R"({"name":"v","kind":"volcengine_realtime","config":[1]})",
                 "volcengine_realtime", "{}", "transcribe", "volcengine"},
        KindCase{"emptyStrings", R"({"name":"e","kind":"openai_realtime","config":{"baseURL":"","model":""}})",
                 "openai_realtime", R"({"baseURL":"","model":""})", "transcribe", "openai"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

struct RefusedCreate {
    const char *name;
    std::optional<std::string> body;
    const char *error;
};

class RefusedCreates : public ::testing::TestWithParam<RefusedCreate> {};

TEST_P(RefusedCreates, AnswerFourHundredAndStoreNothing)
{
    const auto &c = GetParam();
    RouterHarness h;
    const auto before = h.providers.providers();
    const auto reply = h.router.createProvider(c.body);
    EXPECT_EQ(reply, ControlResponse::error(c.error, 400));
    EXPECT_EQ(h.providers.providers(), before);
    EXPECT_TRUE(h.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, RefusedCreates,
    ::testing::Values(
        RefusedCreate{"noBody", std::nullopt, "Invalid JSON body"},
        RefusedCreate{"notJson", "{name", "Invalid JSON body"},
        RefusedCreate{"array", R"([{"name":"x","kind":"volcengine_realtime"}])", "Invalid JSON body"},
        RefusedCreate{"invalidUtf8", "{\"name\":\"\xff\",\"kind\":\"volcengine_realtime\"}", "Invalid JSON body"},
        RefusedCreate{"emptyObject", "{}", "Missing required field: name"},
        RefusedCreate{"noName", R"({"kind":"builtin","config":{"model":"m"}})", "Missing required field: name"},
        RefusedCreate{"nameNotString", R"({"name":5,"kind":"volcengine_realtime"})", "Missing required field: name"},
        RefusedCreate{"builtinWithoutModel", R"({"name":"x","kind":"builtin"})", "Missing or invalid provider kind/config"},
        RefusedCreate{"wrongCase", R"({"name":"x","kind":"Builtin","config":{"model":"m"}})",
                      "Missing or invalid provider kind/config"},
        RefusedCreate{"kindPadded", R"({"name":"x","kind":" builtin","config":{"model":"m"}})",
                      "Missing or invalid provider kind/config"},
        RefusedCreate{"kindNumber", R"({"name":"x","kind":3,"config":{"model":"m"}})",
                      "Missing or invalid provider kind/config"},
        RefusedCreate{"modelNotString", R"({"name":"x","kind":"dashscope_realtime","config":{"model":1}})",
                      "Missing or invalid provider kind/config"},
        RefusedCreate{"modelNull", R"({"name":"x","kind":"dashscope_realtime","config":{"model":null}})",
                      "Missing or invalid provider kind/config"},
        RefusedCreate{"configNotObject", R"({"name":"x","kind":"builtin","config":"m"})",
                      "Missing or invalid provider kind/config"},
        RefusedCreate{"realtimeWithoutModel", R"({"name":"x","kind":"openai_realtime","config":{"baseURL":"b"}})",
                      "Missing or invalid provider kind/config"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(ProviderEndpoints, UpdateReplacesNameAndKindWithoutMerging)
{
    RouterHarness h;
    const auto created = providerJson(h.router.createProvider(
        std::string(R"({"name":"Old","kind":"chat_completion_asr","config":{"baseURL":"https://a","model":"m","supportsITN":true}})")));
    const Uuid id = idOf(created);

    const auto renamed = h.router.updateProvider(id, std::string(R"({"name":"New"})"));
    ASSERT_EQ(renamed.status, 200);
    EXPECT_EQ(bodyOf(renamed).at("name"), "New");
    EXPECT_EQ(bodyOf(renamed).at("config"), created.at("config"));

    const auto rekinded =
        h.router.updateProvider(id, std::string(R"({"kind":"openai_realtime","config":{"baseURL":"wss://b","model":"w"},"id":"x"})"));
    ASSERT_EQ(rekinded.status, 200);
    const json after = bodyOf(rekinded);
    EXPECT_EQ(after.at("id"), created.at("id"));
    EXPECT_EQ(after.at("name"), "New");
    EXPECT_EQ(after.at("config"), json::parse(R"({"baseURL":"wss://b","model":"w"})"));
    EXPECT_EQ(*h.providers.provider(id), (AIProviderConfig{id, "New", OpenAIRealtimeProviderConfig{"wss://b", "w"}}));

    // "config" alone reads the kind again, with nothing taken from the old one.
    const auto noKind = h.router.updateProvider(id, std::string(R"({"config":{"model":"m"}})"));
    EXPECT_EQ(noKind, ControlResponse::error("Invalid provider kind/config", 400));
    EXPECT_EQ(*h.providers.provider(id), (AIProviderConfig{id, "New", OpenAIRealtimeProviderConfig{"wss://b", "w"}}));
}

TEST(ProviderEndpoints, UpdatesThatChangeNothingOrFail)
{
    RouterHarness h;
    const auto original = h.providers.providers().front();
    const Uuid id = original.id;

    h.writes.clear();
    EXPECT_EQ(bodyOf(h.router.updateProvider(id, std::string(R"({"name":5})"))), h.router.providerToDict(original));
    EXPECT_EQ(bodyOf(h.router.updateProvider(id, std::string("{}"))), h.router.providerToDict(original));
    EXPECT_FALSE(h.writes.empty()); // saved, unchanged
    EXPECT_EQ(*h.providers.provider(id), original);

    h.writes.clear();
    EXPECT_EQ(h.router.updateProvider(id, std::string(R"({"name":"New","kind":"openai_realtime","config":{"baseURL":"b"}})")),
              ControlResponse::error("Invalid provider kind/config", 400));
    EXPECT_EQ(h.router.updateProvider(id, std::string("[1]")), ControlResponse::error("Invalid JSON body", 400));
    EXPECT_EQ(h.router.updateProvider(id, std::nullopt), ControlResponse::error("Invalid JSON body", 400));
    EXPECT_EQ(*h.providers.provider(id), original);
    EXPECT_TRUE(h.writes.empty());

    // The identifier is looked up before the body.
    EXPECT_EQ(h.router.updateProvider(Uuid::random(), std::string("not json")),
              ControlResponse::error("Provider not found", 404));
    EXPECT_EQ(h.router.getProvider(Uuid::random()), ControlResponse::error("Provider not found", 404));
}

TEST(ProviderEndpoints, DeleteAnyProviderOnceThenNotFound)
{
    RouterHarness h;
    const auto builtin = h.providers.providers().front();
    ASSERT_EQ(builtin.kind.kindCase(), ProviderKind::Case::builtin); // the seeded on-device provider
    EXPECT_EQ(h.router.deleteProvider(builtin.id).body, R"({"status": "ok"})");
    EXPECT_FALSE(h.providers.provider(builtin.id));
    EXPECT_EQ(h.router.deleteProvider(builtin.id), ControlResponse::error("Provider not found", 404));
}

TEST(ProviderEndpoints, KeyRouteOnlyRefuses)
{
    RouterHarness h;
    h.tokens.setTokens({{"dashscope", {"cached", kFarFuture}}});
    const auto before = h.providers.providers();
    const auto tokensBefore = h.tokens.tokens();
    h.writes.clear();
    for (const std::optional<std::string> &body : {std::optional<std::string>(R"({"apiKey":"new-key"})"),
                                                   std::optional<std::string>("garbage"), std::optional<std::string>()}) {
        EXPECT_EQ(h.router.updateProviderAPIKey(before.front().id, body),
                  ControlResponse::error("Updating provider API keys is no longer supported.", 410));
    }
    EXPECT_EQ(h.router.updateProviderAPIKey(Uuid::random(), std::string("{}")),
              ControlResponse::error("Provider not found", 404));
    EXPECT_EQ(h.providers.providers(), before);
    EXPECT_EQ(h.tokens.tokens(), tokensBefore);
    EXPECT_TRUE(h.writes.empty());
}

TEST(ProviderEndpoints, ExpiredTokenIsNoKey)
{
    RouterHarness h;
    clearProviders(h);
    const auto created = providerJson(h.router.createProvider(std::string(R"({"name":"v","kind":"volcengine_realtime"})")));
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(h.checkClock.wallNow().time_since_epoch()).count();
    h.tokens.setTokens({{"volcengine", {"t", now + 5}}});
    EXPECT_EQ(bodyOf(h.router.getProvider(idOf(created))).at("hasAPIKey"), true);
    h.checkClock.advance(std::chrono::seconds(5));
    EXPECT_EQ(bodyOf(h.router.getProvider(idOf(created))).at("hasAPIKey"), false);
}

} // namespace
