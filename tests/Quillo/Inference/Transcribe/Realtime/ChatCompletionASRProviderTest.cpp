/*
 * Runs ChatCompletionASRProvider against a loopback HTTP server and checks both what it sends and
 * how it reads the reply. A test scripts the reply with answer(), builds a provider with make(),
 * runs a transcription and then looks at the last request, the result and the captured log lines.
 * The provider reaches the fixture's server, clock and log list by URL, pointer and callback, so
 * it must not outlive the fixture. Later tests cover failures, the time limit and the session
 * policy worked out from the timeout.
 */
#include "quillo/inference/transcribe/realtime/ChatCompletionASRProvider.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"
#include "quillo/testing/LoopbackHttpServer.h"

namespace quillo::inference::transcribe::realtime {
namespace {

using nlohmann::json;
using testing::HttpResponse;
using testing::LoopbackHttpServer;
using namespace std::chrono_literals;

// Builds {"choices":[{"message":{"content":...}}]}. Content is a json value and not a string, so
// tests can also send null or a number.
QByteArray reply(const json &content)
{
    return QByteArray::fromStdString(json{{"choices", json::array({{{"message", {{"content", content}}}}})}}.dump());
}

class ChatCompletionASRProviderTest : public ::testing::Test {
protected:
    std::unique_ptr<ChatCompletionASRProvider> make(std::string apiKey = "sk-asr", double timeout = 60,
                                                    std::optional<std::string> defaultModel = std::string("asr-model"))
    {
        ChatCompletionASREnvironment environment;
        // Time limits run on the manual clock, so a slow test machine cannot trigger them; only
        // advance() moves that time.
        environment.clock = &clock;
        // The view is copied into a string, since its text need not live beyond the call.
        environment.log = [this](std::string_view line) { logs.emplace_back(line); };
        return std::make_unique<ChatCompletionASRProvider>(
            ChatCompletionASRConfig{server.url("/compatible-mode/v1"), std::move(apiKey), timeout, std::move(defaultModel)},
            environment);
    }

    Result<TranscriptionResult, InferenceError> transcribe(ChatCompletionASRProvider &provider, QByteArray audio,
                                                           TranscriptionOptions options = {},
                                                           AudioFormat format = AudioFormat::standard())
    {
        // Blocks until the task ends. A test that has to act while the request is waiting must
        // call transcribeData itself, as the stalled-server test does.
        return async::runToCompletion(provider.transcribeData(std::move(audio), format, std::move(options)));
    }

    json sentBody() const
    {
        // ASSERT_FALSE returns void, so it cannot be used in a function with a result. Call this
        // only after a request has been sent; it reads the latest one.
        EXPECT_FALSE(server.requests().empty());
        return json::parse(server.requests().back().body.toStdString());
    }

    // The provider adds /chat/completions to the base URL given in make(). Calling this again
    // changes the reply for later requests.
    void answer(HttpResponse response) { server.route("/compatible-mode/v1/chat/completions", std::move(response)); }

