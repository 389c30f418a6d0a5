// The provider factory: what each provider kind turns into, the reasons of
// the unavailable results, the one line per built recogniser with its address
// stripped of credentials, the credentials the recognisers get, and where the
// trace, perf and diagnostic sinks and the on-device metrics go.
#include "quillo/inference/transcribe/factory/DefaultInferenceProviderFactory.h"

#include <gtest/gtest.h>

#include <thread>

#include "EnvelopeReader.h"
#include "FactoryTestSupport.h"
#include "quillo/core/UnavailableInferenceProvider.h"
#include "quillo/inference/transcribe/CacheEvictableInferenceProvider.h"
#include "quillo/inference/transcribe/realtime/ChatCompletionASRProvider.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "quillo/testing/LoopbackHttpServer.h"
#include "quillo/testing/LoopbackWebSocketServer.h"

namespace quillo::inference::transcribe::factory {
namespace {

using testing::FactoryFixture;
using testing::provider;

struct KindCase {
    const char *name;
    ProviderKind kind;
    std::string identifier;
    // The one line of the build; empty for an unavailable result, which logs nothing.
    std::string logLine;
    // The unavailable result's reason; empty for a built recogniser.
    std::string reason;
    bool offersSessionTransport = false;
};

class FactoryKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(FactoryKindTest, BuildsTheKindsRecogniserWithOneLineOrAnUnavailableReason)
{
    const auto &c = GetParam();
    FactoryFixture fixture;
    fixture.logger.clear();
    auto built = fixture.factory.makeProvider(provider("P", c.kind));
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->identifier(), c.identifier);

    const auto messages = fixture.messages();
    if (c.logLine.empty()) {
        EXPECT_TRUE(messages.empty()) << messages.front();
    } else {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], c.logLine);
    }

    auto *unavailable = dynamic_cast<core::UnavailableInferenceProvider *>(built.get());
    if (c.reason.empty()) {
        EXPECT_EQ(unavailable, nullptr);
    } else {
        ASSERT_NE(unavailable, nullptr);
        EXPECT_EQ(unavailable->reason(), c.reason);
    }
    EXPECT_EQ(dynamic_cast<session::SessionTransportProviding *>(built.get()) != nullptr, c.offersSessionTransport);
    for (const auto &message : messages)
        EXPECT_EQ(message.find("password"), std::string::npos) << message;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, FactoryKindTest,
    ::testing::Values(
        KindCase{"builtin", BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}, "local-mlx",
                 "Transcribe provider: built-in (model=qwen3-asr-0.6b-4bit)", "", true},
        KindCase{"dashscope", DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}, "realtime-dashscope",
                 "Transcribe provider: realtime-dashscope model=qwen3-asr-flash-realtime", "", true},
        KindCase{"openai", OpenAIRealtimeProviderConfig{"wss://api.example.com/v1", "gpt-4o-transcribe"},
                 "realtime-openai", "Transcribe provider: realtime-openai (wss://api.example.com/v1) model=gpt-4o-transcribe",
                 "", true},
        KindCase{"openai_address_with_credentials_is_logged_without_them",
                 OpenAIRealtimeProviderConfig{"wss://user:password@api.example.com/v1?api_key=password#password", "m"},
                 "realtime-openai", "Transcribe provider: realtime-openai (wss://api.example.com/v1) model=m", "", true},
        KindCase{"openai_empty_address", OpenAIRealtimeProviderConfig{"", "m"}, "unavailable", "",
                 "Invalid WebSocket URL: "},
        KindCase{"openai_unparsable_address_keeps_its_credentials_out_of_the_reason",
                 OpenAIRealtimeProviderConfig{"wss://user:password@api example.com/v1", "m"}, "unavailable", "",
                 "Invalid WebSocket URL: wss://api example.com/v1"},
        KindCase{"chat_completion", ChatCompletionASRProviderConfig{"https://llm.example.com/v1/", "qwen3-asr-flash", true},
                 "chat-completion-asr",
                 "Transcribe provider: chat-completion-asr (https://llm.example.com/v1/) model=qwen3-asr-flash", ""},
        KindCase{"chat_completion_address_with_credentials_is_logged_without_them",
                 ChatCompletionASRProviderConfig{"https://user:password@llm.example.com/v1?key=password", "m", false},
                 "chat-completion-asr", "Transcribe provider: chat-completion-asr (https://llm.example.com/v1) model=m",
                 ""},
        KindCase{"chat_completion_empty_address", ChatCompletionASRProviderConfig{"", "m", false}, "unavailable", "",
                 "Invalid HTTP URL: "},
        KindCase{"chat_completion_unparsable_address",
                 ChatCompletionASRProviderConfig{"https://user:password@llm example.com/v1", "m", false}, "unavailable",
                 "", "Invalid HTTP URL: https://llm example.com/v1"},
        KindCase{"chat_only_provider", OpenAIChatProviderConfig("https://api.example.com/v1", "gpt-4o"), "unavailable",
                 "", "Chat provider cannot be used for transcription"},
        KindCase{"volcengine", VolcengineRealtimeProviderConfig{}, "realtime-volcengine",
                 "Transcribe provider: realtime-volcengine", "", true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DefaultInferenceProviderFactoryTest, TheFixedEndpointsAreSecureWebSocketsWithTheVolcenginePath)
{
    EXPECT_EQ(DefaultInferenceProviderFactory::dashScopeRealtimeBaseURL().scheme(), "wss");
    EXPECT_TRUE(DefaultInferenceProviderFactory::dashScopeRealtimeBaseURL().path().isEmpty());
    EXPECT_EQ(DefaultInferenceProviderFactory::volcengineRealtimeBaseURL().scheme(), "wss");
    EXPECT_EQ(DefaultInferenceProviderFactory::volcengineRealtimeBaseURL().path(), "/api/v3/sauc/bigmodel");
}

