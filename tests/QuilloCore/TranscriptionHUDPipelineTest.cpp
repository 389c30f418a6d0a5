/*
 * Checks how transcription parts are turned into the confirmed and provisional text shown to the
 * user. It goes from the inside out: first the step that moves leading punctuation alone, then
 * sequences of parts through one State, then the coroutine stream that wraps this processing
 * around a source of parts. The State carries the gathered partials and the last stable confirmed
 * text from part to part, so the order of the steps in a row matters. The stream tests run on the
 * event loop and also check that errors come after earlier items and that a reader which stops or
 * cancels ends the source.
 */
#include "quillo/core/TranscriptionHUDPipeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/core/RealtimeAttemptFailure.h"

using namespace quillo;
using namespace quillo::core;
using Pipeline = TranscriptionHUDPipeline;
using Output = Pipeline::Output;

namespace {

TranscriptionResult result(std::string text)
{
    TranscriptionResult r;
    r.text = std::move(text);
    return r;
}

// Leaving out the second argument means there is no provisional text at all, which Output keeps
// apart from an empty string.
Output hud(std::string confirmed, std::optional<std::string> provisional = std::nullopt)
{
    return Output{std::move(confirmed), std::move(provisional)};
}

// The leading-punctuation step on its own.
struct MoveCase {
    const char *name;
    const char *confirmed;
    const char *provisional;
    const char *newConfirmed;
    const char *newProvisional;
};

class LeadingPunctuationTest : public ::testing::TestWithParam<MoveCase> {};

// For "Hello" and ", world" the comma and one following space move over, giving "Hello, " and
// "world". A single space in front of the punctuation is dropped: " ,world" gives "Hello," and
// "world".
TEST_P(LeadingPunctuationTest, Moves)
{
    const auto &c = GetParam();
    const auto [confirmed, provisional] = Pipeline::moveLeadingPunctuation(c.confirmed, c.provisional);
    EXPECT_EQ(confirmed, c.newConfirmed);
    EXPECT_EQ(provisional, c.newProvisional);
}

// The rows also fix when nothing moves: either text is empty, the confirmed text already ends in
// white space, or the provisional text starts with two spaces, an opening bracket or a hyphen.
// After the run just one plain space goes along, so ".  no" leaves " no" behind and a tab stays
// where it was.
INSTANTIATE_TEST_SUITE_P(
    Table, LeadingPunctuationTest,
    ::testing::Values(
        MoveCase{"comma_and_one_space_move", "Hello", ", world", "Hello, ", "world"},
        MoveCase{"space_before_comma_is_dropped", "Hello", " ,world", "Hello,", "world"},
        MoveCase{"ideographic_full_stop_moves", "你好", "。我", "你好。", "我"},
        MoveCase{"run_of_several_moves", "Wait", "?!) next", "Wait?!) ", "next"},
        MoveCase{"only_one_space_moves", "Yes", ".  no", "Yes. ", " no"},
        MoveCase{"tab_after_run_is_not_moved", "Yes", ".\tno", "Yes.", "\tno"},
        MoveCase{"fullwidth_and_brackets", "结束", "」，好", "结束」，", "好"},
        MoveCase{"quotes_and_apostrophe", "said", "\"' and", "said\"' ", "and"},
        MoveCase{"right_quotation_marks", "end", "\u201D\u2019x", "end\u201D\u2019", "x"},
        MoveCase{"ellipsis_moves", "so", "\u2026 then", "so\u2026 ", "then"},
        MoveCase{"whole_provisional_moves", "Done", ".", "Done.", ""},
        MoveCase{"space_then_run_to_the_end", "Done", " .", "Done.", ""},
        MoveCase{"opening_bracket_stays", "Hello", "(aside)", "Hello", "(aside)"},
        MoveCase{"hyphen_is_not_closing", "well", "-known", "well", "-known"},
        MoveCase{"confirmed_ending_in_space_keeps_it", "Hello ", ", world", "Hello ", ", world"},
        MoveCase{"confirmed_ending_in_ideographic_space", "你好\u3000", "。我", "你好\u3000", "。我"},
        MoveCase{"empty_confirmed_unchanged", "", ", world", "", ", world"},
        MoveCase{"empty_provisional_unchanged", "Hello", "", "Hello", ""},
        MoveCase{"lone_space_unchanged", "Hello", " ", "Hello", " "},
        MoveCase{"two_spaces_then_comma_unchanged", "Hello", "  ,x", "Hello", "  ,x"},
        MoveCase{"comma_with_combining_mark_moves_whole_character", "a", ",\u0301b", "a,\u0301", "b"}),
    [](const auto &row) { return std::string(row.param.name); });

// Sequences of parts through one State, with the output each part gives.
struct Step {
    TranscriptionPart part;
    std::optional<Output> expected; // the hud output; nothing for segment/complete items
};

struct SequenceCase {
    const char *name;
    std::vector<Step> steps;
    // Compared once, after the last step, with the confirmed text the State remembers. It can
    // differ from what was last shown.
    const char *stableAfter;
};

class HUDPipelineSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(HUDPipelineSequenceTest, Outputs)
{
    const auto &c = GetParam();
    // One State serves all the steps of a row, since later outputs depend on what earlier parts
    // left in it.
    Pipeline::State state;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const auto &step = c.steps[i];
        const auto items = state.process(step.part);
        // Each part has to give exactly one item. The assertion stops the test here, because the
        // lines below index items[0].
        ASSERT_EQ(items.size(), 1u) << "step " << i;
        if (step.expected) {
            // hud() gives a null pointer for an item of another kind, so this must hold before the
            // pointer is followed.
            ASSERT_NE(items[0].hud(), nullptr) << "step " << i;
            EXPECT_EQ(*items[0].hud(), *step.expected) << "step " << i << ": got \"" << items[0].hud()->confirmed << "\" / \""
                                                       << items[0].hud()->provisional.value_or("<none>") << "\"";
        }
    }
    EXPECT_EQ(state.lastStableConfirmed, c.stableAfter);
}

