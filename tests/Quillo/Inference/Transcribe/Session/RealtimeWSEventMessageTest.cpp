// The "ws.event" diagnostic line of a realtime socket: when there is one, what
// it counts, and what it says without a trace context.
#include <gtest/gtest.h>

#include "quillo/inference/transcribe/session/RealtimeDiagnosticsSupport.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;

namespace {

TranscriptionPart complete(std::string text)
{
    TranscriptionResult result;
    result.text = std::move(text);
    return TranscriptionPart::complete(std::move(result));
}

// The inputs of one call and the line expected from it. An empty line means that the event must
// give no line at all, which differs from a line with zero counts.
struct EventCase {
    const char *name;
    const char *rawType;
    std::optional<TranscriptionPart> part;
    bool completion;
    std::optional<std::string> line; // after the prefix
};

class WSEventMessageTest : public ::testing::TestWithParam<EventCase> {};

// Runs without a trace context, so the expected text starts right after "[DIAG] " and has no
// bracketed provider or session in front.
TEST_P(WSEventMessageTest, lineOrNone)
{
    const auto &c = GetParam();
    const auto line = RealtimeDiagnosticsSupport::makeWSEventMessage(c.rawType, c.part, c.completion, {});
    if (!c.line) {
        // The text after << is evaluated just when the check fails, that is when a line exists, so
        // the dereference there never meets an empty optional.
        EXPECT_FALSE(line) << *line;
        return;
    }
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "[DIAG] " + *c.line);
}

// A line appears when there is a part, when the event completes the session, or when the raw type
// contains "transcription" in lower case; "Transcription.done" meets none of these. ignored=1
// marks the row that has neither a part nor a completion. A streaming part fills the confirmed and
// provisional counts and leaves transcript_chars at 0, while a complete part does the reverse: "
// 你好 " gives 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, WSEventMessageTest,
    ::testing::Values(
        EventCase{"unrelated_event_without_part_gives_no_line", "session.created", std::nullopt, false, std::nullopt},
        EventCase{"transcription_type_without_part_is_ignored",
                  "conversation.item.input_audio_transcription.delta", std::nullopt, false,
                  "ws.event provider=unknown sid=nil generation=nil "
                  "raw_type=conversation.item.input_audio_transcription.delta parsed_part_kind=none confirmed_chars=0 "
                  "provisional_chars=0 transcript_chars=0 ignored=1"},
        EventCase{"type_match_is_case_sensitive", "Transcription.done", std::nullopt, false, std::nullopt},
        EventCase{"completion_without_part_is_not_ignored", "session.finished", std::nullopt, true,
                  "ws.event provider=unknown sid=nil generation=nil raw_type=session.finished parsed_part_kind=none "
                  "confirmed_chars=0 provisional_chars=0 transcript_chars=0 ignored=0"},
        EventCase{"streaming_part_counts_trimmed_texts", "conversation.item.input_audio_transcription.text",
                  TranscriptionPart::streaming("hello", " world "), false,
                  "ws.event provider=unknown sid=nil generation=nil "
                  "raw_type=conversation.item.input_audio_transcription.text parsed_part_kind=streaming "
                  "confirmed_chars=5 provisional_chars=5 transcript_chars=0 ignored=0"},
        EventCase{"part_of_an_untyped_event_still_gives_a_line", "result", complete(" 你好 "), false,
                  "ws.event provider=unknown sid=nil generation=nil raw_type=result parsed_part_kind=complete "
                  "confirmed_chars=0 provisional_chars=0 transcript_chars=2 ignored=0"}),
    [](const auto &row) { return std::string(row.param.name); });

// The first trace string is split into sid=42 and generation=7, the second becomes the provider.
// Both are also repeated in brackets in the prefix, provider first, although the constructor takes
// them in the other order.
TEST(WSEventMessage, boundTraceFillsPrefixProviderSessionAndGeneration)
{
    const core::InferenceTrace trace({"ptt:42 generation:7", "realtime-openai"});
    const auto line = RealtimeDiagnosticsSupport::makeWSEventMessage("session.finished", std::nullopt, true, trace);
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, "[DIAG] [realtime-openai] [ptt:42 generation:7] ws.event provider=realtime-openai sid=42 "
                     "generation=7 raw_type=session.finished parsed_part_kind=none confirmed_chars=0 "
                     "provisional_chars=0 transcript_chars=0 ignored=0");
}

} // namespace