TEST(DefaultInferenceProviderFactoryTest, TheOnDeviceRecogniserGetsTheConfiguredModelAndCanReleaseIt)
{
    FactoryFixture fixture;
    auto built = fixture.factory.makeProvider(provider("Built-in", BuiltinProviderConfig{"qwen3-asr-1.7b-8bit"}));
    auto *onDevice = dynamic_cast<ondevice::MLXInferenceProvider *>(built.get());
    ASSERT_NE(onDevice, nullptr);
    EXPECT_EQ(onDevice->defaultModel(), "qwen3-asr-1.7b-8bit");
    EXPECT_NE(dynamic_cast<CacheEvictableInferenceProvider *>(built.get()), nullptr);
}

TEST(DefaultInferenceProviderFactoryTest, TheChatCompletionRecogniserGetsItsAddressModelLimitAndToken)
{
    FactoryFixture fixture;
    const auto config = provider("Chat ASR", ChatCompletionASRProviderConfig{"https://llm.example.com/v1", "asr-1", false});

    auto withoutToken = fixture.factory.makeProvider(config);
    auto *plain = dynamic_cast<realtime::ChatCompletionASRProvider *>(withoutToken.get());
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->config().baseURL, QUrl("https://llm.example.com/v1"));
    EXPECT_EQ(plain->config().defaultModel, "asr-1");
    EXPECT_EQ(plain->config().timeoutSeconds, 60);
    EXPECT_EQ(plain->config().apiKey, "");

    fixture.tokens.tokens["openai"] = "not-this-one";
    fixture.tokens.tokens["chatcompletion"] = "ck-123";
    // The account's token goes to its own service only, never to the address a user or a client chose.
    auto elsewhere = fixture.factory.makeProvider(config);
    EXPECT_EQ(dynamic_cast<realtime::ChatCompletionASRProvider &>(*elsewhere).config().apiKey, "");
    const auto service = provider(
        "Chat ASR", ChatCompletionASRProviderConfig{"https://dashscope.aliyuncs.com/compatible-mode/v1", "asr-1", false});
    auto withToken = fixture.factory.makeProvider(service);
    EXPECT_EQ(dynamic_cast<realtime::ChatCompletionASRProvider &>(*withToken).config().apiKey, "ck-123");
}

TEST(DefaultInferenceProviderFactoryTest, CloudTokensGoOnlyToTheirServicesHostsOverTls)
{
    struct Case {
        const char *name;
        AIProviderConfig config;
        bool getsToken;
    };
    const auto realtime = [](std::string url) { return provider("R", OpenAIRealtimeProviderConfig{std::move(url), "m"}); };
    const auto chat = [](std::string url) { return provider("C", ChatCompletionASRProviderConfig{std::move(url), "m", false}); };
    const Case cases[] = {
        {"openai_realtime_at_its_service", realtime("wss://api.openai.com/v1"), true},
        {"openai_realtime_elsewhere", realtime("wss://relay.example.com/v1"), false},
        {"openai_realtime_in_the_clear", realtime("ws://api.openai.com/v1"), false},
        {"openai_realtime_on_loopback", realtime("ws://127.0.0.1:9/v1"), true},
        {"lookalike_host", realtime("wss://api.openai.com.example.com/v1"), false},
        {"user_info_in_the_address", realtime("wss://me@api.openai.com/v1"), false},
        {"chat_at_its_service", chat("https://dashscope-intl.aliyuncs.com/compatible-mode/v1"), true},
        {"chat_in_the_clear", chat("http://dashscope.aliyuncs.com/compatible-mode/v1"), false},
        {"chat_on_localhost", chat("http://localhost:8080/v1"), true},
        {"chat_at_another_kinds_host", chat("https://api.openai.com/v1"), false},
    };
    FactoryFixture fixture;
    fixture.tokens.tokens["openai"] = "sk-live";
    fixture.tokens.tokens["chatcompletion"] = "ck-123";
    for (const auto &c : cases) {
        auto made = fixture.factory.makeProvider(c.config);
        if (auto *asr = dynamic_cast<realtime::ChatCompletionASRProvider *>(made.get()))
            EXPECT_EQ(!asr->config().apiKey.empty(), c.getsToken) << c.name;
        else if (auto *socket = dynamic_cast<realtime::RealtimeInferenceProvider *>(made.get()))
            EXPECT_EQ(socket->config().apiKey.has_value(), c.getsToken) << c.name;
        else
            ADD_FAILURE() << c.name << ": no recogniser made";
    }
}

