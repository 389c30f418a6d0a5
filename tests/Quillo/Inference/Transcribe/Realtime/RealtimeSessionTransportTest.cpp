// The JSON session transport against a scripted loopback WebSocket server:
// each dialect's address, headers and frames, the ways a session ends, the
// trace lines, and closing while a send waits.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "quillo/async/ManualClock.h"
#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"
#include "quillo/inference/transcribe/session/RealtimeSessionTransport.h"
#include "RealtimeTestSupport.h"

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::inference::transcribe::realtime;
using namespace quillo::inference::transcribe::realtime::testing;
using quillo::testing::ServerAction;
using quillo::testing::ServerConnection;
using session::RealtimeSessionTransport;

namespace {

// Kept apart from the event builder so that tests can send an event with this type alone and look
// for the type in the diagnostics.
const std::string kCompletedType = "conversation.item.input_audio_transcription.completed";

std::string completed(const std::string &transcript)
{
    return R"({"type":"conversation.item.input_audio_transcription.completed","transcript":")" + transcript + R"("})";
}

// An OpenAI partial. The consumer gets each delta as its own piece, not as the text accumulated so
// far, and leading spaces are kept. The text is inserted without JSON escaping.
std::string delta(const std::string &text)
{
    return R"({"type":"conversation.item.input_audio_transcription.delta","delta":")" + text + R"("})";
}

// A DashScope interim event: `text` is the confirmed part and `stash` the provisional one. Each
// event replaces the previous one instead of adding to it.
std::string textEvent(const std::string &text, const std::string &stash)
{
    return R"({"type":"conversation.item.input_audio_transcription.text","text":")" + text + R"(","stash":")" + stash +
           R"("})";
}

// DashScope's completion signal. It carries no text, so a final result has to come from the events
// before it.
const std::string kFinished = R"({"type":"session.finished"})";

// Text that is not a JSON object gives an empty object. Comparing parsed objects makes the order
// of keys and the spacing irrelevant.
QJsonObject json(const std::string &text)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

bool contains(const std::vector<std::string> &lines, const std::string &piece)
{
    return std::any_of(lines.begin(), lines.end(), [&](const auto &line) { return line.find(piece) != std::string::npos; });
}

// Turns a result into text, so that a failed comparison prints the error's description and not
// just false.
std::string status(const Result<void, InferenceError> &result)
{
    return result ? "ok" : result.error().describe();
}

class RealtimeTransportTest : public ::testing::Test {
protected:
    // Builds a transport on the fixture's session. Its two callbacks write into fixture members,
    // so the transport has to be destroyed before the fixture, as a local variable in a test is.
    std::unique_ptr<RealtimeSessionTransport> make(std::shared_ptr<const session::RealtimeSessionAdapter> adapter,
                                                   std::optional<std::string> key = "sk-test",
                                                   std::optional<QUrl> base = std::nullopt,
                                                   core::InferenceTrace trace = {})
    {
        session::RealtimeSessionTransportConfig config;
        config.adapter = std::move(adapter);
        config.baseURL = base.value_or(QUrl(server.url("")));
        config.apiKey = std::move(key);
        config.trace = [this](const std::string &line) { traces.push_back(line); };
        config.diagnostic = [this](const std::string &line) { diagnostics.push_back(line); };
        config.inferenceTrace = std::move(trace);
        return std::make_unique<RealtimeSessionTransport>(session, std::move(config));
    }

    static std::shared_ptr<const session::RealtimeSessionAdapter> openai() { return std::make_shared<OpenAIRealtimeAdapter>(); }
    static std::shared_ptr<const session::RealtimeSessionAdapter> dashscope()
    {
        return std::make_shared<DashScopeRealtimeAdapter>();
    }

