// The history line format: word counts, an entry to its line and back, and
// what a reader makes of damaged or foreign lines.
#include "quillo/history/HistoryRecord.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

using namespace quillo;
using namespace quillo::history;
using quillo::core::TranscriptionPipelineContext;

namespace {

struct WordCase {
    const char *name;
    const char *text;
    std::int64_t words;
};

// GoogleTest finds this by the argument's type, so it must stay in the same namespace as WordCase.
// Without it a case would be printed as raw bytes.
void PrintTo(const WordCase &c, std::ostream *out)
{
    *out << c.name;
}

class CountWordsTest : public ::testing::TestWithParam<WordCase> {};

TEST_P(CountWordsTest, Counts)
{
    EXPECT_EQ(RecentHistoryItem::countWords(GetParam().text), GetParam().words);
}

// Any run of Unicode white space is one separator, and nothing else splits words, so Chinese
// without spaces counts as 1. A combining accent belongs to the letter before it and does not end
// the word.
INSTANTIATE_TEST_SUITE_P(
    Texts, CountWordsTest,
    ::testing::Values(WordCase{"empty", "", 0}, WordCase{"spaces_only", "   ", 0},
                      WordCase{"three_spaces_between_two_words", "hello   world", 2},
                      WordCase{"surrounding_blanks", "  one two\t", 2},
                      WordCase{"crlf_between_words", "one\r\ntwo", 2},
                      WordCase{"chinese_without_spaces_is_one_word", "今天天气很好", 1},
                      WordCase{"ideographic_space_separates", "你好\u3000世界", 2},
                      WordCase{"no_break_space_separates", "a\u00A0b", 2},
                      WordCase{"line_separator_separates", "a\u2028b", 2},
                      WordCase{"combining_mark_stays_in_word", "cafe\u0301 au lait", 3}),
    [](const auto &row) { return std::string(row.param.name); });

// The milliseconds are added even when the seconds are negative, so a time before the epoch is
// written from the lower whole second upwards.
Timestamp at(std::int64_t seconds, std::int64_t millis = 0)
{
    return Timestamp(std::chrono::seconds(seconds) + std::chrono::milliseconds(millis));
}

// Fills the nested parts but leaves one optional stage text empty and appliedProcessing at its
// default, so that the round trip also covers an absent member and an empty list. The UUID is in
// lower case on purpose: the line is expected to hold it in upper case.
TranscriptionPipelineContext fullContext()
{
    TranscriptionPipelineContext context;
    context.source = TranscriptionPipelineContext::Source::compose;
    context.rawASRText = "raw";
    context.asrLanguage = "zh";
    context.requestedProcessing = AppliedProcessing::itn;
    context.postProcessing = core::PostProcessingStageContext{"in", std::nullopt, "spaced", "replaced", "out"};
    context.composeRewrite =
        core::ComposeRewriteContext{*Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e"), "Tidy", "a", "b", true};
    context.finalText = "final";
    return context;
}

// Encodes an item and checks that its only line feed is the last byte, since a raw one inside the
// text would split the record in two for a reader. The checks are EXPECT because ASSERT cannot be
// used in a function that returns a value.
nlohmann::json lineJson(const RecentHistoryItem &item)
{
    const std::string line = encodeLine(item);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one physical line";
    return nlohmann::json::parse(line);
}

TEST(HistoryRecordTest, WritesVersionWholeSecondsAndNoCtxWithoutContext)
{
    const RecentHistoryItem item{Uuid::random(), "hi there", at(1700000000, 750), 2, std::nullopt};
    const auto json = lineJson(item);
    // The 750 ms are dropped and the id is not written at all, which is why a reader has to make a
    // new one.
    EXPECT_EQ(json, nlohmann::json::parse(R"({"v":2,"t":"hi there","ts":1700000000,"wc":2})"));
}

// Cutting towards zero would give -12 for -12.9 s; rounding down gives -13.
TEST(HistoryRecordTest, TimestampBeforeTheEpochRoundsDown)
{
    const RecentHistoryItem item{Uuid::random(), "x", at(-13, 100), 1, std::nullopt}; // -12.9 s
    EXPECT_EQ(lineJson(item)["ts"], -13);
}

TEST(HistoryRecordTest, ContextRoundTripsWithAFreshIdAndWholeSeconds)
{
    const RecentHistoryItem item{Uuid::random(), "line one\nline two", at(1700000000, 750), 4, fullContext()};
    const std::string line = encodeLine(item);
    const auto json = nlohmann::json::parse(line);
    // Processing sets are written as arrays of names, with an empty set as an empty array, whereas
    // an absent optional text leaves its member out.
    EXPECT_EQ(json["ctx"]["requestedProcessing"], nlohmann::json::array({"itn"}));
    EXPECT_EQ(json["ctx"]["appliedProcessing"], nlohmann::json::array());
    EXPECT_FALSE(json["ctx"]["postProcessing"].contains("itnOutputText"));
    EXPECT_EQ(json["ctx"]["composeRewrite"]["modeID"], "0F8FAD5B-D9CB-469F-A165-70867728950E");

    // decodeLine takes a line without its line feed, so the last byte is cut off first.
    const auto text = decodeLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(text);
    const auto read = decodeItem(*text);
    ASSERT_TRUE(read);
    EXPECT_NE(read->id, item.id);
    EXPECT_EQ(read->text, item.text);
    // The item went in with 750 ms, but whole seconds are all that comes back.
    EXPECT_EQ(read->timestamp, at(1700000000));
    EXPECT_EQ(read->wordCount, 4);
    EXPECT_EQ(read->pipelineContext, item.pipelineContext);
}

// \xC3 opens a two-byte sequence that the following space breaks off. The encoder must still write
// valid UTF-8, because decodeLine refuses a line with invalid bytes and the entry would be lost on
// the next load.
TEST(HistoryRecordTest, InvalidUtf8TextStillWritesOneReadableLine)
{
    const RecentHistoryItem item{Uuid::random(), "bad \xC3 byte", at(1), 2, std::nullopt};
    const std::string line = encodeLine(item);
    const auto text = decodeLine(line.substr(0, line.size() - 1));
    ASSERT_TRUE(text);
    EXPECT_TRUE(decodeItem(*text));
}

struct LineCase {
    const char *name;
    std::string bytes;
    bool isText; // decodeLine yields text
};

void PrintTo(const LineCase &c, std::ostream *out)
{
    *out << c.name;
}

// decodeLine judges only whether a piece is valid UTF-8 and not blank. "{}" therefore passes,
// although decodeItem would refuse it for its missing members.
class DecodeLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(DecodeLineTest, LineTextRule)
{
    EXPECT_EQ(decodeLine(GetParam().bytes).has_value(), GetParam().isText);
}

// \xC0\xAF is a two-byte spelling of a slash, which UTF-8 forbids because a shorter one exists. An
// ideographic space alone counts as blank.
INSTANTIATE_TEST_SUITE_P(Pieces, DecodeLineTest,
                         ::testing::Values(LineCase{"empty", "", false}, LineCase{"blank", " \t \r", false},
                                           LineCase{"invalid_utf8", "{\"t\":\"\xFF\"}", false},
                                           LineCase{"overlong_utf8", "\xC0\xAF", false},
                                           LineCase{"ideographic_space_only", "\u3000", false},
                                           LineCase{"text", "{}", true}),
                         [](const auto &row) { return std::string(row.param.name); });

// Blanks go at both ends: the two leading spaces are trimmed along with the carriage return.
TEST(HistoryRecordTest, CarriageReturnBeforeTheLineFeedIsTrimmed)
{
    EXPECT_EQ(decodeLine("  {\"a\":1}\r"), "{\"a\":1}");
}

// A bare member without outer braces, to be joined after a comma to the members given to record().
constexpr const char *kCtx =
    R"("ctx":{"source":"pushToTalk","rawASRText":"r","requestedProcessing":[],"appliedProcessing":["itn"],"finalText":"f"})";

// Unreadable cases leave the last two fields at their defaults, as the test returns before it
// looks at them.
struct ItemCase {
    const char *name;
    std::string line;
    bool readable;
    bool hasContext = false;
    std::int64_t wordCount = 0; // checked when readable
};

void PrintTo(const ItemCase &c, std::ostream *out)
{
    *out << c.name;
}

class DecodeItemTest : public ::testing::TestWithParam<ItemCase> {};

TEST_P(DecodeItemTest, Reads)
{
    const auto &c = GetParam();
    const auto item = decodeItem(c.line);
    // Stops here on a mismatch, so the code below only has to leave early for lines that were
    // rightly refused.
    ASSERT_EQ(item.has_value(), c.readable) << c.line;
    if (!item)
        return;
    EXPECT_EQ(item->pipelineContext.has_value(), c.hasContext);
    EXPECT_EQ(item->wordCount, c.wordCount);
}

std::string record(const std::string &members)
{
    return "{" + members + "}";
}

// A line gives an item, an item without context, or nothing. "wc" must be a whole number, but 0 or
// less is replaced by a fresh count: "one two three" with 0 gives 3. A null "v" or "ctx" counts as
// absent. Numbers may be spelled 1.7e9 or 1E0 as long as they are whole and fit in int64, so
// 9223372036854775807 is read and one more is not. Inside the context only an unknown source is
// forgiven, by dropping the context; a missing or mistyped member there makes the whole line
// unreadable.
INSTANTIATE_TEST_SUITE_P(
    Lines, DecodeItemTest,
    ::testing::Values(
        ItemCase{"minimal", record(R"("t":"a b","ts":5,"wc":2)"), true, false, 2},
        ItemCase{"members_in_any_order_unknown_ignored", record(R"("extra":[1],"wc":2,"ts":5,"t":"a b","v":2)"), true,
                 false, 2},
        ItemCase{"version_1_is_read", record(R"("v":1,"t":"a","ts":5,"wc":1)"), true, false, 1},
        ItemCase{"version_99_is_read", record(R"("v":99,"t":"a","ts":5,"wc":1)"), true, false, 1},
        ItemCase{"version_as_string_is_unreadable", record(R"("v":"2","t":"a","ts":5,"wc":1)"), false},
        ItemCase{"version_null_counts_as_absent", record(R"("v":null,"t":"a","ts":5,"wc":1)"), true, false, 1},
        ItemCase{"missing_wc_is_unreadable", record(R"("t":"a","ts":5)"), false},
        ItemCase{"wc_zero_is_recounted", record(R"("t":"one two three","ts":5,"wc":0)"), true, false, 3},
        ItemCase{"wc_negative_is_recounted", record(R"("t":"one two","ts":5,"wc":-4)"), true, false, 2},
        ItemCase{"wc_as_string_is_unreadable", record(R"("t":"a","ts":5,"wc":"1")"), false},
        ItemCase{"text_as_number_is_unreadable", record(R"("t":7,"ts":5,"wc":1)"), false},
        ItemCase{"missing_text_is_unreadable", record(R"("ts":5,"wc":1)"), false},
        ItemCase{"ts_fraction_is_unreadable", record(R"("t":"a","ts":5.5,"wc":1)"), false},
        ItemCase{"whole_numbers_in_other_spellings_are_read", record(R"("v":2.0,"t":"a","ts":1.7e9,"wc":1E0)"), true,
                 false, 1},
        ItemCase{"ts_2_pow_63_as_float_is_unreadable", record(R"("t":"a","ts":9.223372036854775808e18,"wc":1)"), false},
        ItemCase{"ts_past_int64_is_unreadable", record(R"("t":"a","ts":9223372036854775808,"wc":1)"), false},
        ItemCase{"ts_int64_max_is_read", record(R"("t":"a","ts":9223372036854775807,"wc":1)"), true, false, 1},
        ItemCase{"ts_as_string_is_unreadable", record(R"("t":"a","ts":"5","wc":1)"), false},
        ItemCase{"array_is_no_record", R"([{"t":"a","ts":5,"wc":1}])", false},
        ItemCase{"broken_json", R"({"t":"a","ts":5,"wc":1)", false},
        ItemCase{"two_records_on_one_line", record(R"("t":"a","ts":5,"wc":1)") + record(R"("t":"b","ts":6,"wc":1)"),
                 false},
        ItemCase{"with_context", record(std::string(R"("t":"a","ts":5,"wc":1,)") + kCtx), true, true, 1},
        ItemCase{"ctx_null_means_no_context", record(R"("t":"a","ts":5,"wc":1,"ctx":null)"), true, false, 1},
        ItemCase{"ctx_not_an_object_is_unreadable", record(R"("t":"a","ts":5,"wc":1,"ctx":"x")"), false},
        ItemCase{"ctx_without_final_text_is_unreadable",
                 record(R"("t":"a","ts":5,"wc":1,"ctx":{"source":"pushToTalk","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[]})"),
                 false},
        ItemCase{"ctx_with_unknown_source_drops_context_only",
                 record(R"("t":"a","ts":5,"wc":1,"ctx":{"source":"dictation","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[],"finalText":"f"})"),
                 true, false, 1},
        ItemCase{"ctx_stage_with_wrong_type_is_unreadable",
                 record(R"("t":"a","ts":5,"wc":1,"ctx":{"source":"pushToTalk","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[],"finalText":"f","postProcessing":{"inputText":1,"spacerOutputText":"","replacementOutputText":"","finalOutputText":""}})"),
                 false},
        ItemCase{"ctx_mode_id_not_a_uuid_is_unreadable",
                 record(R"("t":"a","ts":5,"wc":1,"ctx":{"source":"compose","rawASRText":"r","requestedProcessing":[],"appliedProcessing":[],"finalText":"f","composeRewrite":{"modeID":"nope","modeName":"m","rewriteInputText":"i","rewriteOutputText":"o","timeoutFallbackUsed":false}})"),
                 false}),
    [](const auto &row) { return std::string(row.param.name); });

// Reading does not trim. The store trims when it appends, so a stored blank is taken as part of
// the text.
TEST(HistoryRecordTest, TextIsKeptExactlyAsStored)
{
    const auto item = decodeItem(R"({"t":"  spaced  ","ts":0,"wc":1})");
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text, "  spaced  ");
}

// Seconds this large overflow when converted to a finer clock unit, so the reader must limit them
// first; a wrapped value could land on the wrong side of the epoch. The bounds lie about 126 years
// either side of 1970, which avoids naming the clock's exact ends.
TEST(HistoryRecordTest, TimestampsBeyondTheClockAreHeldAtItsEnds)
{
    const auto late = decodeItem(R"({"t":"a","ts":9223372036854775807,"wc":1})");
    const auto early = decodeItem(R"({"t":"a","ts":-9223372036854775808,"wc":1})");
    ASSERT_TRUE(late && early);
    EXPECT_GT(late->timestamp, at(4'000'000'000));
    EXPECT_LT(early->timestamp, at(-4'000'000'000));
}

} // namespace