    LoopbackHttpServer server;
    async::ManualClock clock;
    std::vector<std::string> logs;
};

TEST_F(ChatCompletionASRProviderTest, SendsTheRecordingAsADataURLAndTakesTheTextAsItIs)
{
    answer(HttpResponse::json(200, reply(" 你好，世界 ")));
    auto provider = make();
    // The explicit length of 16 is the count the log line below must show.
    const QByteArray audio("RIFF0000WAVEfmt ", 16);
    const auto result = transcribe(*provider, audio);
    ASSERT_TRUE(result) << result.error().describe();
    EXPECT_EQ(result->text, " 你好，世界 ");
    // The reply holds nothing but text and the options are defaults, so language, segments and
    // applied processing stay empty.
    EXPECT_FALSE(result->language);
    EXPECT_TRUE(result->segments.empty());
    EXPECT_EQ(result->appliedProcessing, AppliedProcessing{});

    const auto &request = server.requests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.header("authorization"), "Bearer sk-asr");
    EXPECT_EQ(request.header("content-type"), "application/json");
    // Comparing the whole body also catches additions: there must be no system message without
    // hotwords and no "language" entry without a language. The order of keys does not matter to
    // json equality.
    EXPECT_EQ(sentBody(), (json{{"model", "asr-model"},
                                {"stream", false},
                                {"messages", json::array({{{"role", "user"},
                                                           {"content", json::array({{{"type", "input_audio"},
                                                                                     {"input_audio",
                                                                                      {{"data", "data:audio/wav;base64," +
                                                                                                    audio.toBase64().toStdString()}}}}})}}})},
                                {"asr_options", {{"enable_itn", false}}}}));
    EXPECT_EQ(logs.front(), "[ChatCompletionASR] Sending 16 bytes to chat completion ASR (model=asr-model)");
}

TEST_F(ChatCompletionASRProviderTest, DataURLTypeFollowsTheEncoding)
{
    const QByteArray audio("abc");
    // Some types differ from the encoding's name: m4a becomes audio/mp4 and mp3 becomes
    // audio/mpeg. Three bytes encode to four base64 characters, so "YWJj" has no padding.
    EXPECT_EQ(ChatCompletionASRProvider::dataURL(audio, {16000, 1, AudioEncoding::m4a}), "data:audio/mp4;base64,YWJj");
    EXPECT_EQ(ChatCompletionASRProvider::dataURL(audio, AudioFormat::liveCapture()), "data:audio/wav;base64,YWJj");
    EXPECT_EQ(ChatCompletionASRProvider::dataURL(audio, {16000, 1, AudioEncoding::mp3}), "data:audio/mpeg;base64,YWJj");
    EXPECT_EQ(ChatCompletionASRProvider::dataURL(audio, {16000, 1, AudioEncoding::caf}), "data:audio/x-caf;base64,YWJj");
    EXPECT_EQ(ChatCompletionASRProvider::dataURL(audio, {16000, 1, AudioEncoding::opus}), "data:audio/opus;base64,YWJj");
    EXPECT_EQ(ChatCompletionASRProvider::dataURL(audio, {16000, 1, AudioEncoding::flac}), "data:audio/flac;base64,YWJj");

    // The checks above call the static helper directly; this one shows that the format passed to a
    // transcription reaches the request.
    answer(HttpResponse::json(200, reply("ok")));
    auto provider = make();
    ASSERT_TRUE(transcribe(*provider, audio, {}, {16000, 1, AudioEncoding::m4a}));
    EXPECT_EQ(sentBody()["messages"][0]["content"][0]["input_audio"]["data"], "data:audio/mp4;base64,YWJj");
}

TEST_F(ChatCompletionASRProviderTest, HotwordsBecomeASystemMessageFirst)
{
    answer(HttpResponse::json(200, reply("ok")));
    auto provider = make();
    TranscriptionOptions options;
    options.hotwords = {"Quillo", " Kubernetes "};
    ASSERT_TRUE(transcribe(*provider, "pcm", options));
    // Copied, because the body returned by sentBody() is a temporary that ends with this
    // statement.
    const json messages = sentBody()["messages"];
    ASSERT_EQ(messages.size(), 2u);
    // The expected text comes from the same builder and the same untrimmed list, so rewording the
    // prompt does not break this check. The next one pins the opening sentence, which is 39
    // characters long.
    EXPECT_EQ(messages[0], (json{{"role", "system"},
                                 {"content", domain::HotwordPromptBuilder::buildContext(options.hotwords, 8192).context}}));
    EXPECT_EQ(messages[0]["content"].get<std::string>().substr(0, 39), "You are a speech recognition assistant.");
    EXPECT_EQ(messages[1]["role"], "user");
}

TEST_F(ChatCompletionASRProviderTest, LanguageAndITNOptions)
{
    answer(HttpResponse::json(200, reply("ok")));
    auto provider = make();
    // `sent` is the code expected in the request; nullopt means the entry must be absent, not
    // blank.
    struct Case {
        std::optional<std::string> language;
        std::optional<std::string> sent;
    };
    // Known names and codes match in either case and go out as codes, so "english" becomes "en"
    // and "ZH" becomes "zh". "AUTO", blank and unset send no language. Values that are not
    // recognised pass through untouched: " De " keeps its spaces and its capital.
    for (const Case &c : {Case{"Chinese", "zh"}, Case{"ZH", "zh"}, Case{"english", "en"}, Case{"Japanese", "ja"},
                          Case{"ko", "ko"}, Case{"AUTO", std::nullopt}, Case{"", std::nullopt},
                          Case{std::nullopt, std::nullopt}, Case{"fr-FR", "fr-FR"}, Case{" De ", " De "}}) {
        TranscriptionOptions options;
        options.language = c.language;
        ASSERT_TRUE(transcribe(*provider, "pcm", options));
        const json asr = sentBody()["asr_options"];
        // value() falls back to a default when the entry is missing, so a wrong result shows up as
        // a failed comparison and not an exception. The streamed language names the failing case.
        if (c.sent)
            EXPECT_EQ(asr.value("language", ""), *c.sent) << c.language.value_or("(none)");
        else
            EXPECT_FALSE(asr.contains("language")) << c.language.value_or("(none)");
    }

    TranscriptionOptions itn;
    itn.requestedProcessing = AppliedProcessing::itn;
    // The reply says nothing about processing, so the applied value reported here follows from
    // what was requested.
    const auto result = transcribe(*provider, "pcm", itn);
    ASSERT_TRUE(result);
    EXPECT_EQ(sentBody()["asr_options"]["enable_itn"], true);
    EXPECT_EQ(result->appliedProcessing, AppliedProcessing::itn);
}

TEST_F(ChatCompletionASRProviderTest, ModelComesFromTheOptionsThenTheConfigThenTheFallback)
{
    answer(HttpResponse::json(200, reply("ok")));
    auto configured = make();
    TranscriptionOptions options;
    // The configured provider already has "asr-model", so this shows the option winning over it.
    options.modelId = "chosen";
    ASSERT_TRUE(transcribe(*configured, "pcm", options));
    EXPECT_EQ(sentBody()["model"], "chosen");
    // With a model in neither the options nor the config, the built-in fallback is sent.
    auto bare = make("sk", 60, std::nullopt);
    ASSERT_TRUE(transcribe(*bare, "pcm"));
    EXPECT_EQ(sentBody()["model"], "qwen3-asr-flash");
}

TEST_F(ChatCompletionASRProviderTest, EmptyAudioFailsWithoutARequest)
{
    // No reply is scripted, and the empty request list shows that the check comes before any
    // network use.
    auto provider = make();
    const auto result = transcribe(*provider, QByteArray());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().describe(), "Transcription failed: No audio data received");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(ChatCompletionASRProviderTest, ServerErrorsCarryTheWholeBody)
{
    // The detail must be this raw JSON; the message inside it is not picked out.
    const QByteArray body(R"({"error":{"message":"Invalid API key","code":"invalid_api_key"}})");
    answer(HttpResponse::json(401, body));
    auto provider = make();
    auto result = transcribe(*provider, "pcm");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), InferenceError::Kind::serverError);
    EXPECT_EQ(result.error().statusCode(), 401);
    EXPECT_EQ(result.error().detail(), body.toStdString());
    EXPECT_EQ(logs.back(), "[ChatCompletionASR] Chat completion ASR error (401): " + body.toStdString());

    // The body would parse as a good reply, yet the call fails: a status in the 2xx range is not
    // enough.
    answer(HttpResponse::json(201, reply("created is not success")));
    result = transcribe(*provider, "pcm");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().statusCode(), 201);

    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 cannot continue it, so the body is not valid
    // text and a fixed message takes its place.
    answer(HttpResponse::text(502, QByteArray("\xc3\x28", 2)));
    result = transcribe(*provider, "pcm");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().detail(), "Unknown error");
}