    // Runs the event loop until the connection is made or has failed, so the tests can be written
    // as plain sequential steps. send() and endAudio() below do the same.
    Result<void, InferenceError> connect(RealtimeSessionTransport &transport, TranscriptionOptions options = {})
    {
        return async::runToCompletion(transport.connect(AudioFormat::liveCapture(), std::move(options), {}));
    }
    Result<void, InferenceError> send(RealtimeSessionTransport &transport, QByteArray chunk)
    {
        return async::runToCompletion(transport.send(std::move(chunk)));
    }
    Result<void, InferenceError> endAudio(RealtimeSessionTransport &transport)
    {
        return async::runToCompletion(transport.endAudio());
    }

    // GoogleTest's ASSERT macros work only in functions returning void, so the count is checked
    // with EXPECT here.
    ServerConnection &onlyConnection()
    {
        EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return server.connectionCount() == 1; }));
        return server.connection(0);
    }

    // Diagnostics appear while the event loop handles incoming frames, so this waits for the line
    // instead of looking once.
    bool sawDiagnostic(const std::string &piece)
    {
        return LoopbackWebSocketServer::waitUntil([&] { return contains(diagnostics, piece); });
    }

    async::ManualClock clock;
    // Initialised from the clock, so it must stay declared after it. Members are built in the
    // order of declaration and destroyed in reverse, which also keeps the clock alive longer than
    // the session.
    session::WebSocketSession session{clock};
    LoopbackWebSocketServer server;
    std::vector<std::string> traces;
    std::vector<std::string> diagnostics;
};

