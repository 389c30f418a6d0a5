// The two JSON dialects on their own: addresses, fixed messages byte for
// byte, session configurations and how events read.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "quillo/inference/transcribe/realtime/DashScopeRealtimeAdapter.h"
#include "quillo/inference/transcribe/realtime/OpenAIRealtimeAdapter.h"

using namespace quillo;
using namespace quillo::inference::transcribe::realtime;
using quillo::inference::transcribe::session::RealtimeSessionAdapter;

namespace {

// Shared by all cases, which works because they are const: one case can't leave state behind for
// the next.
const OpenAIRealtimeAdapter openai;
const DashScopeRealtimeAdapter dashscope;

// Any name other than "openai" selects DashScope, so a misspelt dialect in a table row runs
// against the wrong adapter instead of failing by itself.
const RealtimeSessionAdapter &dialect(const std::string &name)
{
    if (name == "openai")
        return openai;
    return dashscope;
}

// The name becomes part of the test's name, so within a table it must be unique and made of
// letters, digits and underscores, as GoogleTest requires.
struct UrlCase {
    const char *name;
    const char *dialect;
    const char *base;
    std::optional<std::string> model;
    std::optional<std::string> url; // none: no address
};

class DialectUrlTest : public ::testing::TestWithParam<UrlCase> {};

TEST_P(DialectUrlTest, address)
{
    const auto &c = GetParam();
    const auto url = dialect(c.dialect).webSocketURL(QUrl(QString::fromUtf8(c.base)), c.model);
    // The expected absence is handled first and returns, because the comparison further down
    // dereferences both optionals. The streamed url->toString() is evaluated only when the
    // expectation fails, which is when there is a value to print.
    if (!c.url) {
        EXPECT_FALSE(url) << url->toString().toStdString();
        return;
    }
    // Must be an ASSERT: with EXPECT the test would go on and dereference an empty address.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->toString(QUrl::FullyEncoded).toStdString(), *c.url);
}

// The rows pin down how the dialects treat the base. OpenAI drops its query and leaves the model
// out of the address, and "/proxy/" becomes "/proxy/v1/realtime" with no doubled slash. DashScope
// replaces the query when there is a model, so "?old=1" is lost; without one, "?region=cn"
// survives. A model of only whitespace adds no query item.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialectUrlTest,
    ::testing::Values(
        UrlCase{"openai_base_without_path", "openai", "wss://api.example.com", "gpt-4o-transcribe",
                "wss://api.example.com/v1/realtime?intent=transcription"},
        UrlCase{"openai_base_query_is_replaced", "openai", "wss://api.example.com/proxy/?key=1&x=2", std::nullopt,
                "wss://api.example.com/proxy/v1/realtime?intent=transcription"},
        UrlCase{"openai_slash_inserted_after_path", "openai", "ws://127.0.0.1:8080/base", std::nullopt,
                "ws://127.0.0.1:8080/base/v1/realtime?intent=transcription"},
        UrlCase{"openai_base_without_host_gives_none", "openai", "not a url", std::nullopt, std::nullopt},
        UrlCase{"dashscope_model_is_the_one_query_item", "dashscope", "wss://dashscope.example.com?old=1",
                "qwen3-asr-flash-realtime",
                "wss://dashscope.example.com/api-ws/v1/realtime?model=qwen3-asr-flash-realtime"},
        UrlCase{"dashscope_blank_model_adds_no_query", "dashscope", "wss://dashscope.example.com", " \n",
                "wss://dashscope.example.com/api-ws/v1/realtime"},
        UrlCase{"dashscope_no_model_keeps_the_base_query", "dashscope", "wss://dashscope.example.com/x?region=cn",
                std::nullopt, "wss://dashscope.example.com/x/api-ws/v1/realtime?region=cn"}),
    [](const auto &row) { return std::string(row.param.name); });

// Text that isn't valid JSON, or isn't an object, comes back as an empty object, so a malformed
// message differs from every expected configuration in the table.
QJsonObject parsed(const std::string &json)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
}

