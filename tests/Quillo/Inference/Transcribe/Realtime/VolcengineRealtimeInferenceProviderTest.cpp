// The Volcengine recogniser: spoken audio through a whole session on the
// loopback server, the formats transcribe() refuses, the drain's limit on the
// manual clock, failures, the probe, the transports it hands out and the
// session policy.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>

#include <fstream>
#include <iterator>

#include "quillo/async/ManualClock.h"
#include "quillo/inference/transcribe/realtime/VolcengineRealtimeInferenceProvider.h"
#include "quillo/testing/TempFolder.h"
#include "RealtimeTestSupport.h"
#include "VolcengineTestSupport.h"

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::inference::transcribe::realtime;
using namespace quillo::inference::transcribe::realtime::testing;
using namespace std::chrono_literals;
using quillo::testing::SilentTcpListener;

namespace {

// Runs the provider against a loopback server and a manual clock, so a test decides both what the
// server answers and when time passes. A test first fills `script` with the frames to play after
// the configuration or after the last audio frame, then calls make() and starts a session or a
// probe. For sessions, the part stream is read to its end and compared with the expected text,
// while `server` keeps the frames and headers that arrived. The provider's two line sinks append
// to `traces` and `diagnostics`.
class VolcengineProviderTest : public ::testing::Test {
protected:
    // Without a base address the provider talks to the loopback server. The default key is split
    // at the colon and sent as two headers, "app" and "access". An empty policy factory leaves the
    // built-in session policy in force.
    std::unique_ptr<VolcengineRealtimeInferenceProvider> make(std::optional<QUrl> base = std::nullopt,
                                                              std::optional<std::string> key = "app:access",
                                                              SessionPolicyFactory policy = {})
    {
        VolcengineRealtimeInferenceProviderConfig config;
        config.baseURL = base.value_or(QUrl(server.url("/api/v3/sauc/bigmodel")));
        config.apiKey = std::move(key);
        // Both sinks capture the fixture, so the provider must be destroyed before it. Tests keep
        // the provider in a local variable, which ensures that.
        config.trace = [this](const std::string &line) { traces.push_back(line); };
        config.diagnostic = [this](const std::string &line) { diagnostics.push_back(line); };
        config.sessionPolicyFactory = std::move(policy);
        return std::make_unique<VolcengineRealtimeInferenceProvider>(std::move(config), clock);
    }

    // Sends `chunks` and ends the audio.
    static core::AudioChunkStream audioOf(const std::vector<QByteArray> &chunks)
    {
        // The chunks are queued before the provider reads any of them, so a test using this has
        // its whole recording ready when the session starts.
        auto [sender, stream] = core::makeAudioChunkStream();
        for (const auto &chunk : chunks)
            sender.send(chunk);
        // The end of the audio is what makes the provider send its last frame. Without it the
        // server would not play `onLastAudio`.
        sender.finish();
        // A structured binding is not moved implicitly on return, so the move is written out.
        return std::move(stream);
    }