TEST_F(RealtimeTransportTest, openaiSessionSendsItsFramesAndEndsWithTheCompletedEvent)
{
    // The server stays silent until the commit, so the three events arrive after all the audio, in
    // this order.
    server.onType("input_audio_buffer.commit", {ServerAction::text(event(delta("Hello"))),
                                                ServerAction::text(event(delta(" world"))),
                                                ServerAction::text(event(completed("Hello world.")))});
    auto transport = make(openai());
    // Reading starts before connect(), so the consumer is in place for the first event and for any
    // failure.
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport, {"gpt-4o-transcribe", "en", {"Quillo"}, {}})), "ok");
    // The bytes 01 02 03 become "AQID" in base64. The odd length shows that the transport does not
    // insist on whole 16-bit samples.
    ASSERT_EQ(status(send(*transport, QByteArray("\x01\x02\x03", 3))), "ok");
    // Four bytes of ff are 32 set bits: five groups of six give "/////", the two left over give
    // "w", and "==" pads the last group.
    ASSERT_EQ(status(send(*transport, QByteArray(4, '\xff'))), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");

    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(describe(outcome->parts),
              (std::vector<std::string>{"partial:Hello", "partial: world", "complete:Hello world."}));

    auto &connection = onlyConnection();
    EXPECT_EQ(connection.path, "/v1/realtime");
    EXPECT_EQ(connection.query, "intent=transcription");
    EXPECT_EQ(connection.header("authorization"), "Bearer sk-test");
    // The beta header belongs to DashScope's handshake and must not appear in OpenAI's.
    EXPECT_FALSE(connection.header("openai-beta"));
    const auto frames = connection.texts();
    // The five frames are the buffer clear, the session configuration, two appends and the commit.
    // The clear comes first, so the session starts with an empty buffer.
    ASSERT_EQ(frames.size(), 5u);
    EXPECT_EQ(frames[0], R"({"type":"input_audio_buffer.clear"})");
    const auto config = json(frames[1]);
    EXPECT_EQ(config.value("type").toString(), "transcription_session.update");
    const auto transcription = config.value("session").toObject().value("input_audio_transcription").toObject();
    EXPECT_EQ(transcription.value("model").toString(), "gpt-4o-transcribe");
    EXPECT_EQ(transcription.value("language").toString(), "en");
    // Hotwords travel inside the prompt, one "- term" line each after a fixed introduction, so the
    // prompt ends with the single term given above.
    EXPECT_TRUE(transcription.value("prompt").toString().endsWith("Keep their surface form unchanged:\n- Quillo\n"));
    EXPECT_EQ(json(frames[2]), json(R"({"type":"input_audio_buffer.append","audio":"AQID"})"));
    EXPECT_EQ(json(frames[3]), json(R"({"type":"input_audio_buffer.append","audio":"/////w=="})"));
    EXPECT_EQ(frames[4], R"({"type":"input_audio_buffer.commit"})");
    // The stream ended, so the transport closes its socket normally.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
}

// The two halves of the last interim event and the final text expected from them.
struct FallbackCase {
    const char *name;
    const char *confirmed;
    const char *provisional;
    const char *result;
};

class DashScopeFallbackTest : public RealtimeTransportTest, public ::testing::WithParamInterface<FallbackCase> {};

TEST_P(DashScopeFallbackTest, textEventsThenFinishedGiveTheJoinedResult)
{
    const auto &c = GetParam();
    // "draft" is sent first to show that only the latest interim event counts: it is streamed to
    // the consumer but must not turn up in the result.
    server.onType("session.finish", {ServerAction::text(event(textEvent("draft", ""))),
                                     ServerAction::text(event(textEvent(c.confirmed, c.provisional))),
                                     ServerAction::text(event(kFinished))});
    auto transport = make(dashscope());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport, {"qwen3-asr-flash-realtime", std::nullopt, {}, {}})), "ok");
    ASSERT_EQ(status(send(*transport, QByteArray(320, '\0'))), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");

    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    // Interim parts keep their spaces as received, and only the joined result is trimmed. " Hello
    // " and "world " stream as they are and then complete as "Hello world".
    EXPECT_EQ(describe(outcome->parts),
              (std::vector<std::string>{"streaming:draft|", std::string("streaming:") + c.confirmed + "|" + c.provisional,
                                        std::string("complete:") + c.result}));

    auto &connection = onlyConnection();
    EXPECT_EQ(connection.path, "/api-ws/v1/realtime");
    EXPECT_EQ(connection.query, "model=qwen3-asr-flash-realtime");
    EXPECT_EQ(connection.header("authorization"), "Bearer sk-test");
    EXPECT_EQ(connection.header("openai-beta"), "realtime=v1");
    const auto frames = connection.texts();
    // Unlike OpenAI, DashScope gets no buffer clear at the start and gets two messages at the end:
    // the commit, then the request to finish the session.
    ASSERT_EQ(frames.size(), 4u);
    EXPECT_EQ(json(frames[0]).value("type").toString(), "session.update");
    EXPECT_EQ(json(frames[1]).value("type").toString(), "input_audio_buffer.append");
    EXPECT_EQ(frames[2], R"({"type":"input_audio_buffer.commit"})");
    EXPECT_EQ(frames[3], R"({"type":"session.finish"})");
}

// The joint depends on the script: Latin words get exactly one space however many surround them,
// while Chinese texts are put together directly.
INSTANTIATE_TEST_SUITE_P(Cases, DashScopeFallbackTest,
                         ::testing::Values(FallbackCase{"latin_words_get_one_space", " Hello ", "world ", "Hello world"},
                                           FallbackCase{"cjk_texts_join_without_space", "你好", "世界", "你好世界"},
                                           FallbackCase{"provisional_only", "", "maybe", "maybe"}),
                         [](const auto &row) { return std::string(row.param.name); });

// The finished event completes the stream only if there is some text to give as a result. Without
// any, the end is left to the caller, through close() here or the provider's drain limit in real
// use.
TEST_F(RealtimeTransportTest, finishedWithoutAnyTextKeepsTheStreamOpenUntilClose)
{
    server.onType("session.finish", {ServerAction::text(event(kFinished))});
    auto transport = make(dashscope());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    // Seeing the diagnostic proves that the event has been handled. Without this wait the check
    // below could pass merely because nothing had arrived yet.
    ASSERT_TRUE(sawDiagnostic("raw_type=session.finished parsed_part_kind=none"));
    async::drainEvents();
    EXPECT_FALSE(reading.isReady());

    // A close by the caller is a normal end, so the stream finishes without an error and without
    // an invented result.
    async::runToCompletion(transport->close());
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_TRUE(outcome->parts.empty());
}

