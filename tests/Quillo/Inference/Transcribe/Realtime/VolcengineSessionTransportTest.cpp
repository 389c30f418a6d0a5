// The Volcengine session transport against a scripted loopback WebSocket
// server speaking binary frames: the key headers and configuration, the audio
// frames, the parts made from definite and partial utterances, the ways a
// session ends (final result, error frames, closes before and after the end of
// the audio with the fallback), unparsable frames, and the trace lines.
#include <gtest/gtest.h>

#include <algorithm>

#include "quillo/async/ManualClock.h"
#include "quillo/inference/transcribe/realtime/VolcengineSessionTransport.h"
#include "quillo/testing/LoopbackWebSocketServer.h"
#include "RealtimeTestSupport.h"
#include "VolcengineTestSupport.h"

using namespace quillo;
using namespace quillo::inference::transcribe;
using namespace quillo::inference::transcribe::realtime;
using namespace quillo::inference::transcribe::realtime::testing;
using quillo::testing::ServerConnection;
using quillo::testing::SilentTcpListener;

namespace {

// Turns a result into text, so one comparison covers success and failure, and a failed check
// prints the actual error.
std::string status(const Result<void, InferenceError> &result)
{
    return result ? "ok" : result.error().describe();
}

// Looks for a piece of a line because trace lines start with a prefix. An empty list gives false,
// so a negative check also holds when nothing was written.
bool contains(const std::vector<std::string> &lines, const std::string &piece)
{
    return std::any_of(lines.begin(), lines.end(), [&](const auto &line) { return line.find(piece) != std::string::npos; });
}

// Streaming parts give no complete result and are skipped. The order of the complete parts is
// kept.
std::vector<AppliedProcessing> processingOfCompleteParts(const std::vector<TranscriptionPart> &parts)
{
    std::vector<AppliedProcessing> out;
    for (const auto &part : parts) {
        if (const auto *result = part.completeResult())
            out.push_back(result->appliedProcessing);
    }
    return out;
}

// Drives the transport directly, without the provider: a test calls connect, send, endAudio and
// close itself and waits for each to complete, while events() is read alongside. The clock is not
// advanced by these tests, so a session ends through the server, close() or a cancellation and not
// through a time limit.
class VolcengineTransportTest : public ::testing::Test {
protected:
    // Builds a transport on the fixture's session and points it at the loopback server unless
    // another address is given. The transport serves a single connection, so a test that needs a
    // fresh session calls this again.
    std::unique_ptr<VolcengineSessionTransport> make(std::optional<std::string> key = "app-1:access-1",
                                                     std::optional<QUrl> base = std::nullopt,
                                                     core::InferenceTrace trace = {})
    {
        VolcengineSessionTransportConfig config;
        config.baseURL = base.value_or(QUrl(server.url("/api/v3/sauc/bigmodel")));
        config.apiKey = std::move(key);
        config.trace = [this](const std::string &line) { traces.push_back(line); };
        config.diagnostic = [this](const std::string &line) { diagnostics.push_back(line); };
        config.inferenceTrace = std::move(trace);
        return std::make_unique<VolcengineSessionTransport>(session, std::move(config));
    }

    // Waits for the attempt to finish and passes an empty cancellation token. The cancellation
    // test calls the transport itself, because it has to act while the attempt is still running.
    Result<void, InferenceError> connect(VolcengineSessionTransport &transport, TranscriptionOptions options = {},
                                         AudioFormat format = AudioFormat::liveCapture())
    {
        return async::runToCompletion(transport.connect(format, std::move(options), {}));
    }
    Result<void, InferenceError> send(VolcengineSessionTransport &transport, QByteArray chunk)
    {
        return async::runToCompletion(transport.send(std::move(chunk)));
    }
    Result<void, InferenceError> endAudio(VolcengineSessionTransport &transport)
    {
        return async::runToCompletion(transport.endAudio());
    }