TEST_F(ChatCompletionASRProviderTest, RepliesWithoutContentFail)
{
    auto provider = make();
    // An empty list, null content and absent content have an acceptable shape with nothing in it,
    // and all three give the same message.
    for (const QByteArray &body : {QByteArray(R"({"choices":[]})"), reply(nullptr),
                                   QByteArray(R"({"choices":[{"message":{}}]})")}) {
        answer(HttpResponse::json(200, body));
        const auto result = transcribe(*provider, "pcm");
        ASSERT_FALSE(result) << body.toStdString();
        EXPECT_EQ(result.error().describe(), "Transcription failed: No content in chat completion response");
    }
    // Here the shape itself is wrong: a choice without a message, no choices, no JSON at all, a
    // number as content. The kind stays transcriptionFailed, but the detail must differ from the
    // one above.
    for (const QByteArray &body : {QByteArray(R"({"choices":[{}]})"), QByteArray(R"({"data":1})"),
                                   QByteArray("not json"), reply(5)}) {
        answer(HttpResponse::json(200, body));
        const auto result = transcribe(*provider, "pcm");
        ASSERT_FALSE(result) << body.toStdString();
        EXPECT_EQ(result.error().kind(), InferenceError::Kind::transcriptionFailed);
        EXPECT_NE(result.error().detail(), "No content in chat completion response");
    }
    // An empty string still counts as content, so silence gives a successful, empty result.
    answer(HttpResponse::json(200, reply("")));
    const auto empty = transcribe(*provider, "pcm");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->text, "");
}