// A completed event without a transcript field is not taken as an empty result. It yields no part
// and does not end the stream either.
TEST_F(RealtimeTransportTest, openaiCompletedWithoutTranscriptYieldsNothingAndStaysOpen)
{
    server.onType("input_audio_buffer.commit", {ServerAction::text(event(R"({"type":")" + kCompletedType + R"("})"))});
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    ASSERT_TRUE(sawDiagnostic("raw_type=" + kCompletedType + " parsed_part_kind=none"));
    async::drainEvents();
    EXPECT_FALSE(reading.isReady());
    async::runToCompletion(transport->close());
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_TRUE(outcome->parts.empty());
}

// An error event and the description expected from it.
struct ErrorCase {
    const char *name;
    const char *event;
    const char *failure;
};

class ServiceErrorTest : public RealtimeTransportTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(ServiceErrorTest, errorEventFailsTheStreamAndDropsTheSocket)
{
    // The error answers the configuration message, so it arrives without any audio. connect() has
    // succeeded by then, and the stream is what reports the failure.
    server.onType("transcription_session.update", {ServerAction::text(event(GetParam().event))});
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::transcriptionFailed);
    EXPECT_EQ(outcome->error->describe(), GetParam().failure);
    auto &connection = onlyConnection();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_FALSE(connection.clientCloseCode) << "an abandoned socket sends no close frame";
    // After the failure the transport counts as disconnected, so a later send returns an error at
    // once instead of waiting for the network.
    EXPECT_EQ(status(send(*transport, "x")), "Inference provider unavailable: WebSocket not connected");
}

// The message is looked up in the error object first, then at the top level, and "Unknown error"
// is the last resort. Values that are not strings are passed over, as the third case shows with a
// bare string for the error and a number for the message.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceErrorTest,
    ::testing::Values(ErrorCase{"message_of_the_error_object", R"({"type":"error","error":{"message":"bad audio"},"message":"top"})",
                                "Transcription failed: bad audio"},
                      ErrorCase{"top_level_message", R"({"type":"error","error":{"code":7},"message":"quota exceeded"})",
                                "Transcription failed: quota exceeded"},
                      ErrorCase{"neither_is_a_text", R"({"type":"error","error":"oops","message":3})",
                                "Transcription failed: Unknown error"}),
    [](const auto &row) { return std::string(row.param.name); });

// A lost connection is an error as long as no final result has come. The partial received before
// it still reaches the consumer, ahead of the error.
TEST_F(RealtimeTransportTest, dropBeforeTheFinalResultIsANetworkError)
{
    server.onType("input_audio_buffer.commit", {ServerAction::text(event(delta("Hel"))), ServerAction::drop()});
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(outcome->parts), std::vector<std::string>{"partial:Hel"});
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::networkError);
    EXPECT_FALSE(outcome->error->detail().empty());
}

TEST_F(RealtimeTransportTest, dropAfterTheFinalResultEndsNormally)
{
    // DashScope's completed event is not its completion signal: the stream
    // waits for "session.finished", and the drop comes first.
    server.onType("session.finish", {ServerAction::text(event(completed("Done."))), ServerAction::drop()});
    auto transport = make(dashscope());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    // The final text was already delivered, so losing the connection while waiting for the
    // finished event costs nothing and is not reported.
    EXPECT_EQ(describe(outcome->parts), std::vector<std::string>{"complete:Done."});
}