    // The server may count the connection slightly after the client's connect() has completed, so
    // this waits before taking it. A test calls it after starting a connection.
    ServerConnection &onlyConnection()
    {
        EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return server.connectionCount() == 1; }));
        return server.connection(0);
    }

    // Runs a whole session: connect with `options`, one chunk, the end of the
    // audio, then reads `events()` to its end.
    std::optional<StreamOutcome> runSession(TranscriptionOptions options = {})
    {
        auto transport = make();
        // Reading starts before the connection is made, so parts that answer the configuration are
        // collected too.
        auto reading = session::testing::readAll(transport->events());
        // The steps use EXPECT because GoogleTest's ASSERT macros need a function that returns
        // void.
        EXPECT_EQ(status(connect(*transport, std::move(options))), "ok");
        // 640 bytes are 20 ms of 16 kHz mono PCM16: 320 samples of two bytes.
        EXPECT_EQ(status(send(*transport, QByteArray(640, '\x01'))), "ok");
        EXPECT_EQ(status(endAudio(*transport)), "ok");
        // The transport is local, so the result is awaited here, before it is destroyed.
        return finished(reading);
    }

    async::ManualClock clock;
    // The session takes the clock and the script takes the server, so the order of these members
    // matters.
    session::WebSocketSession session{clock};
    LoopbackWebSocketServer server;
    VolcengineScript script{server};
    std::vector<std::string> traces;
    std::vector<std::string> diagnostics;
};

// `requested` decides "enable_itn", and an empty `hotwords` must leave "corpus" out of the request
// altogether.
struct ConfigCase {
    const char *name;
    std::vector<std::string> hotwords;
    AppliedProcessing requested;
};

class VolcengineConfigTest : public VolcengineTransportTest, public ::testing::WithParamInterface<ConfigCase> {};

// The JSON objects are compared whole, not key by key, so an additional or missing setting fails
// the test as well as a wrong one.
TEST_P(VolcengineConfigTest, handshakeHeadersAndConfigurationFrame)
{
    const auto &c = GetParam();
    auto transport = make();
    // Neither the model name nor the language may reach the server. The exact comparisons below
    // would show them, and "model_name" stays "bigmodel".
    ASSERT_EQ(status(connect(*transport, {"ignored-model", "zh", c.hotwords, c.requested})), "ok");
    auto &connection = onlyConnection();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.received.size() == 1; }));

    EXPECT_EQ(connection.path, "/api/v3/sauc/bigmodel");
    EXPECT_EQ(connection.query, "");
    EXPECT_EQ(connection.header("x-api-app-key"), "app-1");
    EXPECT_EQ(connection.header("x-api-access-key"), "access-1");
    EXPECT_EQ(connection.header("x-api-resource-id"), "volc.bigasr.sauc.duration");
    // The key travels in the two x-api headers above and in no general authorization header.
    EXPECT_FALSE(connection.header("authorization"));
    const auto connectId = connection.header("x-api-connect-id").value_or("");
    EXPECT_EQ(connectId.size(), 36u);
    // Upper-casing the id must not change it, so its letters have to be capitals already.
    EXPECT_EQ(QString::fromStdString(connectId).toUpper().toStdString(), connectId);

    const auto frame = clientFrame(connection.received.at(0));
    ASSERT_TRUE(frame.binary);
    // The third byte has 1 in its high half for the JSON configuration, where audio frames have 0.
    // Its low half names the compression, and 0 means that the payload is sent as it is.
    EXPECT_EQ(frame.byte0, 0x11);
    EXPECT_EQ(frame.byte1, 0x10);
    EXPECT_EQ(frame.byte2, 0x10);
    EXPECT_EQ(frame.byte3, 0x00);
    EXPECT_EQ(frame.size, static_cast<std::uint32_t>(frame.payload.size()));
    const auto config = frame.json();
    // The user id repeats the id from the handshake header, which ties the configuration to its
    // connection.
    EXPECT_EQ(config.value("user").toObject(), (QJsonObject{{"uid", QString::fromStdString(connectId)}}));
    EXPECT_EQ(config.value("audio").toObject(),
              (QJsonObject{{"format", "pcm"}, {"rate", 16000}, {"bits", 16}, {"channel", 1}, {"codec", "raw"}}));
    QJsonObject request{{"model_name", "bigmodel"},
                        {"enable_itn", c.requested.contains(AppliedProcessing::itn)},
                        {"enable_punc", true},
                        {"enable_ddc", true},
                        {"result_type", "single"},
                        {"show_utterances", true}};
    const auto sentRequest = config.value("request").toObject();
    // The context is JSON text inside a JSON string, so it is parsed a second time and compared as
    // an object. That checks the words and their order without depending on how the text is laid
    // out.
    if (!c.hotwords.empty()) {
        const auto context = sentRequest.value("corpus").toObject().value("context");
        ASSERT_TRUE(context.isString()) << "the hotword context is a JSON text, not an object";
        QJsonArray words;
        for (const auto &word : c.hotwords)
            words.append(QJsonObject{{"word", QString::fromStdString(word)}});
        EXPECT_EQ(QJsonDocument::fromJson(context.toString().toUtf8()).object(), (QJsonObject{{"hotwords", words}}));
        // The corpus has just been checked, so it is copied into the expected request and the
        // comparison below covers the remaining settings.
        request.insert("corpus", sentRequest.value("corpus"));
    }
    EXPECT_EQ(sentRequest, request);
    // QJsonObject returns its keys sorted, so this list is alphabetical and says nothing about the
    // order sent.
    EXPECT_EQ(config.keys(), (QStringList{"audio", "request", "user"}));
    // The traced size counts the whole frame, with its eight bytes of header and length, and not
    // just the JSON.
    EXPECT_TRUE(contains(traces, "ws sent config frame (" + std::to_string(connection.received.at(0).data.size()) +
                                     " bytes)"));
}