    // The clock is declared first and therefore destroyed last among these members. It moves when
    // a test advances it, so time limits kept on it do not depend on the speed of the machine.
    async::ManualClock clock;
    LoopbackWebSocketServer server;
    // The script is built on the server, so it has to be declared after it.
    VolcengineScript script{server};
    std::vector<std::string> traces;
    std::vector<std::string> diagnostics;
};

// Speech from espeak-ng as 16 kHz mono PCM16, through sox; empty without them.
QByteArray spokenPcm16(const quillo::testing::TempFolder &folder)
{
    const auto espeak = QStandardPaths::findExecutable("espeak-ng");
    const auto sox = QStandardPaths::findExecutable("sox");
    if (espeak.isEmpty() || sox.isEmpty())
        return {};
    const auto wav = QString::fromStdString((folder / "spoken.wav").string());
    const auto raw = folder / "spoken.raw";
    // execute() blocks until the program ends, so the WAV file is complete before sox opens it.
    QProcess::execute(espeak, {QStringLiteral("-w"), wav, QStringLiteral("Send this to the cloud.")});
    // Raw output has no header. With a WAV header the first bytes sent to the server would not be
    // samples.
    QProcess::execute(sox, {wav, QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                            QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"),
                            QStringLiteral("signed-integer"), QStringLiteral("-t"), QStringLiteral("raw"),
                            QString::fromStdString(raw.string())});
    // Binary mode keeps the samples unchanged. A raw file that was not written reads as no bytes,
    // which the caller treats like missing tools.
    std::ifstream in(raw, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return QByteArray::fromStdString(bytes);
}

TEST_F(VolcengineProviderTest, spokenAudioArrivesFrameByFrameAndTheSessionEndsWithTheServersClose)
{
    quillo::testing::TempFolder folder;
    const QByteArray fixture = spokenPcm16(folder);
    if (fixture.isEmpty())
        GTEST_SKIP() << "espeak-ng and sox are needed (scripts/packages.txt)";
    // At 16 kHz mono with two bytes a sample, 3200 bytes are 100 ms. More than 9600 bytes means at
    // least four chunks, so the test covers a stream of frames and not a single one.
    ASSERT_GT(fixture.size(), 3 * 3200);
    // The utterance is not definite, so it gives provisional text and no complete part.
    script.onConfig = {partialResult("Send", std::vector<Utterance>{{"Send", false}})};
    // The final result confirms the sentence. The normal close after it then ends the stream
    // without an error.
    script.onLastAudio = {finalResult("Send this to the cloud."), ServerAction::close(1000)};
    std::vector<QByteArray> chunks;
    // mid() stops at the end of the data, so the last chunk may be shorter than 3200 bytes and no
    // sample is lost.
    for (qsizetype at = 0; at < fixture.size(); at += 3200)
        chunks.push_back(fixture.mid(at, 3200));

    auto provider = make();
    EXPECT_EQ(provider->identifier(), "realtime-volcengine");
    // The hotword must bring a "corpus" into the request, and the requested itn must switch on
    // "enable_itn". Both are checked in the first frame below.
    auto stream = provider->transcribe(audioOf(chunks), AudioFormat::liveCapture(),
                                       {std::nullopt, "en", {"cloud"}, {AppliedProcessing::itn}});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error->describe();
    // A streaming part is written as confirmed text, a bar and provisional text. "Send" therefore
    // stands after the bar, and the final sentence moves in front of it once its complete part has
    // been delivered.
    EXPECT_EQ(describe(outcome->parts),
              (std::vector<std::string>{"streaming:|Send", "complete:Send this to the cloud.",
                                        "streaming:Send this to the cloud.|"}));
    ASSERT_EQ(outcome->parts[1].completeResult()->appliedProcessing, AppliedProcessing{AppliedProcessing::itn});

    const auto frames = clientFrames(server.connection(0));
    // The two extra frames are the configuration at the front and the empty last frame at the end.
    // Twelve chunks, for example, give fourteen frames.
    ASSERT_EQ(frames.size(), chunks.size() + 2);
    const auto config = frames.front().json().value("request").toObject();
    EXPECT_TRUE(config.value("enable_itn").toBool());
    EXPECT_TRUE(config.contains("corpus"));
    QByteArray received;
    // The bounds leave out the first and the last frame, so just the audio frames are joined.
    for (std::size_t i = 1; i + 1 < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].isAudio());
        received += frames[i].payload;
    }
    // Compared as a Boolean, so a failure prints two sizes and not the whole recording.
    EXPECT_TRUE(received == fixture) << "the server got " << received.size() << " of " << fixture.size() << " bytes";
    EXPECT_TRUE(frames.back().isLastAudio());
    EXPECT_TRUE(frames.back().payload.isEmpty());
    EXPECT_FALSE(diagnostics.empty());
}

// `message` is the complete error detail, including the encoding, rate and channel count of the
// refused format.
struct RefusedFormatCase {
    const char *name;
    AudioFormat format;
    const char *message;
};

class VolcengineRefusedFormatTest : public VolcengineProviderTest,
                                    public ::testing::WithParamInterface<RefusedFormatCase> {};

