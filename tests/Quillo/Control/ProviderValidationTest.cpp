// Provider checks against real local servers: a loopback HTTP server for the
// models request (200, 204, 401, 403, redirects, silence on the manual clock,
// bytes that are not HTTP), scripted WebSocket servers that answer pings,
// one that completes the handshake and ignores them, and an HTTP server that
// refuses the upgrade. Every server records what it was sent, so the tests
// show which credential went where, and that a cached token never leaves
// its hosts.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>

#include "ProbeServers.h"
#include "RouterHarness.h"
#include "quillo/control/RedactedAddresses.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/LoopbackWebSocketServer.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using quillo::testing::HttpResponse;
using quillo::testing::LoopbackHttpServer;
using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::SilentTcpListener;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kFarFuture = 4'000'000'000;
constexpr const char *kKey = "sk-preview-SECRET";
constexpr const char *kToken = "cached-TOKEN-value";

json validResult()
{
    return json{{"valid", true}};
}

json invalidResult(const std::string &why)
{
    return json{{"valid", false}, {"error", why}};
}

// Awaits a check and makes sure its reply is a check result without a secret.
json checked(QCoro::Task<ControlResponse> task)
{
    const auto reply = RouterHarness::await(std::move(task));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body.find(kKey), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.find(kToken), std::string::npos) << reply.body;
    return bodyOf(reply);
}

std::string chatBody(const QString &baseURL, std::optional<std::string> apiKey = kKey)
{
    json body{{"kind", "openai_chat"}, {"config", {{"baseURL", baseURL.toStdString()}, {"model", "m"}}}};
    if (apiKey)
        body["apiKey"] = *apiKey;
    return body.dump();
}

Uuid store(RouterHarness &h, ProviderKind kind)
{
    AIProviderConfig provider{Uuid::random(), "p", std::move(kind)};
    h.providers.add(provider);
    return provider.id;
}

void cacheToken(RouterHarness &h, const std::string &key)
{
    h.tokens.setTokens({{key, {kToken, kFarFuture}}});
}

// The router with its fixed service addresses pointed at this machine.
struct LocalRouter : RouterHarness {
    ControlRouter local;
    explicit LocalRouter(const QString &dashScope = QStringLiteral("ws://127.0.0.1:9"),
                         const QString &volcengine = QStringLiteral("ws://127.0.0.1:9/api/v3/sauc/bigmodel"))
        : local(settings, permissions, hotwords, providers, reliability, devices, temp / "models",
                ProviderCheckEnvironment{tokens, checkClock, dashScope.toStdString(), volcengine.toStdString()})
    {
    }
};

// --- Chat check ---------------------------------------------------------

struct StatusCase {
    int status;
    json expected;
};

class ChatCheckStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ChatCheckStatus, ModelsRequestStatusDecides)
{
    const auto &c = GetParam();
    LoopbackHttpServer server;
    server.route("/v1/models", HttpResponse::json(c.status, R"({"data":[]})"));
    RouterHarness h;
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url("/v1")))), c.expected);
    ASSERT_EQ(server.requests().size(), 1u);
    const auto &request = server.requests().front();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_TRUE(request.body.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Statuses, ChatCheckStatus,
                         ::testing::Values(StatusCase{200, validResult()}, StatusCase{204, invalidResult("HTTP 204")},
                                           StatusCase{401, invalidResult("Invalid API key")},
                                           StatusCase{403, invalidResult("HTTP 403")},
                                           StatusCase{500, invalidResult("HTTP 500")}));

TEST(ChatCheck, ModelsIsOnePathComponentBelowTheBase)
{
    LoopbackHttpServer server;
    server.route("/v1/models", HttpResponse::json(200, "{}"));
    server.route("/models", HttpResponse::json(200, "{}"));
    RouterHarness h;
    for (const char *base : {"/v1", "/v1/", "/"})
        EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url(base)))), validResult()) << base;
    ASSERT_EQ(server.requests().size(), 3u);
    EXPECT_EQ(server.requests()[0].path, "/v1/models");
    EXPECT_EQ(server.requests()[1].path, "/v1/models");
    EXPECT_EQ(server.requests()[2].path, "/models");
}