// The quotes in the last hotword are escaped twice, once in the context text and once more when
// that text becomes a string in the configuration. The first case adds a word outside ASCII with a
// space in it.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineConfigTest,
    ::testing::Values(ConfigCase{"two_hotwords_in_order_with_itn", {"Quillo", "量子 计算"}, {AppliedProcessing::itn}},
                      ConfigCase{"no_hotwords_no_corpus_without_itn", {}, {}},
                      ConfigCase{"hotword_with_quotes_is_escaped_in_the_context", {R"(say "hi")"}, {}}),
    [](const auto &row) { return std::string(row.param.name); });

// A refused format does not use the transport up. The same object connects afterwards, whereas a
// second connect() after a successful one is refused as reuse.
TEST_F(VolcengineTransportTest, eightKilohertzAudioIsSentWithItsRateAndNonMonoIsRefused)
{
    auto transport = make();
    EXPECT_EQ(status(connect(*transport, {}, {16000, 2, AudioEncoding::pcm16})),
              "Inference provider unavailable: Volcengine bigmodel requires PCM16 mono audio");
    EXPECT_EQ(status(connect(*transport, {}, {16000, 1, AudioEncoding::wav})),
              "Inference provider unavailable: Volcengine bigmodel requires PCM16 mono audio");
    // The refusals come before any socket is opened, so both leave the server without a
    // connection.
    EXPECT_EQ(server.connectionCount(), 0u) << "nothing is opened for refused audio";
    ASSERT_EQ(status(connect(*transport, {}, {8000, 1, AudioEncoding::pcm16})), "ok");
    auto &connection = onlyConnection();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.received.size() == 1; }));
    EXPECT_EQ(clientFrame(connection.received[0]).json().value("audio").toObject().value("rate").toInt(), 8000);
}