// The refusal comes through the returned stream as its error, so a caller handles it in the same
// place as a failure in mid-session.
TEST_P(VolcengineRefusedFormatTest, transcribeFailsAtOnceAndOpensNothing)
{
    const auto &c = GetParam();
    auto provider = make();
    // There is audio to send, so an empty recording cannot be the reason that nothing is opened.
    auto stream = provider->transcribe(audioOf({QByteArray(64, '\0')}), c.format, {});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::providerUnavailable);
    EXPECT_EQ(outcome->error->detail(), c.message);
    EXPECT_TRUE(outcome->parts.empty());
    // Lets queued events run first. A connection started in the background would otherwise be
    // missed by the count.
    async::drainEvents();
    EXPECT_EQ(server.connectionCount(), 0u);
}

// Each case differs from the accepted format in one property: the channels, the rate, or the
// encoding in the last two. The row name becomes part of the test name, where GoogleTest accepts
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineRefusedFormatTest,
    ::testing::Values(
        RefusedFormatCase{"stereo", {16000, 2, AudioEncoding::pcm16},
                          "Volcengine bigmodel requires PCM16 mono 16kHz (got pcm16, 16000Hz, ch=2)"},
        RefusedFormatCase{"eight_kilohertz", {8000, 1, AudioEncoding::pcm16},
                          "Volcengine bigmodel requires PCM16 mono 16kHz (got pcm16, 8000Hz, ch=1)"},
        RefusedFormatCase{"float_samples", {16000, 1, AudioEncoding::pcmFloat},
                          "Volcengine bigmodel requires PCM16 mono 16kHz (got pcm_f32le, 16000Hz, ch=1)"},
        RefusedFormatCase{"wav_file", AudioFormat::standard(),
                          "Volcengine bigmodel requires PCM16 mono 16kHz (got wav, 16000Hz, ch=1)"}),
    [](const auto &row) { return std::string(row.param.name); });

// A transport from makeSessionTransport() takes a rate that transcribe() refuses, as the
// eight_kilohertz case above shows, so the 16 kHz rule belongs to transcribe() alone.
TEST_F(VolcengineProviderTest, sessionTransportAcceptsEightKilohertzAndSendsItsRate)
{
    auto provider = make();
    auto transport = provider->makeSessionTransport();
    auto other = provider->makeSessionTransport();
    EXPECT_NE(transport.get(), other.get());
    const auto connected = async::runToCompletion(transport->connect({8000, 1, AudioEncoding::pcm16}, {}, {}));
    ASSERT_TRUE(connected) << connected.error().describe();
    // connect() can complete before the server has read the configuration, and front() below needs
    // at least one frame.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil(
        [&] { return server.connectionCount() == 1 && !server.connection(0).received.empty(); }));
    EXPECT_EQ(clientFrames(server.connection(0)).front().json().value("audio").toObject().value("rate").toInt(), 8000);
    EXPECT_EQ(server.connectionCount(), 1u) << "the other transport is not connected";
    async::runToCompletion(transport->close());
}

// An empty `policyTimeout` means that no factory is installed and the built-in limit applies.
// `limit` is the time after which the stream has to fail.
struct DrainCase {
    const char *name;
    std::optional<async::Duration> policyTimeout;
    async::Duration limit;
};

class VolcengineDrainTest : public VolcengineProviderTest, public ::testing::WithParamInterface<DrainCase> {};

