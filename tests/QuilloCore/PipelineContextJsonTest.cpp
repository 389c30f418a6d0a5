/*
 * Checks the JSON form of a pipeline context in both directions: toJson() writes it and
 * decodePipelineContext() returns either a context or a failure with an error kind and the key at
 * fault. Small builders make a sparse and a full context. The round trip tests send these through
 * text, while the read tests take the full object, change one detail and compare the outcome. The
 * last tests cover the context's own with-steps and the source names.
 */
#include "quillo/core/PipelineContextJson.h"

#include <gtest/gtest.h>

#include <string>

using namespace quillo;
using namespace quillo::core;
using nlohmann::json;
using Source = TranscriptionPipelineContext::Source;

namespace {

// Upper case on purpose: the written form is compared with this spelling, and a read test feeds
// the same ID in lower case.
const Uuid kModeID = *Uuid::parse("6BA7B810-9DAD-11D1-80B4-00C04FD430C8");

// The smallest context: both processing sets are empty, the language and both records are absent,
// and the raw and final texts are equal.
TranscriptionPipelineContext bare()
{
    return TranscriptionPipelineContext{Source::pushToTalk, "raw text", std::nullopt, {}, {}, std::nullopt, std::nullopt, "raw text"};
}

// Each text differs, so a field written under a neighbour's key would show. Passing nullopt gives
// stages without the ITN step.
PostProcessingStageContext stages(std::optional<std::string> itn = "二〇二六 → 2026")
{
    return PostProcessingStageContext{"in", std::move(itn), "spaced", "replaced", "final"};
}

ComposeRewriteContext rewrite()
{
    return ComposeRewriteContext{kModeID, "Translate (→ EN)", "rewrite in", "rewrite out", true};
}

// Sets each optional part and mixes in non-ASCII text, quotes and a line break, which JSON has to
// escape.
TranscriptionPipelineContext full()
{
    return TranscriptionPipelineContext{Source::compose,       "原文 raw",  std::string("zh"), AppliedProcessing::itn,
                                        AppliedProcessing::itn, stages(), rewrite(),          "final \"quoted\"\n"};
}

// Through text, as the history file holds it.
Result<TranscriptionPipelineContext, PipelineContextReadFailure> roundTrip(const TranscriptionPipelineContext &context)
{
    // An indent of -1 keeps the output on one line, and false leaves non-ASCII characters as
    // UTF-8. The replace handler is needed because dump() throws on invalid UTF-8 by default.
    const auto text = toJson(context).dump(-1, ' ', false, json::error_handler_t::replace);
    return decodePipelineContext(json::parse(text));
}

struct RoundTripCase {
    const char *name;
    TranscriptionPipelineContext context;
};

class PipelineContextRoundTripTest : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(PipelineContextRoundTripTest, ReadsBackEqual)
{
    const auto decoded = roundTrip(GetParam().context);
    // The streamed error() is evaluated only when the assertion fails, so it isn't called on a
    // result that holds a value. Stopping here also protects the dereference below.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().key;
    EXPECT_EQ(*decoded, GetParam().context);
}

// The rows vary which optional parts are present, because a part that is absent on writing must
// come back absent and not as an empty record.
INSTANTIATE_TEST_SUITE_P(
    Table, PipelineContextRoundTripTest,
    ::testing::Values(RoundTripCase{"bare_push_to_talk", bare()}, RoundTripCase{"everything_set", full()},
                      RoundTripCase{"stages_without_itn", bare().withPostProcessing(stages(std::nullopt), "final")},
                      RoundTripCase{"rewrite_without_stages", bare().withComposeRewrite(rewrite(), "out")},
                      RoundTripCase{"empty_texts", TranscriptionPipelineContext{Source::compose, "", std::string(""), {}, {},
                                                                                std::nullopt, std::nullopt, ""}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(PipelineContextJsonTest, WrittenFormHasExactlyTheFieldKeys)
{
    const auto written = toJson(full());
    EXPECT_EQ(written.at("source"), "compose");
    EXPECT_EQ(written.at("rawASRText"), "原文 raw");
    EXPECT_EQ(written.at("asrLanguage"), "zh");
    EXPECT_EQ(written.at("requestedProcessing"), json::array({"itn"}));
    EXPECT_EQ(written.at("finalText"), "final \"quoted\"\n");
    // Compares the whole nested object, so a missing, renamed or additional key fails as well as a
    // wrong value.
    EXPECT_EQ(written.at("postProcessing"), (json{{"inputText", "in"},
                                                   {"itnOutputText", "二〇二六 → 2026"},
                                                   {"spacerOutputText", "spaced"},
                                                   {"replacementOutputText", "replaced"},
                                                   {"finalOutputText", "final"}}));
    EXPECT_EQ(written.at("composeRewrite"), (json{{"modeID", "6BA7B810-9DAD-11D1-80B4-00C04FD430C8"},
                                                   {"modeName", "Translate (→ EN)"},
                                                   {"rewriteInputText", "rewrite in"},
                                                   {"rewriteOutputText", "rewrite out"},
                                                   {"timeoutFallbackUsed", true}}));
    // Eight is the count with each optional part set: the seven keys read above and
    // appliedProcessing. A new top-level key has to be added here too.
    EXPECT_EQ(written.size(), 8u);
}

// An empty set is written as an empty array and not left out, since the reader treats a missing
// processing key as unreadable.
TEST(PipelineContextJsonTest, ProcessingSetsAreWrittenAsArrays)
{
    auto context = bare();
    context.requestedProcessing = AppliedProcessing::itn;
    const auto written = toJson(context);
    EXPECT_EQ(written.at("requestedProcessing"), json::array({"itn"}));
    EXPECT_EQ(written.at("appliedProcessing"), json::array());
}

// Absent parts have no key at all, not a null. The reader accepts both forms for the optional
// top-level keys.
TEST(PipelineContextJsonTest, AbsentOptionalsAreLeftOut)
{
    const auto written = toJson(bare().withPostProcessing(stages(std::nullopt), "final"));
    EXPECT_FALSE(written.contains("asrLanguage"));
    EXPECT_FALSE(written.contains("composeRewrite"));
    EXPECT_FALSE(written.at("postProcessing").contains("itnOutputText"));
    EXPECT_FALSE(toJson(bare()).contains("postProcessing"));
}

TEST(PipelineContextJsonTest, TextThatIsNotUtf8StillWrites)
{
    auto context = bare();
    // C3 opens a two-byte UTF-8 sequence, but 28 is a plain "(" and can't continue it. Only the C3
    // is replaced, by U+FFFD, and the bracket survives.
    context.rawASRText = std::string("bad \xC3\x28 byte");
    const auto text = toJson(context).dump(-1, ' ', false, json::error_handler_t::replace);
    const auto decoded = decodePipelineContext(json::parse(text));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->rawASRText, "bad \uFFFD( byte");
}

// Builds a new object at each call, so one row's edit can't leak into the next. It comes from
// full() because the edits reach into both nested records, which must exist.
json validObject()
{
    return toJson(full());
}

// Reading: what each stored object gives.
struct ReadCase {
    const char *name;
    // Changes the valid object in place before it is decoded.
    std::function<void(json &)> edit;
    std::optional<PipelineContextReadFailure> failure; // nothing: reads
};

class PipelineContextReadTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(PipelineContextReadTest, Reads)
{
    const auto &c = GetParam();
    auto object = validObject();
    c.edit(object);
    const auto decoded = decodePipelineContext(object);
    if (!c.failure) {
        EXPECT_TRUE(decoded.has_value()) << decoded.error().key;
        // A row without an expected failure ends here; the checks below read error(), which needs
        // a failed result.
        return;
    }
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), *c.failure) << decoded.error().key;
}

// The two kinds must stay apart: this one means the object has a sound shape but names a source
// that isn't known, while unreadable means a key is missing or has the wrong type.
const auto kUnknownSource = PipelineContextReadFailure{PipelineContextReadError::unknownSource, "source"};
// Keys inside a nested record are given with a dotted path, such as
// "postProcessing.spacerOutputText".
PipelineContextReadFailure unreadableAt(std::string key)
{
    return PipelineContextReadFailure{PipelineContextReadError::unreadable, std::move(key)};
}

// The last row fixes the precedence when two things are wrong. An unknown source together with a
// missing finalText reports the missing key, so the decoder may report unknownSource only once the
// other keys have been found readable. Returning early on the source would break this.
INSTANTIATE_TEST_SUITE_P(
    Table, PipelineContextReadTest,
    ::testing::Values(
        ReadCase{"unknown_keys_are_ignored", [](json &o) { o["extra"] = 1; o["postProcessing"]["more"] = "x"; }, std::nullopt},
        ReadCase{"null_optionals_are_absent",
                 [](json &o) {
                     // Null counts as absent for these three keys only because they are optional;
                     // a null rawASRText is refused in a row further down.
                     o["asrLanguage"] = nullptr;
                     o["postProcessing"] = nullptr;
                     o["composeRewrite"] = nullptr;
                 },
                 std::nullopt},
        ReadCase{"lower_case_mode_id_reads", [](json &o) { o["composeRewrite"]["modeID"] = "6ba7b810-9dad-11d1-80b4-00c04fd430c8"; },
                 std::nullopt},
        // the entry survives without its context
        ReadCase{"source_voice", [](json &o) { o["source"] = "voice"; }, kUnknownSource},
        ReadCase{"source_in_other_case", [](json &o) { o["source"] = "PushToTalk"; }, kUnknownSource},
        // the whole line is unreadable
        ReadCase{"missing_final_text", [](json &o) { o.erase("finalText"); }, unreadableAt("finalText")},
        ReadCase{"missing_source", [](json &o) { o.erase("source"); }, unreadableAt("source")},
        ReadCase{"source_not_a_string", [](json &o) { o["source"] = 1; }, unreadableAt("source")},
        ReadCase{"raw_text_null", [](json &o) { o["rawASRText"] = nullptr; }, unreadableAt("rawASRText")},
        ReadCase{"language_a_number", [](json &o) { o["asrLanguage"] = 7; }, unreadableAt("asrLanguage")},
        ReadCase{"missing_requested_processing", [](json &o) { o.erase("requestedProcessing"); }, unreadableAt("requestedProcessing")},
        ReadCase{"processing_not_an_array", [](json &o) { o["appliedProcessing"] = "itn"; }, unreadableAt("appliedProcessing")},
        ReadCase{"processing_element_not_a_string", [](json &o) { o["appliedProcessing"] = json::array({1}); },
                 unreadableAt("appliedProcessing")},
        ReadCase{"stages_not_an_object", [](json &o) { o["postProcessing"] = "x"; }, unreadableAt("postProcessing")},
        ReadCase{"stage_text_missing", [](json &o) { o["postProcessing"].erase("spacerOutputText"); },
                 unreadableAt("postProcessing.spacerOutputText")},
        ReadCase{"stage_itn_wrong_type", [](json &o) { o["postProcessing"]["itnOutputText"] = false; },
                 unreadableAt("postProcessing.itnOutputText")},
        ReadCase{"rewrite_flag_missing", [](json &o) { o["composeRewrite"].erase("timeoutFallbackUsed"); },
                 unreadableAt("composeRewrite.timeoutFallbackUsed")},
        ReadCase{"rewrite_flag_a_string", [](json &o) { o["composeRewrite"]["timeoutFallbackUsed"] = "true"; },
                 unreadableAt("composeRewrite.timeoutFallbackUsed")},
        ReadCase{"rewrite_mode_id_not_a_uuid", [](json &o) { o["composeRewrite"]["modeID"] = "rewrite"; },
                 unreadableAt("composeRewrite.modeID")},
        ReadCase{"unknown_source_and_missing_key", [](json &o) { o["source"] = "voice"; o.erase("finalText"); },
                 unreadableAt("finalText")}),
    [](const auto &row) { return std::string(row.param.name); });

// Unknown names are skipped and don't fail the read, repeats collapse into one flag, and case
// matters: ["spacer", "itn", "itn"] gives itn, while ["ITN"] gives the empty set. An element that
// isn't a string is a failure instead, as the table above shows.
TEST(PipelineContextJsonTest, ProcessingReadsOnlyExactItn)
{
    struct Row {
        json array;
        AppliedProcessing expected;
    };
    for (const auto &row : {Row{json::array({"itn", "spacer"}), AppliedProcessing::itn}, Row{json::array({"ITN"}), {}},
                            Row{json::array(), {}}, Row{json::array({"spacer", "itn", "itn"}), AppliedProcessing::itn}}) {
        auto object = validObject();
        object["requestedProcessing"] = row.array;
        const auto decoded = decodePipelineContext(object);
        ASSERT_TRUE(decoded.has_value()) << row.array.dump();
        EXPECT_EQ(decoded->requestedProcessing, row.expected) << row.array.dump();
    }
}

// Valid JSON of another type must give a failure and not throw. Only the kind of error is checked
// here, not the key.
TEST(PipelineContextJsonTest, NonObjectIsUnreadable)
{
    for (const auto &value : {json::array(), json("ctx"), json(nullptr)}) {
        const auto decoded = decodePipelineContext(value);
        ASSERT_FALSE(decoded.has_value());
        EXPECT_EQ(decoded.error().error, PipelineContextReadError::unreadable);
    }
}

// Each with-step sets its own record and the final text and leaves the other record and the raw
// text alone.
TEST(PipelineContextTest, WithStepsKeepTheOtherRecord)
{
    // Both steps set finalText, so the last one wins: first "stage final", then "rewritten".
    const auto rewritten = bare().withPostProcessing(stages(), "stage final").withComposeRewrite(rewrite(), "rewritten");
    EXPECT_EQ(rewritten.postProcessing, stages());
    EXPECT_EQ(rewritten.composeRewrite, rewrite());
    EXPECT_EQ(rewritten.finalText, "rewritten");
    EXPECT_EQ(rewritten.rawASRText, "raw text");

    // Running the stages again replaces their record and the final text, but the earlier rewrite
    // record stays, even though finalText no longer comes from it.
    const auto reprocessed = rewritten.withPostProcessing(stages(std::nullopt), "again");
    EXPECT_EQ(reprocessed.composeRewrite, rewrite());
    EXPECT_EQ(reprocessed.postProcessing, stages(std::nullopt));
    EXPECT_EQ(reprocessed.finalText, "again");
}

// Matching is by exact spelling. Anything else gives nullopt and no default source, which lets the
// decoder report an unknown one.
TEST(PipelineContextTest, SourceRawValuesMatchExactly)
{
    EXPECT_EQ(pipelineSourceFromRawValue("pushToTalk"), Source::pushToTalk);
    EXPECT_EQ(pipelineSourceFromRawValue("compose"), Source::compose);
    EXPECT_EQ(pipelineSourceFromRawValue("Compose"), std::nullopt);
    EXPECT_EQ(pipelineSourceFromRawValue(""), std::nullopt);
}

} // namespace