TEST_F(ChatCompletionASRProviderTest, AnEmptyKeyIsUnavailableButStillSends)
{
    auto provider = make("");
    // The empty key makes isAvailable() false, but a transcription does not consult that and sends
    // its request anyway.
    EXPECT_FALSE(async::runToCompletion(provider->isAvailable()));
    EXPECT_TRUE(async::runToCompletion(make()->isAvailable()));
    answer(HttpResponse::json(200, reply("ok")));
    ASSERT_TRUE(transcribe(*provider, "pcm"));
    EXPECT_EQ(server.requests().back().header("authorization"), "Bearer");
}

TEST_F(ChatCompletionASRProviderTest, AStalledServerTimesOutOnTheOverallLimit)
{
    HttpResponse stalled = HttpResponse::json(200, reply("never"));
    // The server accepts the request but sends back not a single byte.
    stalled.stallAfterBytes = 0;
    answer(stalled);
    auto provider = make("sk", 5);
    // Started directly so that the clock can be moved while the reply is outstanding.
    auto task = provider->transcribeData("pcm", AudioFormat::standard(), {});
    // Time may move only once the request has arrived; otherwise the test would not show a stalled
    // server. The 10s step then passes the 5s limit.
    ASSERT_TRUE(server.waitForRequests(1));
    clock.advance(10s);
    const auto result = async::runToCompletion(std::move(task));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), InferenceError::Kind::timeout);
}

TEST_F(ChatCompletionASRProviderTest, SessionPolicyRoundsTheTimeout)
{
    session::SessionPolicyContext context;
    context.defaultPushToTalkWatchdogMs = 90000;
    context.defaultComposeWatchdogMs = 120000;
    const auto policy = make()->sessionPolicy(context);
    // Both watchdogs take the context's defaults unchanged, while the three finalization limits
    // come from the provider's own 60 s timeout.
    EXPECT_EQ(policy.capture.pushToTalkWatchdog, app::CaptureWatchdogPolicy::bounded(90000));
    EXPECT_EQ(policy.capture.composeWatchdog, app::CaptureWatchdogPolicy::bounded(120000));
    EXPECT_EQ(policy.finalization, (session::SessionFinalizationPolicy{60s, 60s, 60s}));
    EXPECT_EQ(policy.realtimeHealth, session::RealtimeSessionHealthPolicy(3s, 1));

    // Without a default the compose watchdog is unlimited, not bounded at zero.
    context.defaultComposeWatchdogMs.reset();
    EXPECT_EQ(make()->sessionPolicy(context).capture.composeWatchdog, app::CaptureWatchdogPolicy::unlimited());

    const auto seconds = [&](double timeout) { return make("k", timeout)->sessionPolicy(context).finalization.composeTimeout; };
    // Rounded to whole seconds, then held to at least one: 0.4 rounds to 0 and is raised to 1s,
    // and 2.5 rounds up to 3s. Negative and NaN timeouts also end at 1s.
    EXPECT_EQ(seconds(0.4), 1s);
    EXPECT_EQ(seconds(2.5), 3s);
    EXPECT_EQ(seconds(-7), 1s);
    EXPECT_EQ(seconds(std::nan("")), 1s);
    // Infinity has no integer value, and a plain conversion would be undefined. The check asks
    // only for more than a day, leaving the exact cap open.
    EXPECT_GT(seconds(std::numeric_limits<double>::infinity()), 24h);
}

} // namespace
} // namespace quillo::inference::transcribe::realtime