// The limit is checked from both sides: one millisecond before it the stream is still open, and at
// the limit it fails. The clock is moved by hand, so fifteen seconds cost no waiting.
TEST_P(VolcengineDrainTest, serverThatNeverClosesTimesOutAfterTheEndOfAudio)
{
    const auto &c = GetParam();
    SessionPolicyFactory policy;
    if (c.policyTimeout) {
        // The factory also checks the context that the provider builds for transcribe(): a
        // push-to-talk watchdog of 12000 ms and no compose watchdog.
        policy = [timeout = *c.policyTimeout](const session::SessionPolicyContext &context) {
            EXPECT_EQ(context.defaultPushToTalkWatchdogMs, 12000u);
            EXPECT_FALSE(context.defaultComposeWatchdogMs);
            session::SessionPolicy value;
            value.finalization.providerStreamingTimeout = timeout;
            return value;
        };
    }
    // The server answers the last frame but sends no close, so nothing except the time limit can
    // end the session.
    script.onLastAudio = {partialResult("", std::vector<Utterance>{{"kept", true}})};
    auto provider = make(std::nullopt, "app:access", policy);
    // An empty recording: the configuration, then at once the last frame.
    auto stream = provider->transcribe(audioOf({}), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    // Time may move only after the server has both frames, a timer is waiting on the clock and the
    // result has been traced. Advancing earlier could pass before the timer is set, or let the
    // limit arrive ahead of the "kept" parts.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] {
        return server.connectionCount() == 1 && server.connection(0).received.size() == 2 &&
               clock.pendingTimers() > 0 &&
               !traces.empty() && traces.back().find("ws recv messageType=0x9") != std::string::npos;
    }));
    const auto frames = clientFrames(server.connection(0));
    EXPECT_TRUE(frames[0].isConfig());
    // Four header bytes and a four-byte length of zero. The second byte is 0x22 where ordinary
    // audio has 0x20, which marks the last frame.
    EXPECT_EQ(server.connection(0).received[1].data.toHex(), "1122000000000000");
    // This is 14.999 s for the built-in policy and 3.999 s for the factory's.
    clock.advance(c.limit - 1ms);
    async::drainEvents();
    EXPECT_FALSE(reading.isReady()) << "still within the limit";
    clock.advance(1ms);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), "Request timed out.");
    EXPECT_EQ(describe(outcome->parts), (std::vector<std::string>{"complete:kept", "streaming:kept|"}))
        << "parts delivered before the limit stay";
    auto &connection = server.connection(0);
    // The timeout also closes the connection, and with the normal code 1000. The server hears of
    // it a little later, hence the wait.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolcengineDrainTest,
                         ::testing::Values(DrainCase{"built_in_fifteen_seconds", std::nullopt, 15s},
                                           DrainCase{"policy_factory_bounds_the_drain", 4s, 4s}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(VolcengineProviderTest, errorFrameEndsTheStreamWithItsMessage)
{
    // The payload has a code but no message text, so the error text is built from the code.
    script.onLastAudio = {errorFrame(R"({"code":45000151})")};
    auto provider = make();
    auto stream = provider->transcribe(audioOf({QByteArray(64, '\0')}), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), "Transcription failed: Volcengine server error (code: 45000151)");
}

TEST_F(VolcengineProviderTest, closeBeforeTheEndOfAudioEndsTheStreamWithAnError)
{
    // The server goes away after the configuration; the producer is still
    // sending, so the stream ends with the network error or with the next
    // send's "WebSocket not connected". The client may hear of the close a
    // little after the server has gone: the producer goes on sending until a
    // send fails, and only then would the end of the audio go out.
    script.onConfig = {ServerAction::close(1000)};
    // The sender stays open here, unlike in audioOf(), because a close after the end of the audio
    // would count as a normal end.
    auto [sender, audio] = core::makeAudioChunkStream();
    auto provider = make();
    auto stream = provider->transcribe(std::move(audio), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return server.connectionCount() == 1 && server.connection(0).disconnected; }));
    // The condition has a side effect on purpose: each poll sends another chunk while the stream
    // is still open.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] {
        if (!reading.isReady())
            sender.send(QByteArray(64, '\0'));
        return reading.isReady();
    }));
    // The audio ends after the stream has already failed, so it cannot have influenced the
    // outcome.
    sender.finish();
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    const auto kind = outcome->error->kind();
    EXPECT_TRUE(kind == InferenceError::Kind::networkError ||
                outcome->error->describe() == "Inference provider unavailable: WebSocket not connected")
        << outcome->error->describe();
}