TEST(ChatCheck, ChatCompletionRecogniserPreviewUsesTheSameCheck)
{
    LoopbackHttpServer server;
    server.route("/v1/models", HttpResponse::json(401, "{}"));
    RouterHarness h;
    const json body{{"kind", "chat_completion_asr"},
                    {"config", {{"baseURL", server.url("/v1").toStdString()}, {"model", "m"}}},
                    {"apiKey", kKey}};
    EXPECT_EQ(checked(h.router.validateProviderPreview(body.dump())), invalidResult("Invalid API key"));
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST(ChatCheck, PreviewNeedsAKeyAndAnAddress)
{
    LoopbackHttpServer server;
    RouterHarness h;
    const auto required = invalidResult("API key required for chat provider");
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url("/v1"), std::nullopt))), required);
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url("/v1"), "" ))), required);
    json numberKey = json::parse(chatBody(server.url("/v1"), std::nullopt));
    numberKey["apiKey"] = 5;
    EXPECT_EQ(checked(h.router.validateProviderPreview(numberKey.dump())), required);
    // The key comes before the address.
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(QStringLiteral("http://exa mple"), std::nullopt))), required);
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(QStringLiteral("http://exa mple")))),
              invalidResult("Invalid base URL"));
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(QString()))), invalidResult("Invalid base URL"));
    EXPECT_TRUE(server.requests().empty());
}

TEST(ChatCheck, SilentServerTimesOutOnTheClockAfterTenSeconds)
{
    SilentTcpListener silent;
    RouterHarness h;
    auto checking = h.router.validateProviderPreview(chatBody(QStringLiteral("http://127.0.0.1:%1/v1").arg(silent.port())));
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return silent.acceptedCount() == 1; }));
    h.checkClock.advance(9999ms);
    EXPECT_EQ(silent.openCount(), 1u);
    h.checkClock.advance(1ms);
    EXPECT_EQ(checked(std::move(checking)), invalidResult("The request timed out."));
    EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return silent.openCount() == 0; }));
}

TEST(ChatCheck, BytesThatAreNotHttpFailTheCheck)
{
    NotHttpServer server("SSH-2.0-OpenSSH_9.2\r\nnot a status line at all\r\n\r\n");
    RouterHarness h;
    const json result = checked(h.router.validateProviderPreview(chatBody(server.url("/v1"))));
    EXPECT_EQ(result.at("valid"), false);
    EXPECT_FALSE(result.at("error").get<std::string>().empty());
    EXPECT_NE(result.at("error"), "HTTP 200");
    EXPECT_TRUE(server.received().startsWith("GET /v1/models"));
}

TEST(ChatCheck, RedirectToAnotherOriginIsReportedNotFollowed)
{
    LoopbackHttpServer elsewhere;
    elsewhere.route("/v1/models", HttpResponse::json(200, "{}"));
    LoopbackHttpServer server;
    HttpResponse redirect = HttpResponse::text(302, "");
    redirect.headers.emplace_back("Location", elsewhere.url("/v1/models").toStdString());
    server.route("/v1/models", redirect);
    RouterHarness h;
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url("/v1")))), invalidResult("HTTP 302"));
    EXPECT_TRUE(elsewhere.requests().empty());
}

TEST(ChatCheck, RedirectWithinTheOriginIsFollowed)
{
    LoopbackHttpServer server;
    HttpResponse redirect = HttpResponse::text(301, "");
    redirect.headers.emplace_back("Location", "/v2/models");
    server.route("/v1/models", redirect);
    server.route("/v2/models", HttpResponse::json(200, "{}"));
    RouterHarness h;
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url("/v1")))), validResult());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("authorization"), std::string("Bearer ") + kKey);
}

