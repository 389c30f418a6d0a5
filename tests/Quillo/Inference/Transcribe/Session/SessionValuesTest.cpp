// Session phases, terminal reasons and the recoverable transcript.
#include <gtest/gtest.h>

#include "quillo/inference/transcribe/session/SessionRecoveredTranscript.h"
#include "quillo/inference/transcribe/session/SessionState.h"
#include "quillo/inference/transcribe/session/SessionTerminalReason.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;

namespace {

using P = SessionState::Phase;

// Feeds transition every ordered pair of the six phases, 36 in all with equal pairs included, and
// compares the outcome with a rule written out by hand. A new phase must also be added to the
// array below, or its pairs go untested.
TEST(SessionStateTest, transitionTable)
{
    const P all[] = {P::idle, P::preparing, P::streaming, P::finalizing, P::done, P::failed};
    for (auto from : all)
        for (auto to : all) {
            // Four forward steps plus a move to failed from each of the six phases make 10
            // accepted pairs, and the other 26 must be refused. So idle -> idle is refused, while
            // failed -> failed is accepted.
            const bool expected = (to == P::preparing && from == P::idle) || (to == P::streaming && from == P::preparing) ||
                                  (to == P::finalizing && from == P::streaming) || (to == P::done && from == P::finalizing) ||
                                  to == P::failed;
            SessionState state{from, 3};
            const auto moved = transition(state, to);
            EXPECT_EQ(moved.has_value(), expected) << phaseName(from) << " -> " << phaseName(to);
            // transition changes the state in place, so a refused move must leave the old phase
            // behind.
            EXPECT_EQ(state.phase, expected ? to : from);
            // The generation must survive accepted and refused moves alike; a nonzero value makes
            // a reset visible.
            EXPECT_EQ(state.generation, 3u);
            if (!expected) {
                EXPECT_EQ(moved.error(), (SessionStateError{from, to}));
            }
        }
}

TEST(SessionStateTest, refusedTransitionDescribesBothPhases)
{
    SessionState state{P::streaming, 1};
    const auto moved = transition(state, P::done);
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().describe(), "Invalid session transition: streaming -> done");
}

TEST(SessionTerminalReasonTest, classification)
{
    EXPECT_EQ(terminalReasonFrom(core::RealtimeAttemptFailure::noAudioFrameSent), SessionTerminalReason::failure);
    EXPECT_EQ(terminalReasonFrom(core::RealtimeAttemptFailure::providerUnresponsiveFinalize),
              SessionTerminalReason::finalizationTimeout);
    EXPECT_EQ(terminalReasonFrom(core::RealtimeAttemptFailure::noSpeechDetected), SessionTerminalReason::cancelled);
    EXPECT_EQ(terminalReasonFrom(InferenceError::providerUnavailable("x")), SessionTerminalReason::providerNotReady);
    // This error and the "decoder broke" one below are of the same kind, so only the message text
    // separates missingCompleteResult from failure. Rewording the message where it is raised can
    // therefore change the reason.
    EXPECT_EQ(terminalReasonFrom(InferenceError::transcriptionFailed("stream: no complete result received!")),
              SessionTerminalReason::missingCompleteResult);
    EXPECT_EQ(terminalReasonFrom(InferenceError::transcriptionFailed("decoder broke")), SessionTerminalReason::failure);
    EXPECT_EQ(terminalReasonFrom(InferenceError::networkError("down")), SessionTerminalReason::failure);
    EXPECT_EQ(terminalReasonFrom(InferenceError::serverError(500, "x")), SessionTerminalReason::failure);
    EXPECT_EQ(terminalReasonFrom(InferenceError::timeout()), SessionTerminalReason::finalizationTimeout);
    EXPECT_EQ(terminalReasonFrom(InferenceError::cancelled()), SessionTerminalReason::cancelled);
    EXPECT_EQ(terminalReasonFrom(core::TranscriptionSessionError(files::FileError{})), SessionTerminalReason::failure);
    // A session error that wraps an inference error gets the reason of the inner error, the same
    // as the bare timeout above.
    EXPECT_EQ(terminalReasonFrom(core::TranscriptionSessionError(InferenceError::timeout())),
              SessionTerminalReason::finalizationTimeout);
}

