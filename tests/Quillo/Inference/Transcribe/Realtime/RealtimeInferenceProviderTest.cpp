// The realtime recogniser: a whole recognition of spoken audio over the
// loopback WebSocket server, the drain's time limit on the manual clock, the
// ping probe, the default model and the session policy.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <iterator>

#include "quillo/async/ManualClock.h"
#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/RealtimeInferenceProvider.h"
#include "quillo/testing/TempFolder.h"
#include "RealtimeTestSupport.h"

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::inference::transcribe::realtime;
using namespace quillo::inference::transcribe::realtime::testing;
using namespace std::chrono_literals;
using quillo::testing::ServerAction;
using quillo::testing::SilentTcpListener;

namespace {

// The transcript is spliced into the JSON as it stands, without escaping, so a quote or backslash
// in it would break the event. Pass plain text only.
std::string completed(const std::string &transcript)
{
    return R"({"type":"conversation.item.input_audio_transcription.completed","transcript":")" + transcript + R"("})";
}

// Any name other than "dashscope" gives the OpenAI adapter, so a misspelt dialect in a test case
// would quietly run against the wrong protocol instead of failing here.
std::shared_ptr<const session::RealtimeSessionAdapter> adapterNamed(const std::string &name)
{
    if (name == "dashscope")
        return std::make_shared<DashScopeRealtimeAdapter>();
    return std::make_shared<OpenAIRealtimeAdapter>();
}

class RealtimeProviderTest : public ::testing::Test {
protected:
    // Builds a provider for one dialect. Without `base` it talks to the fixture's loopback server.
    // The key defaults to a test value, so tests with a foreign `base` also exercise the rule that
    // guards the key on plain WebSocket connections.
    std::unique_ptr<RealtimeInferenceProvider> make(const std::string &dialect,
                                                    std::optional<std::string> defaultModel = std::nullopt,
                                                    std::optional<QUrl> base = std::nullopt,
                                                    std::optional<std::string> key = "sk-test")
    {
        RealtimeInferenceProviderConfig config;
        config.adapter = adapterNamed(dialect);
        config.baseURL = base.value_or(QUrl(server.url("")));
        config.apiKey = std::move(key);
        config.defaultModel = std::move(defaultModel);
        // The callback keeps a pointer to the fixture. The provider must therefore not outlive it,
        // which holds while each test keeps its provider in a local variable.
        config.trace = [this](const std::string &line) { traces.push_back(line); };
        return std::make_unique<RealtimeInferenceProvider>(std::move(config), clock);
    }

    // Sends `chunks` and ends the audio.
    static core::AudioChunkStream audioOf(const std::vector<QByteArray> &chunks)
    {
        // All chunks are sent before anyone reads, so the recogniser finds the whole audio and its
        // end already queued and needs no second thread or timer to feed it.
        auto [sender, stream] = core::makeAudioChunkStream();
        for (const auto &chunk : chunks)
            sender.send(chunk);
        sender.finish();
        // A structured binding is not moved implicitly on return, so the move has to be spelled
        // out.
        return std::move(stream);
    }