TEST(ChatCheck, NetworkFailureTextHidesAddressSecrets)
{
    // Nothing listens on port 9 of this machine.
    RouterHarness h;
    const json result =
        checked(h.router.validateProviderPreview(chatBody(QStringLiteral("http://user:pw-SECRET@127.0.0.1:9/v1?token=q-SECRET"))));
    EXPECT_EQ(result.at("valid"), false);
    const auto error = result.at("error").get<std::string>();
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(error.find("SECRET"), std::string::npos) << error;
}

TEST(ChatCheck, StoredCheckUsesTheCachedTokenOnlyWhereItMayGo)
{
    LoopbackHttpServer server;
    server.route("/v1/models", HttpResponse::json(200, "{}"));
    LocalRouter h;
    const auto notSet = invalidResult("API key not set");

    const Uuid chat = store(h, OpenAIChatProviderConfig(server.url("/v1").toStdString(), "m", "openai"));
    EXPECT_EQ(checked(h.local.validateProvider(chat)), notSet);
    h.tokens.setTokens({{"openai", {"", kFarFuture}}});
    EXPECT_EQ(checked(h.local.validateProvider(chat)), notSet);
    cacheToken(h, "openai");
    EXPECT_EQ(checked(h.local.validateProvider(chat)), validResult());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), std::string("Bearer ") + kToken);

    // Plain HTTP to another machine: the token does not go out.
    const Uuid plain = store(h, OpenAIChatProviderConfig("http://example.invalid/v1", "m", "openai"));
    EXPECT_EQ(checked(h.local.validateProvider(plain)), notSet);
    // The address is still checked first when a token exists.
    const Uuid broken = store(h, OpenAIChatProviderConfig("http://exa mple/v1", "m", "openai"));
    EXPECT_EQ(checked(h.local.validateProvider(broken)), invalidResult("Invalid base URL"));

    // A chat-completion recogniser reads the "chatcompletion" token.
    const Uuid asr = store(h, ChatCompletionASRProviderConfig{server.url("/v1").toStdString(), "m", false});
    EXPECT_EQ(checked(h.local.validateProvider(asr)), notSet);
    cacheToken(h, "chatcompletion");
    EXPECT_EQ(checked(h.local.validateProvider(asr)), validResult());
    EXPECT_EQ(server.requests().size(), 2u);
}

TEST(ChatCheck, AccountTokensStayWithTheirServicesOverTls)
{
    // Nothing listens at these addresses: a check that sent the token would
    // answer with a network error instead.
    LocalRouter h;
    for (const char *key : {"openai", "chatcompletion", "openai_chat"})
        cacheToken(h, key);
    struct Case {
        const char *name;
        ProviderKind kind;
    };
    const Case cases[] = {
        {"chat_at_a_host_a_client_chose", OpenAIChatProviderConfig("https://relay.example.com/v1", "m", "openai")},
        {"chat_token_of_the_openai_service_elsewhere",
         OpenAIChatProviderConfig("https://chat.example.com/v1", "m", "openai_chat")},
        {"recogniser_at_another_host", ChatCompletionASRProviderConfig{"https://llm.example.com/v1", "m", false}},
        {"recogniser_at_its_host_in_the_clear",
         ChatCompletionASRProviderConfig{"http://dashscope.aliyuncs.com/compatible-mode/v1", "m", false}},
        {"realtime_at_another_host", OpenAIRealtimeProviderConfig{"wss://relay.example.com", "m"}},
        {"realtime_in_the_clear", OpenAIRealtimeProviderConfig{"ws://api.openai.com", "m"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(checked(h.local.validateProvider(store(h, c.kind))), invalidResult("API key not set")) << c.name;
}

TEST(ChatCheck, FixedServiceTokenStaysOnItsHost)
{
    LoopbackHttpServer server;
    server.route("/compatible-mode/v1/models", HttpResponse::json(200, "{}"));
    // The DashScope service lives on 127.0.0.1 here; "localhost" is another host.
    LocalRouter h(QStringLiteral("ws://127.0.0.1:9"));
    cacheToken(h, "dashscope");
    const Uuid away = store(h, OpenAIChatProviderConfig(
                                   QStringLiteral("http://localhost:%1/compatible-mode/v1").arg(server.port()).toStdString(),
                                   "m", "dashscope"));
    EXPECT_EQ(checked(h.local.validateProvider(away)), invalidResult("API key not set"));
    EXPECT_TRUE(server.requests().empty());

    const Uuid home = store(h, OpenAIChatProviderConfig(server.url("/compatible-mode/v1").toStdString(), "m", "dashscope"));
    EXPECT_EQ(checked(h.local.validateProvider(home)), validResult());
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), std::string("Bearer ") + kToken);

    // A key from the request body goes where that request says.
    auto checking = h.local.validateProviderPreview(
        chatBody(QStringLiteral("http://localhost:%1/compatible-mode/v1").arg(server.port())));
    EXPECT_EQ(checked(std::move(checking)), validResult());
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[1].header("authorization"), std::string("Bearer ") + kKey);
}