TEST_F(VolcengineTransportTest, eachChunkIsOneAudioFrameAndTheEndIsTheEmptyLastFrame)
{
    auto transport = make();
    ASSERT_EQ(status(connect(*transport)), "ok");
    const QByteArray first(3200, '\x11');
    // Three bytes are not a whole number of 16-bit samples. The transport still forwards the chunk
    // unchanged, without padding it or holding a byte back.
    const QByteArray second("\x01\x02\x03", 3);
    ASSERT_EQ(status(send(*transport, first)), "ok");
    ASSERT_EQ(status(send(*transport, second)), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    auto &connection = onlyConnection();
    // Four frames: the configuration, the two chunks and the empty last frame.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.received.size() == 4; }));
    // The last four header bytes are the payload length, highest byte first: 0x00000c80 is 3200.
    // The second byte is 0x20 for ordinary audio.
    EXPECT_EQ(connection.received[1].data, QByteArray::fromHex("1120000000000c80") + first);
    EXPECT_EQ(connection.received[2].data, QByteArray::fromHex("1120000000000003") + second);
    // 0x22 in place of 0x20 marks the end of the audio, and the length is zero.
    EXPECT_EQ(connection.received[3].data.toHex(), "1122000000000000");
    EXPECT_TRUE(contains(traces, "ws send last audio frame (end of audio)"));
}

// Follows the text from provisional to confirmed over several results. Definite utterances are
// delivered once as complete parts and join the confirmed text, while the rest stays provisional
// and is replaced by the next result.
TEST_F(VolcengineTransportTest, definiteThenPartialUtterancesGiveTheExactPartSequence)
{
    // The result has utterances, so its own text "Hello wor" is not used: "Hello" is confirmed and
    // "wor" stays provisional.
    script.onConfig = {partialResult("Hello wor", std::vector<Utterance>{{"Hello", true}, {"wor", false}})};
    script.onLastAudio = {
        // Without utterances the result's text is the provisional text, as received.
        partialResult(" world ", std::nullopt),
        ServerAction::binary(volcengineFrame(9, 1, rawDeflate(resultPayload("ignored", std::vector<Utterance>{
                                                                                 {"world", true}, {"how", false}, {"are", false}})),
                                             1)),
        finalResult("how are you?"),
        ServerAction::close(1000)};
    const auto outcome = runSession({std::nullopt, std::nullopt, {}, {AppliedProcessing::itn}});
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error->describe();
    // In a result that confirms something, the complete part comes before the streaming part.
    // Confirmed words are joined by a space, so "Hello" and "world" become "Hello world", and the
    // open utterances "how" and "are" become "how are". The compressed result is read like the
    // plain ones. The final result confirms its text and leaves nothing after the bar.
    EXPECT_EQ(describe(outcome->parts), (std::vector<std::string>{
                                            "complete:Hello",
                                            "streaming:Hello|wor",
                                            "streaming:Hello| world ",
                                            "complete:world",
                                            "streaming:Hello world|how are",
                                            "complete:how are you?",
                                            "streaming:Hello world how are you?|",
                                        }));
    // The list above contains three complete parts, so this loop does check something.
    for (const auto &processing : processingOfCompleteParts(outcome->parts))
        EXPECT_EQ(processing, AppliedProcessing{AppliedProcessing::itn});
    // Partial results carry flags 1 and the final result flags 3, and both have message type 9.
    EXPECT_TRUE(contains(traces, "ws recv messageType=0x9 flags=1"));
    EXPECT_TRUE(contains(traces, "ws recv messageType=0x9 flags=3"));
    // The close comes after complete parts have been delivered. A fallback here would repeat text
    // that the consumer already has.
    EXPECT_TRUE(contains(traces, "ws socket_closed_after_terminate: complete already observed, skip fallback"));
    // Diagnostics name the kind of part made from a message. The final result gave a streaming
    // part besides its complete one, and the end of the session has a line of its own with no
    // part.
    EXPECT_TRUE(contains(diagnostics, "raw_type=volcengine.server_response.partial parsed_part_kind=complete"));
    EXPECT_TRUE(contains(diagnostics, "raw_type=volcengine.server_response.final parsed_part_kind=streaming"));
    EXPECT_TRUE(contains(diagnostics, "raw_type=volcengine.session_complete parsed_part_kind=none"));
}

// The two Chinese pieces are joined without a space, "一二", unlike the English words in the test
// above.
TEST_F(VolcengineTransportTest, completePartsCarryNoProcessingWithoutItn)
{
    script.onLastAudio = {partialResult("", std::vector<Utterance>{{"一", true}}), finalResult("二"),
                          ServerAction::close(1000)};
    const auto outcome = runSession();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(outcome->parts),
              (std::vector<std::string>{"complete:一", "streaming:一|", "complete:二", "streaming:一二|"}));
    // The default options request no processing, so the parts must not claim any.
    for (const auto &processing : processingOfCompleteParts(outcome->parts))
        EXPECT_TRUE(processing.isEmpty());
}

// `beforeClose` is what the server does between the last audio frame and its close. `traceLine` is
// a piece of the line that tells how the transport decided about the fallback.
struct FallbackCase {
    const char *name;
    std::vector<ServerAction> beforeClose;
    std::vector<std::string> parts;
    const char *traceLine;
};

class VolcengineFallbackTest : public VolcengineTransportTest, public ::testing::WithParamInterface<FallbackCase> {};