// Short names for the two factories keep the rows below readable. P takes one piece to add to the
// partials, S takes a confirmed and a provisional text.
const auto P = TranscriptionPart::partial;
const auto S = TranscriptionPart::streaming;

// The stable text is shown again while confirmed plus provisional still begins with it. After
// "Hello world", the part "Hello" with " world, again" adds up to "Hello world, again"; taking off
// the stable text leaves ", again", and the punctuation step then gives "Hello world, " and
// "again". The remembered text stays "Hello world", without the moved comma. "Help" does not
// extend it, so "Help" is shown, but being shorter it does not replace the remembered text. A
// confirmed text of equal or greater length does, as with "abc" and "xyz".
INSTANTIATE_TEST_SUITE_P(
    Table, HUDPipelineSequenceTest,
    ::testing::Values(
        SequenceCase{"partials_accumulate_untrimmed",
                     {{P("Hel"), hud("Hel")}, {P("lo"), hud("Hello")}, {P(" world"), hud("Hello world")}},
                     ""},
        SequenceCase{"partials_get_no_punctuation_move", {{P("Hi"), hud("Hi")}, {P(", you"), hud("Hi, you")}}, ""},
        SequenceCase{"streaming_moves_comma_and_space", {{S("Hello", ", world"), hud("Hello, ", "world")}}, "Hello"},
        SequenceCase{"streaming_drops_space_before_comma", {{S("Hello", " ,world"), hud("Hello,", "world")}}, "Hello"},
        SequenceCase{"streaming_cjk_full_stop", {{S("你好", "。我"), hud("你好。", "我")}}, "你好"},
        SequenceCase{"confirmed_ending_in_space_keeps_punctuation", {{S("Hello ", ", world"), hud("Hello ", ", world")}}, "Hello "},
        SequenceCase{"empty_provisional_is_absent", {{S("Hello", ""), hud("Hello")}}, "Hello"},
        SequenceCase{"provisional_only_at_start", {{S("", "Hel"), hud("", "Hel")}}, ""},
        SequenceCase{"stable_text_kept_while_extended",
                     {{S("Hello world", ""), hud("Hello world")}, {S("Hello", " world"), hud("Hello world")}},
                     "Hello world"},
        SequenceCase{"stable_text_kept_with_new_provisional",
                     {{S("Hello world", ""), hud("Hello world")}, {S("Hello", " world, again"), hud("Hello world, ", "again")}},
                     "Hello world"},
        SequenceCase{"empty_confirmed_still_extends_stable",
                     {{S("Hello", ""), hud("Hello")}, {S("", "Hello there"), hud("Hello", " there")}},
                     "Hello"},
        SequenceCase{"rewritten_text_shrinks_but_stable_stays",
                     {{S("Hello world", ""), hud("Hello world")}, {S("Help", ""), hud("Help")}},
                     "Hello world"},
        SequenceCase{"longer_confirmed_replaces_stable",
                     {{S("Hello", ""), hud("Hello")}, {S("Goodbye", ""), hud("Goodbye")}},
                     "Goodbye"},
        SequenceCase{"equal_length_confirmed_replaces_stable", {{S("abc", ""), hud("abc")}, {S("xyz", "!"), hud("xyz!")}}, "xyz"},
        SequenceCase{"lengths_are_characters_not_bytes",
                     // Three characters (nine bytes) are shorter than the four of "abcd".
                     {{S("abcd", ""), hud("abcd")}, {S("你好吗", ""), hud("你好吗")}},
                     "abcd"},
        SequenceCase{"prefix_compared_under_canonical_equivalence",
                     {{S("caf\u00E9 ok", ""), hud("caf\u00E9 ok")}, {S("cafe\u0301", " ok!"), hud("caf\u00E9 ok!")}},
                     "caf\u00E9 ok"},
        SequenceCase{"complete_clears_partials",
                     {{P("old"), hud("old")}, {TranscriptionPart::complete(result("old text")), std::nullopt}, {P("new"), hud("new")}},
                     "old text"},
        SequenceCase{"complete_sets_stable_text",
                     {{TranscriptionPart::complete(result("Hello world")), std::nullopt}, {S("Hello", " world"), hud("Hello world")}},
                     "Hello world"},
        SequenceCase{"segment_changes_nothing",
                     {{P("a"), hud("a")}, {TranscriptionPart::segment({1, 0.0, 1.0, "seg"}), std::nullopt}, {P("b"), hud("ab")}},
                     ""}),
    [](const auto &row) { return std::string(row.param.name); });