TEST(Dialects, fixedMessagesAndHeaders)
{
    EXPECT_EQ(openai.beginMessages(), std::vector<std::string>{R"({"type":"input_audio_buffer.clear"})"});
    EXPECT_EQ(openai.endOfAudioMessages(), std::vector<std::string>{R"({"type":"input_audio_buffer.commit"})"});
    EXPECT_TRUE(openai.additionalHeaders().empty());
    EXPECT_FALSE(openai.allowsCompletionFallbackFromStreaming());

    EXPECT_TRUE(dashscope.beginMessages().empty());
    // The order matters to this comparison: the commit comes before the finish. The extra
    // parentheses keep the macro from splitting the braced list at its comma.
    EXPECT_EQ(dashscope.endOfAudioMessages(),
              (std::vector<std::string>{R"({"type":"input_audio_buffer.commit"})", R"({"type":"session.finish"})"}));
    EXPECT_EQ(dashscope.additionalHeaders(), (std::map<std::string, std::string>{{"OpenAI-Beta", "realtime=v1"}}));
    EXPECT_TRUE(dashscope.allowsCompletionFallbackFromStreaming());
}

// The three optionals separate "not given" from "given but empty", which the OpenAI dialect treats
// differently for the model.
struct ConfigCase {
    const char *name;
    const char *dialect;
    std::optional<std::string> model;
    std::optional<std::string> language;
    std::optional<std::string> context;
    const char *expected; // the JSON, compared as objects
};

class DialectConfigTest : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(DialectConfigTest, sessionConfiguration)
{
    const auto &c = GetParam();
    // Every case asks for itn, yet no expected object has a field for it, so the table also checks
    // that neither dialect puts that request into its configuration.
    const auto message = dialect(c.dialect).sessionConfigMessage(AudioFormat::liveCapture(), c.model, c.language,
                                                                 c.context, AppliedProcessing{AppliedProcessing::itn});
    ASSERT_TRUE(message);
    // Comparing parsed objects ignores key order and whitespace, which lets the expected literals
    // be wrapped over several lines. The raw message is printed on failure.
    EXPECT_EQ(parsed(*message), parsed(c.expected)) << *message;
    // The message must be a single line. The "Terms\n" row gives this check its weight: the line
    // break in the context has to leave as an escape, not as a raw character.
    EXPECT_EQ(message->find('\n'), std::string::npos);
}

// For OpenAI a missing model becomes "whisper-1" while an empty one stays empty. The blank
// language "  " is left out, but " en" is sent with its space, and the prompt is present even when
// empty. DashScope leaves the model "m" out of this message, since it travels in the address, and
// sends an empty transcription object when it has neither language nor context.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialectConfigTest,
    ::testing::Values(
        ConfigCase{"openai_defaults_to_whisper_and_empty_prompt", "openai", std::nullopt, std::nullopt, std::nullopt,
                   R"({"type":"transcription_session.update","session":{"input_audio_format":"pcm16",
                      "input_audio_transcription":{"model":"whisper-1","prompt":""},"turn_detection":null}})"},
        ConfigCase{"openai_empty_model_is_sent_as_is", "openai", "", "  ", std::nullopt,
                   R"({"type":"transcription_session.update","session":{"input_audio_format":"pcm16",
                      "input_audio_transcription":{"model":"","prompt":""},"turn_detection":null}})"},
        ConfigCase{"openai_language_keeps_its_space_and_context_is_the_prompt", "openai", "gpt-4o-transcribe", " en",
                   "Terms", R"({"type":"transcription_session.update","session":{"input_audio_format":"pcm16",
                      "input_audio_transcription":{"model":"gpt-4o-transcribe","prompt":"Terms","language":" en"},
                      "turn_detection":null}})"},
        ConfigCase{"dashscope_without_language_or_context_has_empty_transcription", "dashscope", "m", std::nullopt,
                   std::nullopt, R"({"type":"session.update","session":{"modalities":["text"],
                      "input_audio_format":"pcm","sample_rate":16000,"input_audio_transcription":{},
                      "turn_detection":null}})"},
        ConfigCase{"dashscope_language_and_corpus", "dashscope", std::nullopt, "zh", "Terms\n",
                   R"({"type":"session.update","session":{"modalities":["text"],"input_audio_format":"pcm",
                      "sample_rate":16000,"input_audio_transcription":{"language":"zh","corpus":{"text":"Terms\n"}},
                      "turn_detection":null}})"}),
    [](const auto &row) { return std::string(row.param.name); });