    // Time limits measured on this clock pass only when a test advances it. A test that never
    // touches it cannot be ended by such a limit.
    async::ManualClock clock;
    LoopbackWebSocketServer server;
    std::vector<std::string> traces;
};

// Speech from espeak-ng as 16 kHz mono PCM16, through sox; empty without them.
QByteArray spokenPcm16(const quillo::testing::TempFolder &folder)
{
    const auto espeak = QStandardPaths::findExecutable("espeak-ng");
    const auto sox = QStandardPaths::findExecutable("sox");
    // Both tools are needed, since one speaks and the other converts. The empty result tells the
    // caller to skip rather than to fail.
    if (espeak.isEmpty() || sox.isEmpty())
        return {};
    const auto wav = QString::fromStdString((folder / "spoken.wav").string());
    const auto raw = folder / "spoken.raw";
    QProcess::execute(espeak, {QStringLiteral("-w"), wav, QStringLiteral("Please insert this sentence.")});
    // The raw output has no WAV header, so every byte of the file is sample data. Rate, channel
    // count and sample width match the live capture format that the test announces to the
    // provider.
    QProcess::execute(sox, {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                            QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                            QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                            QString::fromStdString(raw.string())});
    // If the file cannot be opened, the iterators yield nothing and the result is empty, which the
    // caller treats like missing tools.
    std::ifstream in(raw, std::ios::binary);
    // The extra parentheses around the first argument keep the compiler from reading this line as
    // a function declaration.
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray::fromStdString(bytes);
}

TEST_F(RealtimeProviderTest, spokenFixtureArrivesByteForByteAndTheStreamEndsWithTheResult)
{
    quillo::testing::TempFolder folder;
    const QByteArray fixture = spokenPcm16(folder);
    if (fixture.isEmpty())
        GTEST_SKIP() << "espeak-ng and sox are needed (scripts/packages.txt)";
    // More than 9600 bytes means at least four chunks of 3200 bytes, so the comparison below
    // covers order and joins between chunks and not just a single message.
    ASSERT_GT(fixture.size(), 3 * 3200);
    // The replies hang on the commit message, so the server sends the transcript only after the
    // client has announced the end of its audio.
    server.onType("input_audio_buffer.commit",
                  {ServerAction::text(event(R"({"type":"conversation.item.input_audio_transcription.delta","delta":"Please"})")),
                   ServerAction::text(event(completed("Please insert this sentence.")))});
    std::vector<QByteArray> chunks;
    // One chunk of 3200 bytes is 100 ms at 16000 samples of two bytes per second. mid() clips the
    // last one: 10000 bytes would give three full chunks and one of 400.
    for (qsizetype at = 0; at < fixture.size(); at += 3200)
        chunks.push_back(fixture.mid(at, 3200));

    auto provider = make("openai", "gpt-4o-transcribe");
    EXPECT_EQ(provider->identifier(), "realtime-openai");
    // The options name no model, so the default given to make() has to apply. The first trace line
    // below confirms it.
    auto stream = provider->transcribe(audioOf(chunks), AudioFormat::liveCapture(), {std::nullopt, "en", {}, {AppliedProcessing::itn}});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error->describe();
    EXPECT_EQ(describe(outcome->parts),
              (std::vector<std::string>{"partial:Please", "complete:Please insert this sentence."}));

    auto &connection = server.connection(0);
    QByteArray received;
    std::size_t appends = 0;
    // The connection also holds control messages, so only the append events are decoded and
    // joined. Their number must equal the number of chunks: none is merged, split or lost.
    for (const auto &text : connection.texts()) {
        const auto object = QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
        if (object.value("type").toString() == "input_audio_buffer.append") {
            received += QByteArray::fromBase64(object.value("audio").toString().toLatin1());
            ++appends;
        }
    }
    EXPECT_EQ(appends, chunks.size());
    // Comparing inside EXPECT_TRUE makes a mismatch print the two sizes instead of the whole
    // audio.
    EXPECT_TRUE(received == fixture) << "the server got " << received.size() << " of " << fixture.size() << " bytes";
    // The commit has to be the last message, because audio appended after it would fall outside
    // the committed buffer.
    EXPECT_EQ(connection.texts().back(), R"({"type":"input_audio_buffer.commit"})");
    EXPECT_EQ(traces.front(), "[TRACE] transcribe start model=gpt-4o-transcribe lang=en");
    EXPECT_EQ(traces.back(), "[TRACE] transcribe done");
    // The transport is closed before the stream ends.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    // 1000 is WebSocket's code for a normal closure, so the client said goodbye instead of just
    // dropping the connection.
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

// One dialect's drain limit. The end message is the last text the client sends once the audio is
// over, and it tells the test when the drain has begun.
struct TimeoutCase {
    const char *name;
    const char *dialect;
    const char *lastEndMessage;
    async::Duration limit;
};

class DrainTimeoutTest : public RealtimeProviderTest, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(DrainTimeoutTest, serviceThatNeverFinishesTimesOutAfterTheEndOfAudio)
{
    const auto &c = GetParam();
    auto provider = make(c.dialect);
    // 640 bytes are 20 ms of silence. No reply is scripted on the server, so only the time limit
    // can end this stream.
    auto stream = provider->transcribe(audioOf({QByteArray(640, '\0')}), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    // The clock may move only after the end message has arrived and a timer is pending. A timer
    // armed after the advance would start from the later time and miss the limit. The check for
    // received messages comes before back(), which needs a non-empty list.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] {
        return server.connectionCount() == 1 && !server.connection(0).received.empty() &&
               server.connection(0).texts().back() == c.lastEndMessage && clock.pendingTimers() > 0;
    }));
    // One millisecond short of the limit, for example 9.999 s of 10 s. Draining the events
    // afterwards gives a timeout that fires too early the chance to show.
    clock.advance(c.limit - 1ms);
    async::drainEvents();
    EXPECT_FALSE(reading.isReady()) << "still within the limit";
    clock.advance(1ms);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), "Request timed out.");
    auto &connection = server.connection(0);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    // A timeout still closes the socket with a close frame. After an error event from the service
    // the transport abandons the socket without one.
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