// --- Realtime probes -------------------------------------------------------

// Reads the client's frames (masked, as a client sends them): their opcodes.
std::vector<int> clientOpcodes(const QByteArray &bytes)
{
    std::vector<int> opcodes;
    qsizetype at = 0;
    while (at + 2 <= bytes.size()) {
        const int opcode = static_cast<unsigned char>(bytes[at]) & 0x0F;
        qsizetype length = static_cast<unsigned char>(bytes[at + 1]) & 0x7F;
        qsizetype header = 2;
        if (length == 126) {
            length = (static_cast<unsigned char>(bytes[at + 2]) << 8) | static_cast<unsigned char>(bytes[at + 3]);
            header = 4;
        }
        const bool masked = static_cast<unsigned char>(bytes[at + 1]) & 0x80;
        opcodes.push_back(opcode);
        at += header + (masked ? 4 : 0) + length;
    }
    return opcodes;
}

TEST(RealtimeProbe, OpenAICompatiblePingAnsweredClosesNormally)
{
    LoopbackWebSocketServer server;
    RouterHarness h;
    const json body{{"kind", "openai_realtime"},
                    {"config", {{"baseURL", server.url("/").toStdString()}, {"model", "gpt-4o-transcribe"}}},
                    {"apiKey", kKey}};
    EXPECT_EQ(checked(h.router.validateProviderPreview(body.dump())), validResult());
    ASSERT_EQ(server.connectionCount(), 1u);
    auto &connection = server.connection(0);
    ASSERT_TRUE(server.waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.path, "/v1/realtime");
    EXPECT_EQ(connection.query, "intent=transcription");
    EXPECT_EQ(connection.header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_FALSE(connection.header("openai-beta"));
    EXPECT_TRUE(connection.received.empty());
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

TEST(RealtimeProbe, DashScopeGoesToTheFixedAddressWithItsHeader)
{
    LoopbackWebSocketServer server;
    LocalRouter h(server.url(""));
    const json body{{"kind", "dashscope_realtime"},
                    {"config", {{"model", "qwen3-asr-flash-realtime"}, {"baseURL", "wss://elsewhere.invalid"}}},
                    {"apiKey", kKey}};
    EXPECT_EQ(checked(h.local.validateProviderPreview(body.dump())), validResult());
    ASSERT_EQ(server.connectionCount(), 1u);
    auto &connection = server.connection(0);
    EXPECT_EQ(connection.path, "/api-ws/v1/realtime");
    EXPECT_EQ(connection.query, "model=qwen3-asr-flash-realtime");
    EXPECT_EQ(connection.header("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(connection.header("openai-beta"), "realtime=v1");
    ASSERT_TRUE(server.waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

TEST(RealtimeProbe, VolcengineSendsOnlyTheAuthorisation)
{
    LoopbackWebSocketServer server;
    LocalRouter h(QStringLiteral("ws://127.0.0.1:9"), server.url("/api/v3/sauc/bigmodel"));
    const json body{{"kind", "volcengine_realtime"}, {"apiKey", "app-id:access-key"}};
    EXPECT_EQ(checked(h.local.validateProviderPreview(body.dump())), validResult());
    ASSERT_EQ(server.connectionCount(), 1u);
    auto &connection = server.connection(0);
    EXPECT_EQ(connection.path, "/api/v3/sauc/bigmodel");
    EXPECT_EQ(connection.query, "");
    EXPECT_EQ(connection.header("authorization"), "Bearer app-id:access-key");
    for (const auto &[name, value] : connection.headers)
        EXPECT_FALSE(name.starts_with("x-api")) << name;
    EXPECT_FALSE(connection.header("openai-beta"));
    ASSERT_TRUE(server.waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

TEST(RealtimeProbe, IgnoredPingTimesOutAtThreeSecondsAndDropsTheSocket)
{
    DeafWebSocketServer server;
    RouterHarness h;
    const json body{{"kind", "openai_realtime"},
                    {"config", {{"baseURL", server.url("/").toStdString()}, {"model", "m"}}},
                    {"apiKey", kKey}};
    auto checking = h.router.validateProviderPreview(body.dump());
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] {
        return !server.connections().empty() && !clientOpcodes(server.connections()[0]->frames).empty();
    }));
    const auto &connection = *server.connections()[0];
    EXPECT_EQ(clientOpcodes(connection.frames), std::vector<int>{0x9}); // the ping
    h.checkClock.advance(2999ms);
    EXPECT_FALSE(connection.disconnected);
    h.checkClock.advance(1ms);
    EXPECT_EQ(checked(std::move(checking)), invalidResult("Request timed out."));
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    // Dropped without a close frame, which the peer sees as 1006.
    EXPECT_EQ(clientOpcodes(connection.frames), std::vector<int>{0x9});
    EXPECT_EQ(connection.headers.at("authorization"), std::string("Bearer ") + kKey);
}

TEST(RealtimeProbe, SilentListenerTimesOutBeforeTheHandshake)
{
    SilentTcpListener silent;
    LocalRouter h(QStringLiteral("ws://127.0.0.1:%1").arg(silent.port()));
    auto checking = h.local.validateProviderPreview(
        json{{"kind", "dashscope_realtime"}, {"config", {{"model", "m"}}}, {"apiKey", kKey}}.dump());
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return silent.acceptedCount() == 1; }));
    h.checkClock.advance(3s);
    EXPECT_EQ(checked(std::move(checking)), invalidResult("Request timed out."));
    EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return silent.openCount() == 0; }));
}