TEST(SessionTerminalReasonTest, rawValuesRoundTrip)
{
    for (auto text : {"completed", "cancelled", "watchdogTimeout", "finalizationTimeout", "providerNotReady", "startupGated",
                      "missingCompleteResult", "failure"}) {
        const auto reason = sessionTerminalReasonFromRawValue(text);
        ASSERT_TRUE(reason) << text;
        EXPECT_EQ(rawValue(*reason), text);
    }
    // The lookup is case-sensitive and reports an unknown text as an empty optional instead of
    // falling back to failure.
    EXPECT_FALSE(sessionTerminalReasonFromRawValue("Completed"));
}

// Folds the parts from left to right: the transcript that record returns for one part is the
// existing one for the next, so the order of the parts matters.
std::optional<SessionRecoveredTranscript> recordAll(const std::vector<TranscriptionPart> &parts,
                                                    std::optional<SessionRecoveredTranscript> existing = std::nullopt)
{
    for (const auto &part : parts)
        existing = SessionRecoveredTranscript::record(part, existing);
    return existing;
}

TranscriptionResult result(std::string text, std::optional<std::string> language)
{
    TranscriptionResult r;
    r.text = std::move(text);
    r.language = std::move(language);
    return r;
}

TEST(SessionRecoveredTranscriptTest, partialPiecesAddUpSinceTheLastComplete)
{
    // The space that opens " wor" must survive until the pieces are joined, or the text would be
    // "Helloworld". Only the outer space after "ld" is dropped from the visible text.
    const auto kept = recordAll({TranscriptionPart::partial("Hello"), TranscriptionPart::partial(" wor"),
                                 TranscriptionPart::partial("ld ")});
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->text, "Hello world");

    // The first partial after a complete part starts a new text, so "two" replaces "One." instead
    // of extending it. The language, trimmed from " en ", carries over because partial parts bring
    // none.
    const auto afterComplete = recordAll({TranscriptionPart::partial("one"), TranscriptionPart::complete(result(" One. ", " en ")),
                                          TranscriptionPart::partial("two"), TranscriptionPart::partial(" more")});
    ASSERT_TRUE(afterComplete);
    EXPECT_EQ(afterComplete->text, "two more");
    EXPECT_EQ(afterComplete->language, "en");
}

TEST(SessionRecoveredTranscriptTest, blankPartsKeepAGoodTranscript)
{
    const std::optional<SessionRecoveredTranscript> good = SessionRecoveredTranscript{"kept text", "de", {}};
    // Each part is recorded against the same good transcript, so one row can't hide a failure of
    // another. The complete part also shows that a blank text doesn't bring in its language: "fr"
    // must not replace "de".
    for (const auto &part : {TranscriptionPart::partial("   "), TranscriptionPart::streaming(" ", "\n"),
                             TranscriptionPart::complete(result(" ", "fr")), TranscriptionPart::segment({0, 0, 1, "  "})}) {
        const auto kept = SessionRecoveredTranscript::record(part, good);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->text, "kept text");
        EXPECT_EQ(kept->language, "de");
    }
    EXPECT_FALSE(SessionRecoveredTranscript::record(TranscriptionPart::partial("  "), std::nullopt));
    EXPECT_FALSE(SessionRecoveredTranscript::record(TranscriptionPart::streaming(" ", ""), std::nullopt));
}

TEST(SessionRecoveredTranscriptTest, languagesAndReplacingParts)
{
    const std::optional<SessionRecoveredTranscript> existing = SessionRecoveredTranscript{"old", "ja", {}};
    // A blank language counts as absent, so "ja" is taken from the existing transcript while the
    // text is replaced.
    auto kept = SessionRecoveredTranscript::record(TranscriptionPart::complete(result(" new ", "  ")), existing);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (SessionRecoveredTranscript{"new", "ja", {}}));
    // Plain joining of the two halves would leave two spaces between them and one at each end; the
    // expected text has a single space in the middle.
    kept = SessionRecoveredTranscript::record(TranscriptionPart::streaming(" 你好 ", " world "), existing);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->language, "ja");
    EXPECT_EQ(kept->text, "你好 world");
    kept = SessionRecoveredTranscript::record(TranscriptionPart::segment({1, 0, 1, " seg "}), std::nullopt);
    ASSERT_TRUE(kept);
    EXPECT_EQ(*kept, (SessionRecoveredTranscript{"seg", std::nullopt, {}}));
    EXPECT_EQ(SessionRecoveredTranscript::normalized(" a ", " en ", std::nullopt), (SessionRecoveredTranscript{"a", "en", {}}));
    // Blank text gives no transcript here even though an existing one is passed in. Keeping the
    // old transcript is what record does, not normalized.
    EXPECT_FALSE(SessionRecoveredTranscript::normalized(" \n", "en", existing));
}

} // namespace