// DashScope sends a commit and then its finish message, so the second of the two marks the end for
// that dialect. GoogleTest builds the test names from the returned strings, which must be unique
// and free of spaces and dashes.
INSTANTIATE_TEST_SUITE_P(Cases, DrainTimeoutTest,
                         ::testing::Values(TimeoutCase{"openai_ten_seconds", "openai",
                                                       R"({"type":"input_audio_buffer.commit"})", 10s},
                                           TimeoutCase{"dashscope_fifteen_seconds", "dashscope",
                                                       R"({"type":"session.finish"})", 15s}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(RealtimeProviderTest, serviceErrorReachesTheConsumerUnchanged)
{
    server.onType("input_audio_buffer.commit", {ServerAction::text(event(R"({"type":"error","error":{"message":"no"}})"))});
    auto provider = make("openai");
    auto stream = provider->transcribe(audioOf({QByteArray(64, '\0')}), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), "Transcription failed: no");
}

// Nothing is expected to listen on port 1, so the connection is refused. transcribe() still
// returns a stream, and the failure reaches the caller as that stream's error.
TEST_F(RealtimeProviderTest, connectFailureEndsTheStream)
{
    auto provider = make("openai", std::nullopt, QUrl("ws://127.0.0.1:1"));
    auto stream = provider->transcribe(audioOf({QByteArray(64, '\0')}), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::networkError);
}

struct ModelCase {
    const char *name;
    const char *dialect;
    // The model in the options wins over this default. With neither, OpenAI falls back to
    // "whisper-1" and DashScope leaves the model out of the address.
    std::optional<std::string> defaultModel;
    std::optional<std::string> optionsModel;
    const char *query;       // of the socket's address
    const char *configModel; // openai's configured model, "" for dashscope
};

class DefaultModelTest : public RealtimeProviderTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(DefaultModelTest, modelOfTheSession)
{
    const auto &c = GetParam();
    // Each dialect ends its audio with a different message, and the scripted reply must hang on
    // the right one or the session would get no answer.
    const std::string end = std::string(c.dialect) == "dashscope" ? "session.finish" : "input_audio_buffer.commit";
    // One script serves both dialects: OpenAI's stream ends with the completed event, while
    // DashScope's waits for the finished event after it.
    server.onType(end, {ServerAction::text(event(completed("ok"))),
                        ServerAction::text(event(R"({"type":"session.finished"})"))});
    auto provider = make(c.dialect, c.defaultModel);
    auto stream = provider->transcribe(audioOf({}), AudioFormat::liveCapture(), {c.optionsModel, std::nullopt, {}, {}});
    auto reading = session::testing::readAll(stream);
    ASSERT_TRUE(finished(reading));
    auto &connection = server.connection(0);
    EXPECT_EQ(connection.query, c.query);
    if (std::string(c.dialect) == "openai") {
        // The first message clears the audio buffer, so the session configuration is the second
        // one, at index 1.
        const auto config = QJsonDocument::fromJson(QByteArray::fromStdString(connection.texts().at(1))).object();
        EXPECT_EQ(config.value("session").toObject().value("input_audio_transcription").toObject().value("model").toString().toStdString(),
                  c.configModel);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultModelTest,
    ::testing::Values(ModelCase{"openai_default_model", "openai", "gpt-4o-mini-transcribe", std::nullopt,
                                "intent=transcription", "gpt-4o-mini-transcribe"},
                      ModelCase{"openai_options_win", "openai", "gpt-4o-mini-transcribe", "gpt-4o-transcribe",
                                "intent=transcription", "gpt-4o-transcribe"},
                      ModelCase{"openai_without_either_is_whisper", "openai", std::nullopt, std::nullopt,
                                "intent=transcription", "whisper-1"},
                      ModelCase{"dashscope_default_model_in_the_query", "dashscope", "qwen3-asr-flash-realtime",
                                std::nullopt, "model=qwen3-asr-flash-realtime", ""},
                      ModelCase{"dashscope_without_model_has_no_query", "dashscope", std::nullopt, std::nullopt, "", ""}),
    [](const auto &row) { return std::string(row.param.name); });

// The clock is never advanced here, so a time limit on it cannot decide the outcome and the probe
// has to finish through the server's answer.
TEST_F(RealtimeProviderTest, probeIsTrueWhenThePongComesBackAndClosesNormally)
{
    auto provider = make("dashscope", "qwen3-asr-flash-realtime");
    EXPECT_EQ(provider->identifier(), "realtime-dashscope");
    EXPECT_TRUE(async::runToCompletion(provider->isAvailable()));
    auto &connection = server.connection(0);
    EXPECT_EQ(connection.path, "/api-ws/v1/realtime");
    EXPECT_EQ(connection.header("openai-beta"), "realtime=v1");
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
    EXPECT_TRUE(connection.received.empty()) << "the probe sends no message";
}

TEST_F(RealtimeProviderTest, probeOfAListenerThatNeverAnswersIsFalseWithinItsBoundAndLeavesNoSocket)
{
    // The listener accepts the TCP connection but never answers the WebSocket handshake, so the
    // probe cannot finish by itself.
    SilentTcpListener listener;
    auto provider = make("openai", std::nullopt, QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(listener.port())));
    auto probing = provider->isAvailable();
    // Waiting for the accepted connection ensures that the probe is already stuck in the handshake
    // when the clock starts to move.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return listener.acceptedCount() == 1; }));
    clock.advance(RealtimeInferenceProvider::kRequestTimeout - 1ms);
    async::drainEvents();
    EXPECT_FALSE(probing.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return probing.isReady(); }));
    EXPECT_FALSE(async::runToCompletion(std::move(probing)));
    // A probe that gave up must also release its connection, otherwise repeated probes of a dead
    // service would pile up sockets.
    EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return listener.openCount() == 0; }));
}