TEST(DefaultInferenceProviderFactoryTest, TheRealtimeRecogniserTalksToTheConfiguredAddressWithTheKindsToken)
{
    quillo::testing::LoopbackWebSocketServer server;
    FactoryFixture fixture;
    fixture.tokens.tokens["dashscope"] = "not-this-one";
    fixture.tokens.tokens["openai"] = "sk-live";
    const auto config = provider("Realtime", OpenAIRealtimeProviderConfig{server.url("/proxy").toStdString(), "m"});

    auto withToken = fixture.factory.makeProvider(config);
    EXPECT_TRUE(async::runToCompletion(withToken->isAvailable()));
    ASSERT_EQ(server.connectionCount(), 1u);
    EXPECT_EQ(server.connection(0).path, "/proxy/v1/realtime");
    EXPECT_EQ(server.connection(0).header("authorization"), "Bearer sk-live");

    fixture.tokens.tokens.erase("openai");
    auto withoutToken = fixture.factory.makeProvider(config);
    EXPECT_TRUE(async::runToCompletion(withoutToken->isAvailable()));
    ASSERT_EQ(server.connectionCount(), 2u);
    EXPECT_EQ(server.connection(1).header("authorization"), std::nullopt);
}

TEST(DefaultInferenceProviderFactoryTest, TheTraceSinkLogsOnlyWhileDebugTracingIsOnWhenItsTaskRuns)
{
    FactoryFixture fixture;
    fixture.logger.clear();
    const auto trace = fixture.factory.makeTraceSink();

    fixture.settings.setDebugTraceEnabled(false);
    trace("[TRACE] dropped");
    EXPECT_TRUE(fixture.messages().empty());

    trace("[TRACE] written before the switch, run after it");
    fixture.settings.setDebugTraceEnabled(true);
    std::thread worker([&] { trace("[TRACE] from a worker"); });
    worker.join();
    EXPECT_EQ(fixture.messages(), (std::vector<std::string>{"[TRACE] written before the switch, run after it",
                                                            "[TRACE] from a worker"}));

    trace("[TRACE] written while on, run after it was switched off");
    fixture.settings.setDebugTraceEnabled(false);
    EXPECT_EQ(fixture.messages().size(), 2u);
}

TEST(DefaultInferenceProviderFactoryTest, ThePerfSinkLogsFromAnyThread)
{
    FactoryFixture fixture;
    fixture.logger.clear();
    const auto perf = fixture.factory.makePerfSink();
    std::thread worker([&] { perf("[PERF] realtime ttfb=120ms"); });
    worker.join();
    EXPECT_TRUE(fixture.logger.lines().empty()) << "the line is written on the main thread, not the worker";
    EXPECT_EQ(fixture.messages(), (std::vector<std::string>{"[PERF] realtime ttfb=120ms"}));
}

TEST(DefaultInferenceProviderFactoryTest, SinksOfAFactoryWhoseLoggerIsGoneDropTheirMessages)
{
    auto fixture = std::make_unique<FactoryFixture>();
    const auto perf = fixture->factory.makePerfSink();
    const auto onDevice = fixture->factory.makeOnDeviceSinks();
    perf("[PERF] late");
    onDevice.diagnostics(ondevice::DiagnosticLevel::info, "late");
    fixture.reset();
    async::drainEvents(); // must not touch the destroyed logger
}

// Error reporting started against a loopback server, which receives what the
// sinks hand to it.
class FactoryReportingTest : public ::testing::Test {
protected:
    FactoryReportingTest()
    {
        m_server.route("/api/42/envelope/", quillo::testing::HttpResponse::json(200, R"({"id":"x"})"));
        const std::string dsn = "http://publickey@127.0.0.1:" + std::to_string(m_server.port()) + "/42";
        reporting::SentryIntegration::Environment environment;
        environment.env = [dsn](const std::string &name) -> std::optional<std::string> {
            if (name == "QUILLO_SENTRY_DSN")
                return dsn;
            if (name == "QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING")
                return "0";
            return std::nullopt;
        };
        environment.crashMarkerFile = m_folder / "crash-marker";
        environment.clock = &m_clock;
        environment.systemSnapshot = [] { return std::map<std::string, std::string>{}; };
        environment.log = [](const std::string &) {};
        m_reporting = std::make_unique<reporting::SentryIntegration>(std::move(environment));
        m_reporting->startIfConfigured("");
        async::drainEvents();
        EXPECT_TRUE(m_reporting->isStarted());
        m_fixture = std::make_unique<FactoryFixture>(m_reporting.get());
        m_fixture->logger.clear();
    }