// Flattens a part to one string so that a table row can state it as a literal and a failure prints
// readably. "none" means no part at all, unlike "complete:|-", which is a result with empty text
// and no language.
std::string describe(const std::optional<TranscriptionPart> &part)
{
    if (!part)
        return "none";
    return std::visit(
        [](const auto &value) -> std::string {
            using V = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<V, TranscriptionPart::Partial>)
                return "partial:" + value.text;
            else if constexpr (std::is_same_v<V, TranscriptionPart::Streaming>)
                return "streaming:" + value.confirmed + "|" + value.provisional;
            else if constexpr (std::is_same_v<V, TranscriptionPart::Segment>)
                return "segment:" + value.text;
            else
                return "complete:" + value.text + "|" + value.language.value_or("-");
        },
        part->value());
}

// The part and the completion flag are separate columns because an event can have either without
// the other.
struct EventCase {
    const char *name;
    const char *dialect;
    const char *event;
    const char *part;
    bool completion;
};

class DialectEventTest : public ::testing::TestWithParam<EventCase> {};

TEST_P(DialectEventTest, reading)
{
    const auto &c = GetParam();
    const auto object = parsed(c.event);
    // The adapters take the type as a separate argument, so it is read from the same object here;
    // a row whose object and type disagree can't arise.
    const auto type = object.value(QStringLiteral("type")).toString();
    const auto &d = dialect(c.dialect);
    EXPECT_EQ(describe(d.parseMessage(object, type, {})), c.part);
    EXPECT_EQ(d.isCompletionSignal(object, type), c.completion);
}

// The dialects finish differently. For OpenAI the completed event signals the end even when it has
// no transcript, and session.finished means nothing. For DashScope completed gives a result
// without ending the session; session.finished ends it. Missing fields differ too: OpenAI yields
// no part, DashScope a part with empty text. OpenAI's completed result also ignores the language,
// so "en" in the event reads as "-".
INSTANTIATE_TEST_SUITE_P(
    Cases, DialectEventTest,
    ::testing::Values(
        EventCase{"openai_delta", "openai",
                  R"({"type":"conversation.item.input_audio_transcription.delta","delta":" Hel"})", "partial: Hel",
                  false},
        EventCase{"openai_delta_without_text_yields_nothing", "openai",
                  R"({"type":"conversation.item.input_audio_transcription.delta","delta":3})", "none", false},
        EventCase{"openai_completed_is_result_and_completion", "openai",
                  R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"Hello.","language":"en"})",
                  "complete:Hello.|-", true},
        EventCase{"openai_completed_without_transcript_yields_nothing_but_completes", "openai",
                  R"({"type":"conversation.item.input_audio_transcription.completed"})", "none", true},
        EventCase{"openai_session_finished_is_nothing", "openai", R"({"type":"session.finished"})", "none", false},
        EventCase{"dashscope_text_and_stash", "dashscope",
                  R"({"type":"conversation.item.input_audio_transcription.text","text":"你好","stash":"世界"})",
                  "streaming:你好|世界", false},
        EventCase{"dashscope_text_without_fields_is_empty_streaming", "dashscope",
                  R"({"type":"conversation.item.input_audio_transcription.text"})", "streaming:|", false},
        EventCase{"dashscope_completed_with_language", "dashscope",
                  R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"好","language":"zh"})",
                  "complete:好|zh", false},
        EventCase{"dashscope_completed_without_transcript_is_empty_result", "dashscope",
                  R"({"type":"conversation.item.input_audio_transcription.completed"})", "complete:|-", false},
        EventCase{"dashscope_session_finished_completes", "dashscope", R"({"type":"session.finished"})", "none", true}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