// Both kinds of part go through the same State and must come out with their fields intact,
// including the language and the applied processing, not just the text.
TEST(HUDPipelineTest, SegmentAndCompletePassThroughUnchanged)
{
    Pipeline::State state;
    const TranscriptionSegment segment{7, 1.5, 2.5, "seg"};
    const auto segmentItems = state.process(TranscriptionPart::segment(segment));
    ASSERT_NE(segmentItems[0].segment(), nullptr);
    EXPECT_EQ(*segmentItems[0].segment(), segment);

    auto full = result("done");
    full.language = "en";
    full.appliedProcessing = AppliedProcessing::itn;
    const auto completeItems = state.process(TranscriptionPart::complete(full));
    ASSERT_NE(completeItems[0].complete(), nullptr);
    EXPECT_EQ(completeItems[0].complete()->text, "done");
    EXPECT_EQ(completeItems[0].complete()->language, "en");
    EXPECT_EQ(completeItems[0].complete()->appliedProcessing, AppliedProcessing::itn);
}

// Equal values must hash alike. Unequal ones are compared directly and not by hash, since
// different values may share a hash. "ab" alone and "a" followed by "b" read the same on screen
// but are different outputs.
TEST(HUDPipelineTest, OutputsHashByValue)
{
    const std::hash<Output> hash;
    EXPECT_EQ(hash(hud("a", "b")), hash(hud("a", "b")));
    EXPECT_NE(hud("a", "b"), hud("a"));
    EXPECT_NE(hud("ab"), hud("a", "b"));
}

// ---- the stream adapter ----

struct Collected {
    // Holds the confirmed text of the display items in order of arrival; complete items are added
    // to the same list with the prefix "complete:", so one comparison checks both kinds and their
    // order.
    std::vector<std::string> confirmed;
    std::optional<InferenceError> error;
};

// Reads until next() brings no value, then keeps the error if there was one. A normal end leaves
// the error empty, which is how the tests tell the two endings apart.
QCoro::Task<Collected> collect(Pipeline::ItemStream items)
{
    Collected out;
    for (;;) {
        auto item = co_await items.next();
        if (item.hasValue()) {
            if (const auto *shown = item->hud())
                out.confirmed.push_back(shown->confirmed);
            else if (const auto *complete = item->complete())
                out.confirmed.push_back("complete:" + complete->text);
            // Any other kind of item is passed over without a record, and reading goes on.
            continue;
        }
        if (item.isError())
            out.error = item.error();
        co_return out;
    }
}

// Yields "a" and "b" with a turn of the event loop after each, then either fails or completes with
// "ab". The parameters are taken by value so that they live in the coroutine frame across the
// suspensions.
QCoro::Task<TranscriptionProducerResult> twoPartsThen(std::optional<InferenceError> error, TranscriptionStreamContinuation out)
{
    out.yield(TranscriptionPart::partial("a"));
    co_await async::resumeOnMainThread();
    out.yield(TranscriptionPart::partial("b"));
    co_await async::resumeOnMainThread();
    // The failure is returned only after both parts were yielded, so the test can see whether it
    // overtakes them. No complete part is sent in this case.
    if (error)
        co_return fail(*error);
    out.yield(TranscriptionPart::complete(result("ab")));
    co_return TranscriptionProducerResult{};
}

// The partials "a" and "b" accumulate, so the second item reads "ab". The complete part follows as
// an item of its own, and the end carries no error.
TEST(HUDPipelineStreamTest, ItemsThenNormalEnd)
{
    auto parts = TranscriptionStream::make([](auto out, auto) { return twoPartsThen(std::nullopt, out); });
    const auto collected = async::runToCompletion(collect(Pipeline::stream(std::move(parts))));
    EXPECT_EQ(collected.confirmed, (std::vector<std::string>{"a", "ab", "complete:ab"}));
    EXPECT_FALSE(collected.error.has_value());
}