TEST_F(RealtimeTransportTest, closeWhileASendWaitsEndsTheStreamNormally)
{
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    // Far more than the socket takes at once: the send waits for the network.
    auto sending = transport->send(QByteArray(16 * 1024 * 1024, 'a'));
    // The 16 MiB of audio grow to more than 22 million characters in base64. The check makes sure
    // that the send really is suspended, since otherwise the test would not cover closing during a
    // send.
    ASSERT_FALSE(sending.isReady()) << "a frame the system cannot take at once waits for the network";
    async::runToCompletion(transport->close());
    // The waiting send must be released by the close and report failure. If it stayed suspended,
    // this line would never return.
    const auto pending = async::runToCompletion(std::move(sending));
    EXPECT_FALSE(pending) << "the frame may not have gone out";

    // The caller asked for the close, so the stream ends without an error even though a frame was
    // cut off.
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(status(send(*transport, "x")), "Inference provider unavailable: WebSocket not connected");
    EXPECT_EQ(status(endAudio(*transport)), "Inference provider unavailable: WebSocket not connected");
    async::runToCompletion(transport->close()); // twice is harmless
}

// An audio chunk goes to the socket within the call: a busy event loop that
// has no turn to spare until the next chunk holds nothing back.
TEST_F(RealtimeTransportTest, aChunkIsWrittenWithinTheSendWithoutATurnOfTheEventLoop)
{
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    // The tasks are kept so that their results can be checked after the server has counted the
    // frames.
    std::vector<QCoro::Task<Result<void, InferenceError>>> sends;
    for (int i = 0; i < 5; ++i) {
        sends.push_back(transport->send(QByteArray(3200, static_cast<char>('a' + i))));
        // The event loop does not run between these calls, so a task that is ready here finished
        // its work inside send() itself.
        EXPECT_TRUE(sends.back().isReady()) << "chunk " << i;
    }
    // Only now does the event loop turn, letting the server read. Counting the append events
    // leaves out the two messages sent while connecting.
    ASSERT_TRUE(server.waitUntil([&] {
        return server.connectionCount() == 1 &&
               std::count_if(server.connection(0).received.begin(), server.connection(0).received.end(),
                             [](const auto &frame) { return frame.jsonType() == "input_audio_buffer.append"; }) == 5;
    }));
    for (auto &sent : sends)
        EXPECT_TRUE(async::runToCompletion(std::move(sent)));
    async::runToCompletion(transport->close());
}

// The reader would wait forever if close() ended the stream only for a connected transport. The
// second close has to do nothing.
TEST_F(RealtimeTransportTest, closeWithoutConnectEndsTheStream)
{
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    async::runToCompletion(transport->close());
    async::runToCompletion(transport->close());
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(status(send(*transport, "x")), "Inference provider unavailable: WebSocket not connected");
}

TEST_F(RealtimeTransportTest, secondConnectFailsAndLeavesTheFirstSessionRunning)
{
    server.onType("input_audio_buffer.commit", {ServerAction::text(event(completed("One.")))});
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    // A transport serves one session. The second connect is refused before a socket is opened, so
    // the connection count below stays at one and the running session still delivers its result.
    EXPECT_EQ(status(connect(*transport)), "Inference provider unavailable: Session transport cannot be reused");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(outcome->parts), std::vector<std::string>{"complete:One."});
    EXPECT_EQ(server.connectionCount(), 1u);
}

// Four unusable frames come first: plain text, bytes that are not JSON, an array instead of an
// object, and a type that is not a string. None of them may end the stream or count as an error. A
// valid event in a binary frame is then read like a text one.
TEST_F(RealtimeTransportTest, framesThatAreNotJsonEventsAreIgnoredAndBinaryJsonIsRead)
{
    server.onType("input_audio_buffer.commit",
                  {ServerAction::text("not json"), ServerAction::binary(QByteArray("\xff\xfe{", 3)),
                   ServerAction::text(R"(["type"])"), ServerAction::text(R"({"type":5})"),
                   ServerAction::binary(event(completed("Binary.")))});
    auto transport = make(openai());
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(describe(outcome->parts), std::vector<std::string>{"complete:Binary."});
    const auto received = std::count_if(traces.begin(), traces.end(),
                                        [](const auto &line) { return line.find("ws recv type=") != std::string::npos; });
    // Ignored frames leave no receive line in the trace, so only the completed event is counted.
    EXPECT_EQ(received, 1);
}