TEST_F(VolcengineProviderTest, connectFailureEndsTheStream)
{
    // Relies on nothing listening on port 1 of this machine. The refusal reaches the caller
    // through the stream, as a network error.
    auto provider = make(QUrl("ws://127.0.0.1:1/api/v3/sauc/bigmodel"));
    auto stream = provider->transcribe(audioOf({QByteArray(64, '\0')}), AudioFormat::liveCapture(), {});
    auto reading = session::testing::readAll(stream);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::networkError);
}

TEST_F(VolcengineProviderTest, consumerThatStopsReadingClosesTheTransport)
{
    auto [sender, audio] = core::makeAudioChunkStream();
    auto provider = make();
    {
        // The stream is destroyed at the end of this block without being read. The sender is still
        // open, so the close seen below comes from the abandoned stream and not from the end of
        // the audio.
        auto stream = provider->transcribe(std::move(audio), AudioFormat::liveCapture(), {});
        ASSERT_TRUE(LoopbackWebSocketServer::waitUntil(
            [&] { return server.connectionCount() == 1 && !server.connection(0).received.empty(); }));
    }
    auto &connection = server.connection(0);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
    sender.finish();
}

// The probe uses the same address and headers as a session, but closes again without sending a
// configuration, so no recognition is started.
TEST_F(VolcengineProviderTest, probeIsTrueWhenThePongComesBackAndSendsNoFrame)
{
    auto provider = make(std::nullopt, "app:access");
    EXPECT_TRUE(async::runToCompletion(provider->isAvailable()));
    auto &connection = server.connection(0);
    EXPECT_EQ(connection.path, "/api/v3/sauc/bigmodel");
    EXPECT_EQ(connection.header("x-api-app-key"), "app");
    EXPECT_EQ(connection.header("x-api-access-key"), "access");
    EXPECT_EQ(connection.header("x-api-resource-id"), "volc.bigasr.sauc.duration");
    // The length of a UUID written with its hyphens.
    EXPECT_EQ(connection.header("x-api-connect-id").value_or("").size(), 36u);
    // The probe's answer can arrive before the server sees the close. Waiting here makes the check
    // for received frames cover the whole connection.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
    EXPECT_TRUE(connection.received.empty());
    EXPECT_TRUE(traces.empty()) << "the probe writes no trace line";
}

TEST_F(VolcengineProviderTest, probeWithoutACredentialSendsNoKeyHeaders)
{
    auto provider = make(std::nullopt, std::nullopt);
    EXPECT_TRUE(async::runToCompletion(provider->isAvailable()));
    EXPECT_FALSE(server.connection(0).header("x-api-access-key"));
}

// The listener accepts the TCP connection but does not answer the WebSocket handshake. The probe
// can therefore end only through the manual clock.
TEST_F(VolcengineProviderTest, probeOfAListenerThatNeverAnswersIsFalseWithinItsBound)
{
    SilentTcpListener listener;
    auto provider = make(QUrl(QStringLiteral("ws://127.0.0.1:%1/api").arg(listener.port())));
    auto probing = provider->isAvailable();
    // Time moves once the connection has been accepted, so the limit is tested on an attempt that
    // is under way.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return listener.acceptedCount() == 1; }));
    clock.advance(VolcengineRealtimeInferenceProvider::kRequestTimeout - 1ms);
    async::drainEvents();
    EXPECT_FALSE(probing.isReady());
    clock.advance(1ms);
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return probing.isReady(); }));
    EXPECT_FALSE(async::runToCompletion(std::move(probing)));
    // A probe that gives up must also release its socket, or repeated probes would pile up open
    // connections.
    EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return listener.openCount() == 0; }));
}

// The first address refuses the connection. The second lies outside this machine, so the default
// key must not go to it over plain WebSocket. The clock stands still, so neither answer may depend
// on a timeout.
TEST_F(VolcengineProviderTest, probeIsFalseForARefusedConnectionOrKeysOverPlainWebSocket)
{
    EXPECT_FALSE(async::runToCompletion(make(QUrl("ws://127.0.0.1:1/api"))->isAvailable()));
    EXPECT_FALSE(async::runToCompletion(make(QUrl("ws://192.0.2.1:9/api"))->isAvailable()));
}