TEST(HUDPipelineStreamTest, FailureArrivesAfterTheItemsBeforeIt)
{
    // A cancellation reported by the source is among the errors: it has to arrive as an error like
    // the others and not as a quiet end.
    for (const auto &error : {InferenceError::timeout(), InferenceError::serverError(500, "boom"), InferenceError::cancelled()}) {
        auto parts = TranscriptionStream::make([error](auto out, auto) { return twoPartsThen(error, out); });
        const auto collected = async::runToCompletion(collect(Pipeline::stream(std::move(parts))));
        EXPECT_EQ(collected.confirmed, (std::vector<std::string>{"a", "ab"})) << error.describe();
        ASSERT_TRUE(collected.error.has_value()) << error.describe();
        EXPECT_EQ(collected.error->kind(), error.kind());
        EXPECT_EQ(collected.error->describe(), error.describe());
    }
}

// A source that yields until it is cancelled, counting what it produced.
struct Source {
    // Shared between the producer coroutine and the test, so the test can still read it after the
    // stream is gone.
    int yielded = 0;
    bool cancelled = false;
    bool done = false;
};

// Cancellation is cooperative: the token is looked at once per round, so at most the round in
// progress finishes after a cancel.
QCoro::Task<TranscriptionProducerResult> endless(std::shared_ptr<Source> source, TranscriptionStreamContinuation out,
                                                 async::CancellationToken token)
{
    while (!token.isCancelled()) {
        out.yield(TranscriptionPart::partial("x"));
        ++source->yielded;
        // Gives the event loop a turn. Without it the loop would never let the reader run, and
        // nobody could cancel it.
        co_await async::resumeOnMainThread();
    }
    // Reached only once the token was seen as cancelled, so these flags show that the producer ran
    // to its end and was not just left suspended.
    source->cancelled = true;
    source->done = true;
    co_return fail(InferenceError::networkError("closed"));
}

// Owns the item stream through its by-value parameter, so finishing this coroutine also gives up
// the stream. A stream that ends early makes the count less than two and fails the caller's check.
QCoro::Task<int> readTwoThenStop(Pipeline::ItemStream items)
{
    int read = 0;
    while (read < 2) {
        auto item = co_await items.next();
        if (!item.hasValue())
            break;
        ++read;
    }
    co_return read; // the item stream is dropped here
}

TEST(HUDPipelineStreamTest, StoppedConsumerStopsReadingTheSource)
{
    auto source = std::make_shared<Source>();
    auto parts = TranscriptionStream::make([source](auto out, auto token) { return endless(source, out, token); });
    EXPECT_EQ(async::runToCompletion(readTwoThenStop(Pipeline::stream(std::move(parts)))), 2);
    // The source is suspended between two parts when the reader stops. Running the pending events
    // lets it resume, see the cancelled token and leave its loop.
    async::drainEvents();
    EXPECT_TRUE(source->done);
    EXPECT_TRUE(source->cancelled);
    const int yieldedAtStop = source->yielded;
    // A second round of events shows that the source is really at rest: the count must not grow
    // any more.
    async::drainEvents();
    EXPECT_EQ(source->yielded, yieldedAtStop);
}

QCoro::Task<bool> readWithCancelledToken(Pipeline::ItemStream items)
{
    async::CancellationSource cancel;
    // Cancelled before the first read, so next() is handed a token that has already fired. The
    // reader then gets a plain end, not an error.
    cancel.cancel();
    auto item = co_await items.next(cancel.token());
    co_return item.isEnd();
}

// Here the reader's own token ends the reading before it has taken an item, and the source must
// still learn of it and leave its loop.
TEST(HUDPipelineStreamTest, CancelledConsumerCancelsTheSource)
{
    auto source = std::make_shared<Source>();
    auto parts = TranscriptionStream::make([source](auto out, auto token) { return endless(source, out, token); });
    EXPECT_TRUE(async::runToCompletion(readWithCancelledToken(Pipeline::stream(std::move(parts)))));
    async::drainEvents();
    EXPECT_TRUE(source->cancelled);
}

// The wording is compared in full, so a changed message has to be changed here too.
TEST(RealtimeAttemptFailureTest, Descriptions)
{
    EXPECT_EQ(describe(RealtimeAttemptFailure::noAudioFrameSent), "No audio frames were sent after the realtime session connected.");
    EXPECT_EQ(describe(RealtimeAttemptFailure::providerUnresponsiveFinalize),
              "The realtime provider stopped responding before transcription finished.");
    EXPECT_EQ(describe(RealtimeAttemptFailure::noSpeechDetected), "No speech detected.");
}

} // namespace