// The clock stands still, so each probe must fail by itself and not through the time limit: the
// first because the connection is refused, the second because a key may not travel unencrypted to
// another machine, the third because the text is no WebSocket address.
TEST_F(RealtimeProviderTest, probeIsFalseForARefusedConnectionOrAKeyOverPlainWebSocket)
{
    EXPECT_FALSE(async::runToCompletion(make("openai", std::nullopt, QUrl("ws://127.0.0.1:1"))->isAvailable()));
    EXPECT_FALSE(async::runToCompletion(make("openai", std::nullopt, QUrl("ws://192.0.2.1:9"))->isAvailable()));
    EXPECT_FALSE(async::runToCompletion(make("openai", std::nullopt, QUrl("no address"))->isAvailable()));
}

struct PolicyCase {
    const char *name;
    const char *dialect;
    // Without a value the compose watchdog is expected to be unlimited, not zero.
    std::optional<std::uint64_t> composeWatchdogMs;
    async::Duration pushToTalk;
    async::Duration compose;
    async::Duration providerStreaming;
};

class SessionPolicyTest : public RealtimeProviderTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(SessionPolicyTest, builtInPolicy)
{
    const auto &c = GetParam();
    // The provider is a temporary that is gone after this statement, while `policy` is a value of
    // its own. Of the numbers passed in, 12000 and the compose watchdog reappear in the capture
    // part. The finalization limits follow the dialect instead.
    const auto policy = make(c.dialect)->sessionPolicy({0, 12000, c.composeWatchdogMs, 8000, 300000});
    EXPECT_EQ(policy.capture.pushToTalkWatchdog, session::CaptureWatchdogPolicy::bounded(12000));
    EXPECT_EQ(policy.capture.composeWatchdog, c.composeWatchdogMs
                                                  ? session::CaptureWatchdogPolicy::bounded(*c.composeWatchdogMs)
                                                  : session::CaptureWatchdogPolicy::unlimited());
    EXPECT_EQ(policy.finalization.pushToTalkTimeout, c.pushToTalk);
    EXPECT_EQ(policy.finalization.composeTimeout, c.compose);
    EXPECT_EQ(policy.finalization.providerStreamingTimeout, c.providerStreaming);
    EXPECT_EQ(policy.realtimeHealth.connectTimeout, 3s);
    EXPECT_EQ(policy.realtimeHealth.maxConnectRetries, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, SessionPolicyTest,
                         ::testing::Values(PolicyCase{"openai_without_compose_watchdog", "openai", std::nullopt, 10s, 10s, 10s},
                                           PolicyCase{"openai_with_compose_watchdog", "openai", 60000, 10s, 10s, 10s},
                                           PolicyCase{"dashscope_own_timeouts", "dashscope", std::nullopt, 5s, 15s, 15s}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(RealtimeProviderTest, policyFactoryReplacesTheBuiltInPolicy)
{
    RealtimeInferenceProviderConfig config;
    config.adapter = adapterNamed("openai");
    config.baseURL = QUrl(server.url(""));
    config.sessionPolicyFactory = [](const session::SessionPolicyContext &) {
        session::SessionPolicy policy;
        // No built-in policy checked above uses 42 s, so finding it again proves that the
        // factory's policy was taken.
        policy.finalization.providerStreamingTimeout = 42s;
        return policy;
    };
    RealtimeInferenceProvider provider(std::move(config), clock);
    EXPECT_EQ(provider.sessionPolicy({}).finalization.providerStreamingTimeout, 42s);
}

TEST_F(RealtimeProviderTest, factoryGetsTheDialectIdentifierAndTheTrace)
{
    std::vector<std::string> seen;
    RealtimeInferenceProviderConfig config;
    config.adapter = adapterNamed("dashscope");
    config.baseURL = QUrl(server.url(""));
    // The lambda refers to `seen`, which is declared before the provider and therefore outlives
    // it. It records its arguments and then delegates to the default, so real transports come
    // back.
    config.transportFactory = [&seen](const session::WebSocketSession &session, const QUrl &base,
                                      const std::optional<std::string> &key, const LineSink &trace,
                                      const LineSink &diagnostic, const std::string &identifier,
                                      const core::InferenceTrace &inferenceTrace) {
        seen.push_back(identifier + " " + inferenceTrace.prefix("TRACE"));
        return RealtimeInferenceProvider::makeDefaultTransport(session, base, key, trace, diagnostic, identifier,
                                                               inferenceTrace);
    };
    RealtimeInferenceProvider provider(std::move(config), clock);
    auto first = provider.makeSessionTransport();
    // The identifier passed to the factory stays the adapter's plain "dashscope", while the
    // "realtime-" form comes from the trace. The prefix prints the two trace fields in reverse
    // order, the provider first.
    auto second = provider.makeSessionTransport(core::InferenceTrace({"ptt:1 generation:2", "realtime-dashscope"}));
    // Both transports are alive here, so different pointers prove that each call made a new one. A
    // transport serves a single session and cannot be reused.
    EXPECT_NE(first.get(), second.get());
    EXPECT_EQ(seen, (std::vector<std::string>{"dashscope [TRACE] ",
                                              "dashscope [TRACE] [realtime-dashscope] [ptt:1 generation:2] "}));
}

} // namespace
