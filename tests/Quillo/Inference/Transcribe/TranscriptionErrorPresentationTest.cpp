/*
 * Checks how a transcription failure becomes text for the user and a decision to report it, show
 * it briefly or ignore it. One table drives both functions with the same error, provider name and
 * built-in flag, then requires the text inside the decision to equal the separate message. Two
 * plain tests cover what the table leaves out: the message of a cancellation, and the phrase
 * matching that recognises failures without speech or without a result.
 */
#include "quillo/inference/transcribe/TranscriptionErrorPresentation.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::inference::transcribe;
using Decision = TranscriptionFailureDecision;

namespace {

struct PresentationCase {
    // Becomes part of the test name, so it must be unique in the table and hold only letters,
    // digits and underscores.
    const char *name;
    TranscriptionFailure error;
    // A missing name and an empty one both give a text without the "Name: " prefix.
    std::optional<std::string> providerName;
    // Selects the wording: the same timeout reads "Built-in transcription timed out." when true
    // and "Transcription server timed out. Check provider settings." when false.
    bool builtin;
    Decision expected;
};

class TranscriptionErrorPresentationTest : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(TranscriptionErrorPresentationTest, MessageAndDecision)
{
    const auto &c = GetParam();
    const auto decision = TranscriptionErrorPresentation::decision(c.error, c.providerName, c.builtin);
    EXPECT_EQ(decision, c.expected);
    // The decision's texts are always the message.
    const auto message = TranscriptionErrorPresentation::message(c.error, c.providerName, c.builtin);
    // Decision wraps a variant, so at most one of these two branches runs. An ignore decision
    // carries no text and is checked by the comparison with the expected value alone.
    if (const auto *transient = std::get_if<Decision::Transient>(&decision.value())) {
        EXPECT_EQ(transient->message, message);
    }
    if (const auto *report = std::get_if<Decision::Report>(&decision.value())) {
        EXPECT_EQ(report->detail, message);
    }
}

// Title of each report row except those for providerUnavailable, which expect "Speech recognition
// unavailable".
const char *kFailed = "Transcription failed";
const auto kNoName = std::nullopt;

// The text and the kind of decision are chosen separately. In
// no_speech_text_wins_but_no_result_decides the message holds "committing input audio buffer" and
// "audio stream", which select the no-speech text, and also "no asr text received", which makes
// the decision transient; without that last phrase the same text is reported, as in
// no_speech_commit_any_case. Only an InferenceError cancellation is ignored: an async::Error of
// kind Cancelled is still reported. The lambda at the end builds each test's name from its row.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptionErrorPresentationTest,
    ::testing::Values(
        // providerUnavailable
        PresentationCase{"unavailable_reason_is_the_detail", InferenceError::providerUnavailable("Chat provider cannot be used for transcription"),
                         kNoName, false,
                         Decision::report("Speech recognition unavailable", "Chat provider cannot be used for transcription")},
        PresentationCase{"unavailable_with_prefix", InferenceError::providerUnavailable("Model not installed"), "Local", true,
                         Decision::report("Speech recognition unavailable", "Local: Model not installed")},
        // transcriptionFailed
        PresentationCase{"no_speech_commit_any_case",
                         InferenceError::transcriptionFailed("Error COMMITTING Input Audio Buffer: Audio Stream too short"), kNoName, false,
                         Decision::report(kFailed, "No speech detected. Hold the hotkey a bit longer and speak.")},
        PresentationCase{"only_first_no_speech_phrase_shown_unchanged",
                         InferenceError::transcriptionFailed("error committing input audio buffer"), kNoName, false,
                         Decision::report(kFailed, "error committing input audio buffer")},
        PresentationCase{"no_asr_text_is_transient", InferenceError::transcriptionFailed("No ASR text received"), kNoName, false,
                         Decision::transient("No transcription received. Please try again.")},
        PresentationCase{"no_realtime_events_is_transient",
                         InferenceError::transcriptionFailed("no realtime transcription events received before close"), "Cloud", false,
                         Decision::transient("Cloud: No transcription received. Please try again.")},
        PresentationCase{"no_speech_text_wins_but_no_result_decides",
                         InferenceError::transcriptionFailed("committing input audio buffer; audio stream; no asr text received"), kNoName,
                         false, Decision::transient("No speech detected. Hold the hotkey a bit longer and speak.")},
        PresentationCase{"other_failure_message_as_given", InferenceError::transcriptionFailed("Decoder exploded"), kNoName, true,
                         Decision::report(kFailed, "Decoder exploded")},
        // networkError
        PresentationCase{"network_cloud", InferenceError::networkError("connection reset"), kNoName, false,
                         Decision::transient("Transcription server unavailable: connection reset")},
        PresentationCase{"network_builtin", InferenceError::networkError("socket"), "Local", true,
                         Decision::transient("Local: Built-in transcription failed: socket")},
        // serverError
        PresentationCase{"server_error_401", InferenceError::serverError(401, "Unauthorized"), kNoName, false,
                         Decision::report(kFailed, "Server error (401): Unauthorized")},
        PresentationCase{"server_error_with_prefix", InferenceError::serverError(503, "busy"), "DashScope", false,
                         Decision::report(kFailed, "DashScope: Server error (503): busy")},
        // timeout
        PresentationCase{"timeout_builtin_named", InferenceError::timeout(), "Local", true,
                         Decision::transient("Local: Built-in transcription timed out.")},
        PresentationCase{"timeout_cloud_unnamed", InferenceError::timeout(), kNoName, false,
                         Decision::transient("Transcription server timed out. Check provider settings.")},
        PresentationCase{"empty_name_gives_no_prefix", InferenceError::timeout(), std::string(), false,
                         Decision::transient("Transcription server timed out. Check provider settings.")},
        // cancelled
        PresentationCase{"cancelled_is_ignored", InferenceError::cancelled(), "Local", true, Decision::ignore()},
        // any other error
        PresentationCase{"realtime_no_audio_cloud", core::RealtimeAttemptFailure::noAudioFrameSent, "Cloud", false,
                         Decision::report(kFailed, "Cloud: Transcription failed: No audio frames were sent after the realtime session connected.")},
        PresentationCase{"realtime_no_speech_builtin", core::RealtimeAttemptFailure::noSpeechDetected, kNoName, true,
                         Decision::report(kFailed, "Built-in transcription failed: No speech detected.")},
        PresentationCase{"other_module_error", async::Error{"quillo.audio", 3, async::ErrorKind::Io, "The recording could not be read."},
                         kNoName, false, Decision::report(kFailed, "Transcription failed: The recording could not be read.")},
        PresentationCase{"other_cancellation_is_still_reported",
                         async::Error{"quillo.async", 1, async::ErrorKind::Cancelled, "The operation was cancelled."}, kNoName, false,
                         Decision::report(kFailed, "Transcription failed: The operation was cancelled.")}),
    [](const auto &row) { return std::string(row.param.name); });

// A cancellation still has a message although its decision is to ignore it, so a caller must look
// at the decision, not at whether there is a text, to know if something should be shown.
TEST(TranscriptionErrorPresentationTest, CancelledMessage)
{
    EXPECT_EQ(TranscriptionErrorPresentation::message(InferenceError::cancelled(), std::nullopt, false), "Transcription cancelled.");
}

TEST(TranscriptionErrorPresentationTest, MessageTests)
{
    // Both phrases are needed, in either order and in any letter case. Here "Audio stream" comes
    // first, while the table has it last.
    EXPECT_TRUE(TranscriptionErrorPresentation::isNoSpeechCommitError("Audio stream empty while Committing input audio buffer"));
    EXPECT_FALSE(TranscriptionErrorPresentation::isNoSpeechCommitError("audio stream"));
    EXPECT_TRUE(TranscriptionErrorPresentation::isNoASRResultError("NO ASR TEXT RECEIVED"));
    // The phrase must be complete: without "received" the text doesn't count as a missing result.
    EXPECT_FALSE(TranscriptionErrorPresentation::isNoASRResultError("no asr text"));
}

} // namespace