// Once the audio has ended, a close is a normal end. Provisional text that was not confirmed is
// then delivered as a complete part, unless a complete part has already gone out or no text is
// left after trimming.
TEST_P(VolcengineFallbackTest, closeAfterTheEndOfAudioEndsTheSessionNormally)
{
    const auto &c = GetParam();
    script.onLastAudio = c.beforeClose;
    // The close is added to each case. In the last one the connection has already been dropped by
    // then.
    script.onLastAudio.push_back(ServerAction::close(1000));
    const auto outcome = runSession();
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error) << outcome->error->describe();
    EXPECT_EQ(describe(outcome->parts), c.parts);
    EXPECT_TRUE(contains(traces, c.traceLine)) << c.traceLine;
}

// The fallback text is trimmed and its length counted in characters: "provisional words" gives 17
// without the surrounding blanks, and "你好" gives 2 although it takes six bytes in UTF-8. A blank
// final result neither makes a part nor clears the provisional text, which is why the first case
// still has something to fall back on.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineFallbackTest,
    ::testing::Values(
        FallbackCase{"blank_final_is_ignored_and_the_provisional_text_falls_back",
                     {partialResult("  provisional words \n"), finalResult("   ")},
                     {"streaming:|  provisional words \n", "complete:provisional words"},
                     "ws socket_closed_after_terminate: emit fallback complete len=17"},
        FallbackCase{"definite_utterance_already_completed_the_session",
                     {partialResult("", std::vector<Utterance>{{"Hello", true}}), finalResult(" \t")},
                     {"complete:Hello", "streaming:Hello|"},
                     "ws socket_closed_after_terminate: complete already observed, skip fallback"},
        FallbackCase{"nothing_recognised_ends_without_a_complete_part",
                     {finalResult("  ")},
                     {},
                     "ws socket_closed_after_terminate: no fallback text confirmed_len=0 provisional_len=0"},
        FallbackCase{"provisional_only_counts_characters_not_bytes",
                     {partialResult("你好")},
                     {"streaming:|你好", "complete:你好"},
                     "ws socket_closed_after_terminate: emit fallback complete len=2"},
        FallbackCase{"a_dropped_connection_counts_as_a_close",
                     {partialResult("dropped text"), ServerAction::drop()},
                     {"streaming:|dropped text", "complete:dropped text"},
                     "emit fallback complete len=12"}),
    [](const auto &row) { return std::string(row.param.name); });

// The same close code as in the fallback tests, but endAudio() has not been called. The recording
// is therefore cut short, and the session must fail.
TEST_F(VolcengineTransportTest, closeBeforeTheEndOfAudioIsANetworkError)
{
    script.onConfig = {partialResult("early"), ServerAction::close(1000)};
    auto transport = make();
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->kind(), InferenceError::Kind::networkError);
    EXPECT_EQ(describe(outcome->parts), (std::vector<std::string>{"streaming:|early"}));
    // The provisional "early" must not be turned into a complete part, since more speech could
    // have followed.
    EXPECT_FALSE(contains(traces, "fallback"));
    EXPECT_EQ(status(send(*transport, QByteArray(10, '\0'))),
              "Inference provider unavailable: WebSocket not connected");
}

// `message` leaves out the prefix "Transcription failed: ", which the test adds.
struct ErrorCase {
    const char *name;
    const char *payload;
    const char *message;
};

class VolcengineErrorFrameTest : public VolcengineTransportTest, public ::testing::WithParamInterface<ErrorCase> {};

// An error frame is final. The usable result sent right behind it must produce no part.
TEST_P(VolcengineErrorFrameTest, errorFrameFailsTheSessionAndDropsTheSocket)
{
    const auto &c = GetParam();
    script.onConfig = {errorFrame(c.payload), partialResult("after the error")};
    auto transport = make();
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), std::string("Transcription failed: ") + c.message);
    EXPECT_TRUE(outcome->parts.empty());
    auto &connection = onlyConnection();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    // The server sees the connection go away without a close code, unlike after close(), where it
    // gets 1000.
    EXPECT_FALSE(connection.clientCloseCode) << "an abnormal closure sends no close frame";
    EXPECT_TRUE(contains(traces, "ws recv messageType=0xf flags=0"));
}