struct PolicyCase {
    const char *name;
    std::optional<std::uint64_t> composeWatchdogMs;
};

class VolcengineSessionPolicyTest : public VolcengineProviderTest, public ::testing::WithParamInterface<PolicyCase> {};

TEST_P(VolcengineSessionPolicyTest, builtInPolicy)
{
    const auto &c = GetParam();
    // The values differ from each other, so a mixed-up field would show: 9000 has to come back as
    // the push-to-talk bound and the optional third value as the compose bound.
    const auto policy = make()->sessionPolicy({0, 9000, c.composeWatchdogMs, 8000, 300000});
    EXPECT_EQ(policy.capture.pushToTalkWatchdog, session::CaptureWatchdogPolicy::bounded(9000));
    EXPECT_EQ(policy.capture.composeWatchdog, c.composeWatchdogMs
                                                  ? session::CaptureWatchdogPolicy::bounded(*c.composeWatchdogMs)
                                                  : session::CaptureWatchdogPolicy::unlimited());
    // The streaming limit is the fifteen seconds that the drain test above waits for.
    EXPECT_EQ(policy.finalization.pushToTalkTimeout, 15s);
    EXPECT_EQ(policy.finalization.composeTimeout, 15s);
    EXPECT_EQ(policy.finalization.providerStreamingTimeout, 15s);
    EXPECT_EQ(policy.realtimeHealth.connectTimeout, 3s);
    EXPECT_EQ(policy.realtimeHealth.maxConnectRetries, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, VolcengineSessionPolicyTest,
                         ::testing::Values(PolicyCase{"without_compose_watchdog_is_unlimited", std::nullopt},
                                           PolicyCase{"with_compose_watchdog", 60000}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(VolcengineProviderTest, policyFactoryReplacesTheBuiltInPolicy)
{
    auto provider = make(std::nullopt, "app:access", [](const session::SessionPolicyContext &) {
        session::SessionPolicy policy;
        // 42 s differs from the built-in 15 s, so the check cannot pass by accident.
        policy.finalization.providerStreamingTimeout = 42s;
        return policy;
    });
    EXPECT_EQ(provider->sessionPolicy({}).finalization.providerStreamingTimeout, 42s);
}

// A custom factory gets what the provider was configured with, plus the trace given to that one
// call. It delegates to makeDefaultTransport() and so still returns a real transport.
TEST_F(VolcengineProviderTest, factoryGetsTheProvidersValuesAndTheTrace)
{
    // The factory writes to this list by reference, so it is declared before the provider that
    // holds the factory.
    std::vector<std::string> seen;
    VolcengineRealtimeInferenceProviderConfig config;
    config.baseURL = QUrl(server.url("/api/v3/sauc/bigmodel"));
    config.apiKey = "app:access";
    config.transportFactory = [&seen](const session::WebSocketSession &session, const QUrl &base,
                                      const std::optional<std::string> &key, const LineSink &trace,
                                      const LineSink &diagnostic, const core::InferenceTrace &inferenceTrace) {
        seen.push_back(base.path().toStdString() + " " + key.value_or("") + " " + inferenceTrace.prefix("TRACE"));
        return VolcengineRealtimeInferenceProvider::makeDefaultTransport(session, base, key, trace, diagnostic,
                                                                         inferenceTrace);
    };
    VolcengineRealtimeInferenceProvider provider(std::move(config), clock);
    auto first = provider.makeSessionTransport();
    auto second = provider.makeSessionTransport(core::InferenceTrace({"compose:3 generation:1", "realtime-volcengine"}));
    EXPECT_NE(first.get(), second.get());
    // The first call gave no trace, so its prefix is the bare tag. The second shows the provider's
    // name before the session text, the reverse of the order in which they were passed in.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "/api/v3/sauc/bigmodel app:access [TRACE] ",
                        "/api/v3/sauc/bigmodel app:access [TRACE] [realtime-volcengine] [compose:3 generation:1] "}));
}

} // namespace