TEST(RealtimeProbe, RefusedHandshakeFails)
{
    LoopbackHttpServer server;
    server.route("/v1/realtime", HttpResponse::json(403, R"({"error":"forbidden"})"));
    RouterHarness h;
    const QString base = QStringLiteral("ws://127.0.0.1:%1/").arg(server.port());
    const json body{{"kind", "openai_realtime"}, {"config", {{"baseURL", base.toStdString()}, {"model", "m"}}}, {"apiKey", kKey}};
    const json result = checked(h.router.validateProviderPreview(body.dump()));
    EXPECT_EQ(result.at("valid"), false);
    EXPECT_FALSE(result.at("error").get<std::string>().empty());
    EXPECT_NE(result.at("error"), "Request timed out.");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].header("authorization"), std::string("Bearer ") + kKey);
}

struct ProbeRefusal {
    const char *name;
    const char *baseURL;
    std::optional<std::string> apiKey;
    const char *error;
};

class RealtimeProbeRefusals : public ::testing::TestWithParam<ProbeRefusal> {};

TEST_P(RealtimeProbeRefusals, AnswerWithoutConnecting)
{
    const auto &c = GetParam();
    RouterHarness h;
    json body{{"kind", "openai_realtime"}, {"config", {{"baseURL", c.baseURL}, {"model", "m"}}}};
    if (c.apiKey)
        body["apiKey"] = *c.apiKey;
    EXPECT_EQ(checked(h.router.validateProviderPreview(body.dump())), invalidResult(c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RealtimeProbeRefusals,
    ::testing::Values(ProbeRefusal{"noKey", "ws://127.0.0.1:9", std::nullopt, "API key not set"},
                      ProbeRefusal{"emptyKey", "ws://127.0.0.1:9", "", "API key not set"},
                      ProbeRefusal{"unparsable", "ws://exa mple", kKey, "Invalid WebSocket base URL"},
                      ProbeRefusal{"unparsableNoKey", "ws://exa mple", std::nullopt, "Invalid WebSocket base URL"},
                      ProbeRefusal{"empty", "", kKey, "Invalid WebSocket base URL"},
                      ProbeRefusal{"noHost", "relative/path", kKey, "Cannot construct WebSocket URL"},
                      ProbeRefusal{"noHostNoKey", "relative/path", std::nullopt, "Cannot construct WebSocket URL"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

TEST(RealtimeProbe, StoredChecksUseTheCachedTokenOverSecureOrLocalSockets)
{
    LoopbackWebSocketServer server;
    LocalRouter h(server.url(""), server.url("/api/v3/sauc/bigmodel"));
    const auto notSet = invalidResult("API key not set");

    const Uuid broken = store(h, OpenAIRealtimeProviderConfig{"ws://exa mple", "m"});
    EXPECT_EQ(checked(h.local.validateProvider(broken)), invalidResult("Invalid WebSocket base URL"));

    const Uuid openai = store(h, OpenAIRealtimeProviderConfig{server.url("/").toStdString(), "m"});
    EXPECT_EQ(checked(h.local.validateProvider(openai)), notSet);
    cacheToken(h, "openai");
    EXPECT_EQ(checked(h.local.validateProvider(openai)), validResult());
    const Uuid remote = store(h, OpenAIRealtimeProviderConfig{"ws://example.invalid", "m"});
    EXPECT_EQ(checked(h.local.validateProvider(remote)), notSet);

    const Uuid dashscope = store(h, DashScopeRealtimeProviderConfig{"qwen"});
    EXPECT_EQ(checked(h.local.validateProvider(dashscope)), notSet);
    cacheToken(h, "dashscope");
    EXPECT_EQ(checked(h.local.validateProvider(dashscope)), validResult());

    const Uuid volcengine = store(h, VolcengineRealtimeProviderConfig{});
    EXPECT_EQ(checked(h.local.validateProvider(volcengine)), notSet);
    cacheToken(h, "volcengine");
    EXPECT_EQ(checked(h.local.validateProvider(volcengine)), validResult());

    ASSERT_EQ(server.connectionCount(), 3u);
    EXPECT_EQ(server.connection(0).path, "/v1/realtime");
    EXPECT_EQ(server.connection(1).path, "/api-ws/v1/realtime");
    EXPECT_EQ(server.connection(1).header("openai-beta"), "realtime=v1");
    EXPECT_EQ(server.connection(2).path, "/api/v3/sauc/bigmodel");
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_EQ(server.connection(i).header("authorization"), std::string("Bearer ") + kToken);
}

TEST(RealtimeProbe, PlainFixedAddressElsewhereGetsNoToken)
{
    LocalRouter h(QStringLiteral("ws://dashscope.invalid"), QStringLiteral("ws://volc.invalid/api/v3/sauc/bigmodel"));
    h.tokens.setTokens({{"dashscope", {kToken, kFarFuture}}, {"volcengine", {kToken, kFarFuture}}});
    EXPECT_EQ(checked(h.local.validateProvider(store(h, DashScopeRealtimeProviderConfig{"m"}))),
              invalidResult("API key not set"));
    EXPECT_EQ(checked(h.local.validateProvider(store(h, VolcengineRealtimeProviderConfig{}))),
              invalidResult("API key not set"));
}

// --- Model files, bodies, identifiers ------------------------------------

TEST(ModelFilesCheck, PreviewIsValidStoredCheckLooksAtTheFiles)
{
    RouterHarness h;
    const json preview{{"kind", "builtin"}, {"config", {{"model", "qwen3-asr-0.6b-8bit"}}}};
    EXPECT_EQ(checked(h.router.validateProviderPreview(preview.dump())), validResult());

    const Uuid id = store(h, BuiltinProviderConfig{"qwen3-asr-0.6b-8bit"});
    const auto folder = h.temp / "models" / "qwen3-asr-0.6b-8bit";
    EXPECT_EQ(checked(h.router.validateProvider(id)),
              (json{{"valid", false}, {"error", "Model not installed locally: qwen3-asr-0.6b-8bit"}, {"path", folder.string()}}));

    std::filesystem::create_directories(folder);
    for (const char *name : {"config.json", "model.safetensors", "tokenizer.json", "vocab.json", "merges.txt"})
        std::ofstream(folder / name) << "x";
    EXPECT_EQ(checked(h.router.validateProvider(id)), validResult());
}

TEST(ProviderValidation, BodiesAndIdentifiers)
{
    RouterHarness h;
    EXPECT_EQ(RouterHarness::await(h.router.validateProviderPreview(std::nullopt)),
              ControlResponse::error("Invalid JSON body", 400));
    EXPECT_EQ(RouterHarness::await(h.router.validateProviderPreview(std::string("[]"))),
              ControlResponse::error("Invalid JSON body", 400));
    for (const char *body : {R"({"kind":"builtin"})", "{}", R"({"kind":"openai_chat","config":{"baseURL":"x"}})",
                             R"({"kind":"BUILTIN","config":{"model":"m"}})"})
        EXPECT_EQ(RouterHarness::await(h.router.validateProviderPreview(std::string(body))),
                  ControlResponse::error("Missing required fields: kind, config", 400))
            << body;
    EXPECT_EQ(RouterHarness::await(h.router.validateProvider(Uuid::random())),
              ControlResponse::error("Provider not found", 404));
}

TEST(ProviderValidation, ChecksChangeNothing)
{
    LoopbackHttpServer server;
    server.route("/v1/models", HttpResponse::json(200, "{}"));
    RouterHarness h;
    cacheToken(h, "openai");
    const Uuid id = store(h, OpenAIChatProviderConfig(server.url("/v1").toStdString(), "m", "openai"));
    const auto providers = h.providers.providers();
    const auto tokens = h.tokens.tokens();
    h.writes.clear();
    EXPECT_EQ(checked(h.router.validateProvider(id)), validResult());
    EXPECT_EQ(checked(h.router.validateProviderPreview(chatBody(server.url("/v1")))), validResult());
    EXPECT_TRUE(h.writes.empty());
    EXPECT_EQ(h.providers.providers(), providers);
    EXPECT_EQ(h.tokens.tokens(), tokens);
}

// --- Address redaction in failure texts -------------------------------------

TEST(RedactedAddresses, EveryAddressInATextLosesItsSecrets)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"Error transferring http://u:p@h/v1/models?key=k - server replied: Bad",
         "Error transferring http://h/v1/models - server replied: Bad"},
        {"wss://h/a?x=1 and https://h2/b#frag", "wss://h/a and https://h2/b"},
        {"\"ws://user@h:9/p?q\"", "\"ws://h:9/p\""},
        {"Connection refused", "Connection refused"},
        {"no scheme ://host?x", "no scheme ://host?x"},
        {"", ""},
    };
    for (const auto &[text, expected] : cases)
        EXPECT_EQ(redactedAddresses(text), expected) << text;
}

} // namespace