// The text is chosen in the order message, error, code. A value of the wrong type is passed over,
// so the number 7 as "message" leads on to the code. The code may be a number or a string and
// reads "unknown" when absent. A payload that is not a JSON object gives the general text.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineErrorFrameTest,
    ::testing::Values(ErrorCase{"message_wins_over_error", R"({"error":"second","message":"first","code":1})", "first"},
                      ErrorCase{"error_without_message", R"({"error":"quota exceeded","code":1})", "quota exceeded"},
                      ErrorCase{"numeric_code_only", R"({"code":45000001})", "Volcengine server error (code: 45000001)"},
                      ErrorCase{"string_code", R"({"code":"E_AUTH","message":7})", "Volcengine server error (code: E_AUTH)"},
                      ErrorCase{"no_code", R"({"detail":"x"})", "Volcengine server error (code: unknown)"},
                      ErrorCase{"payload_not_json", "upstream timeout", "Unknown Volcengine error"},
                      ErrorCase{"payload_a_json_array", R"(["message"])", "Unknown Volcengine error"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(VolcengineTransportTest, unparsableFramesAreTracedAndTheSessionGoesOn)
{
    // In order: three bytes, fewer than a header needs; a text message, reported in the same way;
    // a length of 10 with two bytes behind it; compression 2, which is not supported; and message
    // type 11, which is read but gives no part. The usable result comes last and shows that the
    // session is still alive.
    script.onConfig = {ServerAction::binary(QByteArray::fromHex("119000")),
                       ServerAction::text("hello"),
                       ServerAction::binary(QByteArray::fromHex("119000000000000a0102")),
                       ServerAction::binary(QByteArray::fromHex("1190120000000000")),
                       ServerAction::binary(volcengineFrame(11, 0, "unknown type")),
                       partialResult("still here")};
    auto transport = make();
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    // Of these frames, the last is the first to be traced as type 0x9, so the five before it have
    // been handled by then.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return contains(traces, "ws recv messageType=0x9"); }));
    // The server keeps the connection open, so the client's own close has to end the event stream.
    async::runToCompletion(transport->close());
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_EQ(describe(outcome->parts), (std::vector<std::string>{"streaming:|still here"}));
    std::vector<std::string> received;
    // The connect and configuration lines are left out, so the list holds exactly one line for
    // each of the six messages.
    for (const auto &line : traces) {
        if (line.find("ws recv") != std::string::npos)
            received.push_back(line);
    }
    EXPECT_EQ(received, (std::vector<std::string>{"[TRACE] ws recv frame parse error: frameTooShort",
                                                  "[TRACE] ws recv frame parse error: frameTooShort",
                                                  "[TRACE] ws recv frame parse error: payloadSizeMismatch(expected: 10, actual: 2)",
                                                  "[TRACE] ws recv frame parse error: unsupportedCompression(2)",
                                                  "[TRACE] ws recv messageType=0xb flags=0",
                                                  "[TRACE] ws recv messageType=0x9 flags=1"}));
}

TEST_F(VolcengineTransportTest, unusableResultPayloadsAreIgnored)
{
    // The first four payloads give no part. In the fifth, the number in the list makes all
    // utterances void, even the definite "x", and the result's text "whole" is used. In the sixth,
    // the string "true" does not confirm "a", and the definite utterance without text gives no
    // complete part, so "a b" stays provisional.
    script.onConfig = {ServerAction::binary(volcengineFrame(9, 0, "not json")),
                       ServerAction::binary(volcengineFrame(9, 0, R"({"result":"text"})")),
                       ServerAction::binary(volcengineFrame(9, 0, R"({"result":{"text":5}})")),
                       ServerAction::binary(volcengineFrame(9, 0, R"({"other":{}})")),
                       // Utterances that are not all objects count as none.
                       ServerAction::binary(volcengineFrame(9, 0, R"({"result":{"text":"whole","utterances":[1,{"text":"x","definite":true}]}})")),
                       // "definite" must be the Boolean true; a missing text is empty.
                       ServerAction::binary(volcengineFrame(9, 0, R"({"result":{"text":"","utterances":[{"text":"a","definite":"true"},{"definite":true},{"text":"b"}]}})"))};
    auto transport = make();
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    // Payloads that give no part cannot be awaited through events(). They are still traced when
    // they arrive, so the lines are counted.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] {
        return std::count_if(traces.begin(), traces.end(), [](const auto &l) { return l.find("messageType=0x9") != std::string::npos; }) == 6;
    }));
    async::runToCompletion(transport->close());
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(describe(outcome->parts), (std::vector<std::string>{"streaming:|whole", "streaming:|a b"}));
}