TEST_F(RealtimeTransportTest, audioTraceLinesOnTheFirstAndEveryTwentiethChunk)
{
    auto transport = make(openai());
    ASSERT_EQ(status(connect(*transport)), "ok");
    // 41 chunks show the rhythm: a line for the first chunk and for each multiple of twenty, but
    // none for 21 or 41.
    for (int chunk = 1; chunk <= 41; ++chunk)
        ASSERT_EQ(status(send(*transport, QByteArray(10, 'x'))), "ok");
    std::vector<std::string> audioLines;
    for (const auto &line : traces) {
        if (line.find("audio.append") != std::string::npos)
            audioLines.push_back(line);
    }
    // The byte total is cumulative and counts the audio before base64: 20 chunks of 10 bytes give
    // 200.
    EXPECT_EQ(audioLines, (std::vector<std::string>{"[TRACE] ws send audio.append chunks=1 bytes_total=10",
                                                    "[TRACE] ws send audio.append chunks=20 bytes_total=200",
                                                    "[TRACE] ws send audio.append chunks=40 bytes_total=400"}));
    // The 43 frames are the buffer clear, the configuration and 41 appends, so chunks without a
    // trace line were sent all the same.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return onlyConnection().received.size() == 43; }));
}

TEST_F(RealtimeTransportTest, traceLinesCarryTheContextButNeitherKeyNorQueryNorAudio)
{
    server.onType("session.finish", {ServerAction::text(event(completed("好"))), ServerAction::text(event(kFinished))});
    const core::InferenceTrace trace({"ptt:3 generation:9", "realtime-dashscope"});
    auto transport = make(dashscope(), "sk-secret", std::nullopt, trace);
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport, {"qwen3-asr-flash-realtime", "zh", {}, {}})), "ok");
    ASSERT_EQ(status(send(*transport, QByteArray("audio-bytes"))), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    ASSERT_TRUE(finished(reading));

    // The trace prints its fields in reverse order, the provider before the session context.
    const std::string prefix = "[TRACE] [realtime-dashscope] [ptt:3 generation:9] ";
    const auto port = std::to_string(server.port());
    // The address is logged without its query, so the model appears only in the next line, where
    // the transcription parameters are listed.
    EXPECT_EQ(traces.at(0), prefix + "ws connect url=ws://127.0.0.1:" + port + "/api-ws/v1/realtime adapter=dashscope");
    EXPECT_EQ(traces.at(1),
              prefix + "beginTranscription format=pcm16 16000Hz ch=1 model=qwen3-asr-flash-realtime lang=zh");
    EXPECT_EQ(traces.at(2), prefix + "ws send (session.update): dashscope");
    EXPECT_TRUE(contains(traces, prefix + R"(ws send (end): {"type":"session.finish"})"));
    EXPECT_TRUE(contains(traces, prefix + "ws recv type=session.finished"));
    // Audio travels as base64, so this is the form in which it would leak if a whole frame were
    // logged.
    const auto audio = QByteArray("audio-bytes").toBase64().toStdString();
    for (const auto &line : traces) {
        EXPECT_EQ(line.find("sk-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(audio), std::string::npos) << line;
        // This piece would appear if the connect line carried the address with its query, because
        // the adapter's name follows the address there.
        EXPECT_EQ(line.find("model=qwen3-asr-flash-realtime adapter"), std::string::npos) << line;
    }
    // The sid and generation values are taken from the trace's context: "ptt:3 generation:9" gives
    // sid=3 and generation=9.
    EXPECT_TRUE(contains(diagnostics, "[DIAG] [realtime-dashscope] [ptt:3 generation:9] ws.event "
                                      "provider=realtime-dashscope sid=3 generation=9 raw_type=" +
                                          kCompletedType + " parsed_part_kind=complete"));
}

// A number of hotwords and the one trace line they should cause. No value means that no line about
// the hotword context may appear.
struct HotwordCase {
    const char *name;
    std::size_t terms;
    std::optional<std::string> line;
};

class HotwordTraceTest : public RealtimeTransportTest, public ::testing::WithParamInterface<HotwordCase> {};

TEST_P(HotwordTraceTest, contextBudgetLines)
{
    std::vector<std::string> hotwords;
    for (std::size_t i = 0; i < GetParam().terms; ++i) {
        // Adding 100000 and cutting off the first digit pads the number to five places: 7 becomes
        // 100007 and then "00007". Every term is therefore nine characters long, which the exact
        // figures in the cases depend on.
        const auto digits = std::to_string(100000 + i).substr(1);
        hotwords.push_back("term" + digits);
    }
    auto transport = make(openai());
    ASSERT_EQ(status(connect(*transport, {std::nullopt, std::nullopt, hotwords, {}})), "ok");
    std::vector<std::string> lines;
    for (const auto &line : traces) {
        if (line.find("hotword context") != std::string::npos)
            lines.push_back(line);
    }
    if (GetParam().line)
        EXPECT_EQ(lines, std::vector<std::string>{"[TRACE] " + *GetParam().line});
    else
        EXPECT_TRUE(lines.empty());
    auto &connection = onlyConnection();
    // The configuration is the second frame, after the buffer clear, so both must have arrived
    // before it is read.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.received.size() == 2; }));
    const auto prompt = json(connection.texts()[1])
                            .value("session").toObject().value("input_audio_transcription").toObject()
                            .value("prompt").toString();
    EXPECT_EQ(prompt.isEmpty(), GetParam().terms == 0);
    // Whatever the number of terms, the prompt stays within the budget of 8192 characters. Terms
    // beyond it are left out and not split.
    EXPECT_LE(prompt.size(), 8192);
}

// Each term's line is 12 characters after the 130-character header.
INSTANTIATE_TEST_SUITE_P(Cases, HotwordTraceTest,
                         ::testing::Values(HotwordCase{"no_hotwords_no_context", 0, std::nullopt},
                                           HotwordCase{"small_list_says_nothing", 10, std::nullopt},
                                           HotwordCase{"near_the_budget", 600, "hotword context near budget chars=7330/8192"},
                                           HotwordCase{"over_the_budget_is_cut", 1000,
                                                       "hotword context truncated included=671/1000"}),
                         [](const auto &row) { return std::string(row.param.name); });

// The refusal comes before any network access, so the trace has no connect line and the test needs
// no reachable host.
TEST_F(RealtimeTransportTest, credentialNeverGoesOverPlainWebSocketBeyondThisMachine)
{
    auto transport = make(openai(), "sk-test", QUrl("ws://192.0.2.1:9"));
    auto reading = session::testing::readAll(transport->events());
    const auto result = connect(*transport);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), InferenceError::Kind::providerUnavailable);
    EXPECT_TRUE(traces.empty()) << "nothing was attempted";
    // The test closes the transport itself after the refusal and then expects the stream to end,
    // so a reader is not left waiting.
    async::runToCompletion(transport->close());
    ASSERT_TRUE(finished(reading));
}

TEST_F(RealtimeTransportTest, withoutKeyNoAuthorizationHeaderIsSent)
{
    auto transport = make(openai(), "");
    ASSERT_EQ(status(connect(*transport)), "ok");
    // The lookup gives an optional, so this checks that the header is absent and not merely that
    // its value is empty.
    EXPECT_FALSE(onlyConnection().header("authorization"));
}

// Nothing is expected to listen on port 1, so the connection is refused. The same failure has to
// reach both the caller of connect() and whoever reads the events, with the same description.
TEST_F(RealtimeTransportTest, rejectedUpgradeFailsConnectAndTheStream)
{
    auto transport = make(openai(), std::nullopt, QUrl("ws://127.0.0.1:1"));
    auto reading = session::testing::readAll(transport->events());
    const auto result = connect(*transport);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), InferenceError::Kind::networkError);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), result.error().describe());
}

} // namespace