    reporting::testing::ReadEnvelope envelopeAt(std::size_t index)
    {
        EXPECT_TRUE(m_server.waitForRequests(index + 1));
        if (m_server.requests().size() <= index)
            return {};
        return reporting::testing::readEnvelope(m_server.requests()[index].body);
    }

    quillo::testing::LoopbackHttpServer m_server;
    quillo::testing::TempFolder m_folder;
    async::ManualClock m_clock{async::WallTime(std::chrono::seconds(1700000000))};
    std::unique_ptr<reporting::SentryIntegration> m_reporting;
    std::unique_ptr<FactoryFixture> m_fixture;
};

TEST_F(FactoryReportingTest, TheDiagnosticSinkLogsAndLeavesAnAsrSessionBreadcrumb)
{
    const auto diagnostic = m_fixture->factory.makeDiagnosticSink();
    std::thread worker([&] { diagnostic("[DIAG] event=session_start sid=7"); });
    worker.join();
    EXPECT_EQ(m_fixture->messages(), (std::vector<std::string>{"[DIAG] event=session_start sid=7"}));

    ASSERT_TRUE(async::runToCompletion(m_reporting->capture({"quillo.asr", 1, "x"},
                                                            reporting::ReportCategory::transcription, {}, {}, {})));
    const auto envelope = envelopeAt(0);
    const auto *event = envelope.first("event");
    ASSERT_NE(event, nullptr);
    const auto crumbs = event->json()["breadcrumbs"]["values"];
    ASSERT_EQ(crumbs.size(), 1u);
    EXPECT_EQ(crumbs[0]["message"], "[DIAG] event=session_start sid=7");
    EXPECT_EQ(crumbs[0]["category"], "asr_session");
    EXPECT_EQ(crumbs[0]["level"], "info");
}

TEST_F(FactoryReportingTest, TheOnDeviceMetricsGoToErrorReportingAndItsDiagnosticLinesToTheLog)
{
    const auto sinks = m_fixture->factory.makeOnDeviceSinks();
    ASSERT_TRUE(sinks.metrics.metricGauge && sinks.metrics.metricDistributionMs);
    sinks.metrics.metricDistributionMs("quillo.asr.infer.ms", 812, {{"provider", "local-mlx"}});
    sinks.metrics.metricGauge("quillo.asr.rtf", 0.4, {{"provider", "local-mlx"}});
    sinks.perf("[PERF] local-mlx diag request_start");
    sinks.diagnostics(ondevice::DiagnosticLevel::info, "[PERF] local-mlx diag request_start");
    sinks.diagnostics(ondevice::DiagnosticLevel::info, "evictResources: done");
    EXPECT_EQ(m_fixture->messages(),
              (std::vector<std::string>{"[PERF] local-mlx diag request_start", "evictResources: done"}))
        << "a performance line reaches the log once";

    m_clock.advance(reporting::ReportingClient::kMetricFlushInterval);
    const auto envelope = envelopeAt(0);
    const auto *item = envelope.first("trace_metric");
    ASSERT_NE(item, nullptr);
    const auto metrics = item->json()["items"];
    ASSERT_EQ(metrics.size(), 2u);
    EXPECT_EQ(metrics[0]["name"], "quillo.asr.infer.ms");
    EXPECT_EQ(metrics[0]["type"], "distribution");
    EXPECT_EQ(metrics[0]["value"], 812.0);
    EXPECT_EQ(metrics[1]["name"], "quillo.asr.rtf");
    EXPECT_EQ(metrics[1]["type"], "gauge");
    EXPECT_EQ(metrics[1]["attributes"]["provider"]["value"], "local-mlx");
}

TEST(DefaultInferenceProviderFactoryTest, WithoutErrorReportingTheOnDeviceMetricsHaveNowhereToGo)
{
    FactoryFixture fixture;
    const auto sinks = fixture.factory.makeOnDeviceSinks();
    EXPECT_FALSE(sinks.metrics.metricGauge);
    EXPECT_FALSE(sinks.metrics.metricDistributionMs);
    EXPECT_TRUE(sinks.trace && sinks.perf && sinks.diagnostics);
}

} // namespace
} // namespace quillo::inference::transcribe::factory