TEST_F(VolcengineTransportTest, closeEndsTheSessionAndNothingArrivesAfterIt)
{
    // A definite utterance would normally give a complete part, so its absence shows that late
    // input is dropped.
    std::vector<ServerAction> late = {partialResult("", std::vector<Utterance>{{"late", true}})};
    auto transport = make();
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport, {}, AudioFormat::liveCapture())), "ok");
    ASSERT_EQ(status(send(*transport, QByteArray(4, '\0'))), "ok");
    auto &connection = onlyConnection();
    // The configuration and the one chunk have arrived, so the session is fully running when it is
    // closed.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.received.size() == 2; }));
    async::runToCompletion(transport->close());
    // The server sends after close() has completed on the client's side.
    connection.perform(late);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->error);
    EXPECT_TRUE(outcome->parts.empty());
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connection.disconnected; }));
    EXPECT_EQ(connection.clientCloseCode, 1000);
    EXPECT_EQ(status(send(*transport, QByteArray(4, '\0'))), "Inference provider unavailable: WebSocket not connected");
    // endAudio() after a close succeeds without doing anything, whereas send() fails. A caller
    // that is winding down can therefore still end its audio.
    EXPECT_EQ(status(endAudio(*transport)), "ok");
    EXPECT_EQ(status(connect(*transport)), "Inference provider unavailable: Session transport cannot be reused");
    // The audio had not been ended and the client itself closed, so no fallback is considered.
    EXPECT_FALSE(contains(traces, "fallback"));
}

// The failed send() and the idle endAudio() must not spoil the transport: connect() still works
// afterwards, once.
TEST_F(VolcengineTransportTest, beforeConnectSendFailsAndEndAudioDoesNothing)
{
    auto transport = make();
    EXPECT_EQ(status(send(*transport, QByteArray(4, '\0'))), "Inference provider unavailable: WebSocket not connected");
    EXPECT_EQ(status(endAudio(*transport)), "ok");
    EXPECT_TRUE(traces.empty());
    ASSERT_EQ(status(connect(*transport)), "ok");
    EXPECT_EQ(status(connect(*transport)), "Inference provider unavailable: Session transport cannot be reused");
    EXPECT_EQ(onlyConnection().path, "/api/v3/sauc/bigmodel");
}

// Lines appear for the first chunk and for multiples of twenty. The 41st chunk adds none, which
// rules out counting in steps of twenty from the first. The total counts audio bytes without frame
// headers, so 20 chunks of 100 give 2000.
TEST_F(VolcengineTransportTest, audioTraceLinesAtTheFirstAndEveryTwentiethChunk)
{
    auto transport = make();
    ASSERT_EQ(status(connect(*transport)), "ok");
    for (int i = 0; i < 41; ++i)
        ASSERT_EQ(status(send(*transport, QByteArray(100, '\0'))), "ok");
    std::vector<std::string> lines;
    for (const auto &line : traces) {
        if (line.find("ws send audio") != std::string::npos)
            lines.push_back(line);
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"[TRACE] ws send audio chunks=1 bytes_total=100",
                                               "[TRACE] ws send audio chunks=20 bytes_total=2000",
                                               "[TRACE] ws send audio chunks=40 bytes_total=4000"}));
}

