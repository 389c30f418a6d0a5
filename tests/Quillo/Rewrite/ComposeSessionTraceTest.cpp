/*
 * Checks how a compose session is condensed into a summary and how that summary is sorted into a
 * failure bucket. Events, attempts, visible texts and outcomes are noted on a builder, makeSummary
 * turns its state into a summary, the classifier picks a bucket from it, and two line functions
 * print both as text. The classifier is tested with handwritten summaries, the builder mostly
 * through its public fields, and the last test takes one session through the whole path. The order
 * of the notes matters, since several fields record what came first.
 */
#include <gtest/gtest.h>

#include <string>

#include "quillo/rewrite/ComposeFailureClassifier.h"
#include "quillo/rewrite/ComposeSessionTraceSummaryBuilder.h"

namespace quillo::rewrite {
namespace {

using app::CaptureInput;
using app::VisibleTextSource;
using Event = inference::transcribe::session::RecognitionSessionLifecycleEventName;

// One row of the classifier table. The name becomes part of the test's name, so it must be unique
// and hold only letters, digits and underscores.
struct BucketCase {
    const char *name;
    ComposeSessionTraceSummary summary;
    ComposeFailureBucket bucket;
};

// Takes its flags by position, in the order in which a session normally reaches them, which keeps
// a table row on one line. Fields that are not set here keep their defaults.
ComposeSessionTraceSummary summary(bool connected, bool audio, bool providerEvent, bool visible,
                                   VisibleTextSource source, bool afterStop, bool finalText,
                                   ComposeTerminalOutcome outcome)
{
    ComposeSessionTraceSummary s;
    s.wsConnected = connected;
    s.firstAudioFrameSent = audio;
    s.firstProviderEvent = providerEvent;
    s.firstVisibleText = visible;
    s.firstVisibleTextSource = source;
    s.firstVisibleTextAfterStop = afterStop;
    s.finalTextDelivered = finalText;
    s.terminalOutcome = outcome;
    return s;
}

class ComposeFailureClassifierTest : public ::testing::TestWithParam<BucketCase> {};

TEST_P(ComposeFailureClassifierTest, Classifies)
{
    EXPECT_EQ(ComposeFailureClassifier::classify(GetParam().summary), GetParam().bucket);
}

constexpr auto H = VisibleTextSource::hud;
constexpr auto C = VisibleTextSource::complete;
constexpr auto N = VisibleTextSource::none;
using O = ComposeTerminalOutcome;
using B = ComposeFailureBucket;

// Rows pin the order of the rules as well as their results. The first is connected without audio,
// which alone would give connectedNoAudioSent, yet cancelled wins. The second has the timeout
// outcome, but the missing audio is tested earlier. Text after the stop counts as late only from
// the complete source: with H in place of C the row goes on and ends at the timeout rule. A
// timeout whose final text was delivered, and a failure that never connected, both end in
// completedNormally.
INSTANTIATE_TEST_SUITE_P(
    Rules, ComposeFailureClassifierTest,
    ::testing::Values(
        BucketCase{"cancelled_whatever_the_flags_say", summary(true, false, false, true, C, true, false, O::cancelled),
                   B::cancelled},
        BucketCase{"connected_without_audio_before_the_timeout_rules", summary(true, false, false, false, N, false, false, O::timeout),
                   B::connectedNoAudioSent},
        BucketCase{"audio_without_provider_event_failed", summary(true, true, false, false, N, false, false, O::failure),
                   B::audioSentNoProviderEvent},
        BucketCase{"audio_without_provider_event_timed_out", summary(true, true, false, false, N, false, false, O::timeout),
                   B::processingTimeoutNoResult},
        BucketCase{"text_only_with_the_final_result_after_the_stop",
                   summary(true, true, true, true, C, true, true, O::completed), B::providerEventNoVisibleTextUntilFinal},
        BucketCase{"hud_text_after_the_stop_goes_on_to_later_rules",
                   summary(true, true, true, true, H, true, false, O::timeout), B::processingTimeoutNoResult},
        BucketCase{"complete_text_before_the_stop_is_normal", summary(true, true, true, true, C, false, true, O::completed),
                   B::completedNormally},
        BucketCase{"timeout_with_the_final_text_delivered", summary(true, true, true, true, H, false, true, O::timeout),
                   B::completedNormally},
        BucketCase{"nothing_connected_failure", summary(false, false, false, false, N, false, false, O::failure),
                   B::completedNormally}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ComposeSessionTraceSummaryBuilderTest, WithoutAnOutcomeTheSummarySaysFailure)
{
    ComposeSessionTraceSummaryBuilder builder;
    EXPECT_EQ(builder.makeSummary(), ComposeSessionTraceSummary{});
    EXPECT_EQ(builder.makeSummary().terminalOutcome, ComposeTerminalOutcome::failure);
    // The outcome noted last wins: timeout is replaced by completed.
    builder.noteTerminalOutcome(ComposeTerminalOutcome::timeout);
    builder.noteTerminalOutcome(ComposeTerminalOutcome::completed);
    EXPECT_EQ(builder.makeSummary().terminalOutcome, ComposeTerminalOutcome::completed);
}

TEST(ComposeSessionTraceSummaryBuilderTest, StopBeforeTheFirstAudioFrameStaysNoted)
{
    ComposeSessionTraceSummaryBuilder early;
    // A stop is before the first audio only if no audio frame has been noted when it arrives. The
    // frame that follows must not clear the flag, while in the reverse order the flag is never
    // set.
    early.noteStopRequested();
    early.noteLifecycleEvent(Event::firstAudioFrameSent);
    EXPECT_TRUE(early.stopRequested);
    EXPECT_TRUE(early.stopRequestedBeforeFirstAudio);

    ComposeSessionTraceSummaryBuilder late;
    late.noteLifecycleEvent(Event::firstAudioFrameSent);
    late.noteStopRequested();
    EXPECT_TRUE(late.stopRequested);
    EXPECT_FALSE(late.stopRequestedBeforeFirstAudio);
}

TEST(ComposeSessionTraceSummaryBuilderTest, SessionStartsAndAttemptsCount)
{
    ComposeSessionTraceSummaryBuilder builder;
    builder.noteLifecycleEvent(Event::sessionStart);
    builder.noteLifecycleEvent(Event::sessionStart);
    EXPECT_EQ(builder.sessionStartCount, 2);
    EXPECT_EQ(builder.attemptCount, 2);
    // attemptCount only rises: attempt 1 leaves the 2 from the session starts alone, and attempt 3
    // lifts it to 3. The capture input, in contrast, ends as that of the latest attempt.
    builder.noteAttempt(1, CaptureInput::replay);
    EXPECT_EQ(builder.attemptCount, 2);
    builder.noteAttempt(3, CaptureInput::live);
    EXPECT_EQ(builder.attemptCount, 3);
    EXPECT_EQ(builder.captureInput, CaptureInput::live);
}

TEST(ComposeSessionTraceSummaryBuilderTest, FirstVisibleTextFixesSourceAndTiming)
{
    ComposeSessionTraceSummaryBuilder builder;
    builder.noteVisibleText(VisibleTextSource::hud);
    builder.noteLifecycleEvent(Event::endAudioCalled);
    EXPECT_FALSE(builder.finalTextDelivered);
    // The complete text comes after the stop, but the hud text was first, so source and timing
    // stay as they were. Only finalTextDelivered changes.
    builder.noteVisibleText(VisibleTextSource::complete);
    EXPECT_EQ(builder.firstVisibleTextSource, VisibleTextSource::hud);
    EXPECT_FALSE(builder.firstVisibleTextAfterStop);
    EXPECT_TRUE(builder.finalTextDelivered);

    ComposeSessionTraceSummaryBuilder afterStop;
    afterStop.noteLifecycleEvent(Event::endAudioCalled);
    afterStop.noteVisibleText(VisibleTextSource::complete);
    EXPECT_TRUE(afterStop.firstVisibleTextAfterStop);
}

TEST(ComposeSessionTraceSummaryBuilderTest, FinalizeSuccessDeliversOnlyWithACompleteResult)
{
    ComposeSessionTraceSummaryBuilder hudOnly;
    hudOnly.noteVisibleText(VisibleTextSource::hud);
    hudOnly.noteLifecycleEvent(Event::finalizeSuccess);
    EXPECT_FALSE(hudOnly.finalTextDelivered);

    ComposeSessionTraceSummaryBuilder complete;
    // The field is set directly because noteVisibleText with the complete source would already
    // mark the final text as delivered, and the test would then not show what finalizeRecovered
    // does.
    complete.firstVisibleTextSource = VisibleTextSource::complete;
    complete.noteLifecycleEvent(Event::finalizeRecovered);
    EXPECT_TRUE(complete.finalTextDelivered);
}

TEST(ComposeTerminalOutcomeTest, CancelReasonsMapToOutcomes)
{
    EXPECT_EQ(composeTerminalOutcome("completed"), ComposeTerminalOutcome::completed);
    EXPECT_EQ(composeTerminalOutcome("cancelled"), ComposeTerminalOutcome::cancelled);
    for (const char *reason : {"watchdogTimeout", "finalizationTimeout", "missingCompleteResult"})
        EXPECT_EQ(composeTerminalOutcome(reason), ComposeTerminalOutcome::timeout) << reason;
    // Reasons that are not recognised fall back to failure, so this function has a result for
    // every string.
    for (const char *reason : {"providerNotReady", "startupGated", "failure", "somethingElse", ""})
        EXPECT_EQ(composeTerminalOutcome(reason), ComposeTerminalOutcome::failure) << reason;
    EXPECT_EQ(composeTerminalOutcomeFromRawValue("timeout"), ComposeTerminalOutcome::timeout);
    // Raw values are matched with their case, and an unknown one gives nullopt instead of a
    // fallback.
    EXPECT_EQ(composeTerminalOutcomeFromRawValue("Timeout"), std::nullopt);
    EXPECT_EQ(composeFailureBucketFromRawValue("connected_no_audio_sent"), ComposeFailureBucket::connectedNoAudioSent);
    EXPECT_EQ(composeFailureBucketFromRawValue("nope"), std::nullopt);
}

TEST(ComposeSessionTraceLinesTest, SummaryAndBucketLines)
{
    ComposeSessionTraceSummaryBuilder builder;
    // One session start together with attempt 1 still gives attempt_count=1. The stop is noted
    // with no audio frame before it, which gives stop_requested_before_first_audio=1.
    builder.noteLifecycleEvent(Event::sessionStart);
    builder.noteLifecycleEvent(Event::wsConnected);
    builder.noteAttempt(1, CaptureInput::preRollHandoff);
    builder.noteStopRequested();
    builder.noteTerminalOutcome(ComposeTerminalOutcome::timeout);
    const auto s = builder.makeSummary();
    EXPECT_EQ(ComposeSessionTraceLines::summaryLine(12, 3, s),
              "compose.summary sid=12 generation=3 session_started=1 ws_connected=1 first_audio_frame_sent=0 "
              "first_provider_event=0 first_asr_text=0 first_visible_text=0 first_visible_source=none "
              "first_visible_after_stop=0 end_audio_called=0 final_text_delivered=0 attempt_count=1 "
              "capture_input=preRollHandoff stop_requested_before_first_audio=1 terminal_outcome=timeout");
    // The session connected but sent no audio, so the bucket is connected_no_audio_sent although
    // the outcome is timeout.
    EXPECT_EQ(ComposeSessionTraceLines::failureBucketLine(12, 3, ComposeFailureClassifier::classify(s)),
              "compose.failure_bucket sid=12 generation=3 bucket=connected_no_audio_sent");

    ComposeSessionTraceSummary none;
    // The spaces on both sides make the search match the whole field and not the start of a longer
    // value.
    EXPECT_NE(ComposeSessionTraceLines::summaryLine(1, 0, none).find(" capture_input=none "), std::string::npos);
}

} // namespace
} // namespace quillo::rewrite