// The word "secret" is planted in the key and in the query of the address, so a leak of either can
// be found by searching the lines.
TEST_F(VolcengineTransportTest, connectLineIsRedactedCarriesTheConnectIdAndNeverTheKey)
{
    script.onConfig = {partialResult("", std::vector<Utterance>{{"done", true}})};
    script.onLastAudio = {ServerAction::close(1000)};
    const QUrl base(server.url("/api/v3/sauc/bigmodel?token=secret-query"));
    // The session text has to reach both logs: as a prefix in the trace lines, and as "sid=4
    // generation=2" in the diagnostics.
    auto transport = make("app-secret:access-secret", base,
                          core::InferenceTrace({"ptt:4 generation:2", "realtime-volcengine"}));
    auto reading = session::testing::readAll(transport->events());
    ASSERT_EQ(status(connect(*transport)), "ok");
    ASSERT_EQ(status(send(*transport, QByteArray(8, '\0'))), "ok");
    ASSERT_EQ(status(endAudio(*transport)), "ok");
    ASSERT_TRUE(finished(reading));
    auto &connection = onlyConnection();
    EXPECT_EQ(connection.query, "token=secret-query") << "the address is used exactly as given";
    const auto connectId = connection.header("x-api-connect-id").value_or("?");
    ASSERT_FALSE(traces.empty());
    // The query went to the server but is missing here. The connect id is the one from the
    // handshake, so a line can be matched to its connection.
    EXPECT_EQ(traces.front(), "[TRACE] [realtime-volcengine] [ptt:4 generation:2] ws connect url=" +
                                  server.url("/api/v3/sauc/bigmodel").toStdString() + " connectId=" + connectId);
    EXPECT_EQ(traces.front().find("secret"), std::string::npos);
    for (const auto &line : traces)
        EXPECT_EQ(line.find("access-secret"), std::string::npos) << line;
    for (const auto &line : diagnostics) {
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        EXPECT_NE(line.find("provider=realtime-volcengine sid=4 generation=2"), std::string::npos) << line;
    }
}

// Plain WebSocket with a key is accepted for this machine, as the loopback tests show, but not for
// another host. The name ends in a domain reserved for names that do not exist, so the test
// reaches no real server.
TEST_F(VolcengineTransportTest, keyOverPlainWebSocketBeyondThisMachineIsRefusedWithoutASocket)
{
    auto transport = make("app:acc", QUrl("ws://speech.example.invalid/api/v3/sauc/bigmodel"));
    auto reading = session::testing::readAll(transport->events());
    EXPECT_EQ(status(connect(*transport)),
              "Inference provider unavailable: A credential needs a secure WebSocket address (wss)");
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    // The connect line is missing too, so the refusal comes before the attempt begins.
    EXPECT_TRUE(traces.empty());
}

// The resource id is not a credential and is still sent.
TEST_F(VolcengineTransportTest, withoutACredentialNeitherKeyHeaderIsSent)
{
    auto transport = make(std::nullopt);
    ASSERT_EQ(status(connect(*transport)), "ok");
    auto &connection = onlyConnection();
    EXPECT_FALSE(connection.header("x-api-app-key"));
    EXPECT_FALSE(connection.header("x-api-access-key"));
    EXPECT_EQ(connection.header("x-api-resource-id"), "volc.bigasr.sauc.duration");
}

// A failed connection is reported twice, by connect() and by the event stream, and both must give
// the same error. A consumer that just reads events() therefore learns of it too.
TEST_F(VolcengineTransportTest, refusedConnectionFailsConnectAndEvents)
{
    auto transport = make("app:acc", QUrl("ws://127.0.0.1:1/api/v3/sauc/bigmodel"));
    auto reading = session::testing::readAll(transport->events());
    const auto connected = connect(*transport);
    ASSERT_FALSE(connected);
    EXPECT_EQ(connected.error().kind(), InferenceError::Kind::networkError);
    const auto outcome = finished(reading);
    ASSERT_TRUE(outcome);
    ASSERT_TRUE(outcome->error);
    EXPECT_EQ(outcome->error->describe(), connected.error().describe());
}

TEST_F(VolcengineTransportTest, cancelledAttemptFailsWithCancelledAndLeavesNoSocket)
{
    SilentTcpListener listener;
    auto transport = make("app:acc", QUrl(QStringLiteral("ws://127.0.0.1:%1/api").arg(listener.port())));
    async::CancellationSource source;
    // The attempt is kept as a task and not awaited, so that it can be cancelled while the silent
    // listener leaves the handshake unanswered.
    auto connecting = transport->connect(AudioFormat::liveCapture(), {}, source.token());
    // Cancelling after the listener has accepted makes sure that there is an open socket to clean
    // up.
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return listener.acceptedCount() == 1; }));
    source.cancel();
    ASSERT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return connecting.isReady(); }));
    const auto connected = async::runToCompletion(std::move(connecting));
    ASSERT_FALSE(connected);
    EXPECT_TRUE(connected.error().isCancelled());
    // Failing with the cancelled error is not enough; the socket has to be closed as well.
    EXPECT_TRUE(LoopbackWebSocketServer::waitUntil([&] { return listener.openCount() == 0; }));
}

} // namespace
