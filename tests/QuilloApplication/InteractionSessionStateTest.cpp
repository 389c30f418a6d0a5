/*
 * Checks the bookkeeping around running interactions: which push-to-talk and compose sessions are
 * active, which frozen policy belongs to each, and which insertion keys and delayed tasks are
 * still valid. Beginning a session stores its policy and returns a new generation; clearing the
 * session removes the policy again. Work that finishes late is recognised by comparing its
 * generation, session number or token with the current one.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillo/app/InteractionPresentationState.h"
#include "quillo/app/InteractionSessionState.h"

namespace quillo::app {
namespace {

// Only the provider name varies, so a test can tell by it which policy is stored.
FrozenSessionPolicy policy(const std::string &provider)
{
    return FrozenSessionPolicy(provider, SessionPolicySource::fallback,
                               SessionPolicy::fallbackDefaults({200, 12000, std::nullopt, 8000, 300000}));
}

TEST(InteractionSessionState, SameSessionBeginReplacesOrRemovesPolicy)
{
    InteractionSessionState state;
    EXPECT_EQ(state.beginPushToTalkInteraction(5, CapturedFocus{42}, policy("a")), 1u);
    // Beginning the same session again overwrites everything passed in, absent values included:
    // the policy becomes "b" and the focus of 42 is lost.
    EXPECT_EQ(state.beginPushToTalkInteraction(5, std::nullopt, policy("b")), 2u);
    EXPECT_EQ(state.frozenSessionPolicy(5)->providerIdentifier, "b");
    EXPECT_EQ(state.currentCapturedFocus(), std::nullopt);
    // An absent policy removes the stored one; the older "b" must not live on under the same
    // number.
    EXPECT_EQ(state.beginPushToTalkInteraction(5, std::nullopt, std::nullopt), 3u);
    EXPECT_EQ(state.frozenSessionPolicy(5), std::nullopt);
    // Advancing by hand uses the same counter as the begin calls: after 1, 2 and 3 comes 4, and
    // work holding 3 is stale.
    EXPECT_EQ(state.advanceInteractionGeneration(), 4u);
    EXPECT_TRUE(state.isInteractionGenerationCurrent(4));
    EXPECT_FALSE(state.isInteractionGenerationCurrent(3));
}

TEST(InteractionSessionState, NewPushToTalkSessionLeavesComposeAlone)
{
    InteractionSessionState state;
    state.beginComposeInteraction(2, std::nullopt, policy("compose"));
    state.beginPushToTalkInteraction(3, std::nullopt, policy("old"));
    state.markPushToTalkStopRequested(3);
    state.setMicPermissionGranted(true);
    // Starting session 4 drops the policy of session 3, the stop request and the microphone flag,
    // so nothing from the previous push-to-talk run leaks into the new one.
    state.beginPushToTalkInteraction(4, CapturedFocus{7}, policy("new"));
    EXPECT_EQ(state.frozenSessionPolicy(3), std::nullopt);
    EXPECT_EQ(state.frozenSessionPolicy(2)->providerIdentifier, "compose");
    EXPECT_EQ(state.activeComposeSessionID(), 2u);
    EXPECT_EQ(state.activePushToTalkSessionID(), 4u);
    EXPECT_TRUE(state.isPushToTalkStopRequested(0)); // the begin cleared the request
    EXPECT_FALSE(state.isMicPermissionGranted());
    EXPECT_EQ(state.currentCapturedFocus(), CapturedFocus{7});
}

TEST(InteractionSessionState, ComposeBeginKeepsStopRequest)
{
    InteractionSessionState state;
    state.markPushToTalkStopRequested(9);
    state.beginComposeInteraction(10, std::nullopt, std::nullopt);
    EXPECT_TRUE(state.isPushToTalkStopRequested(9));
}

TEST(InteractionSessionState, ClearsOnlyMatchingSessions)
{
    InteractionSessionState state;
    // Zero stands for no session, so a fresh state answers true for it. Callers must not read that
    // as a real session being active or stopped.
    EXPECT_TRUE(state.isPushToTalkStopRequested(0));
    EXPECT_TRUE(state.isComposeSessionActive(0));
    state.beginPushToTalkInteraction(3, std::nullopt, policy("p"));
    // A clear that arrives late with another session's number changes nothing, so it can't end the
    // session that has since begun.
    state.clearPushToTalkSessionIfMatching(2);
    EXPECT_EQ(state.activePushToTalkSessionID(), 3u);
    EXPECT_TRUE(state.frozenSessionPolicy(3));
    state.markPushToTalkStopRequested(3);
    state.clearPushToTalkSessionIfMatching(3);
    EXPECT_EQ(state.activePushToTalkSessionID(), 0u);
    EXPECT_EQ(state.frozenSessionPolicy(3), std::nullopt);
    EXPECT_TRUE(state.isPushToTalkStopRequested(3)); // the clear leaves it

    state.beginComposeInteraction(6, std::nullopt, policy("c"));
    state.clearComposeSessionIfMatching(5);
    EXPECT_TRUE(state.isComposeSessionActive(6));
    // Takes no number and ends whichever compose session is active, dropping its policy as well.
    state.clearComposeSession();
    EXPECT_TRUE(state.isComposeSessionActive(0));
    EXPECT_EQ(state.frozenSessionPolicy(6), std::nullopt);
}

TEST(InteractionSessionState, InsertionBookkeeping)
{
    InteractionSessionState state;
    EXPECT_EQ(state.nextInsertionAttemptID(), 1u);
    EXPECT_EQ(state.nextInsertionAttemptID(), 2u);
    EXPECT_EQ(state.nextInsertionAttemptID(), 3u);
    EXPECT_TRUE(state.claimRecentInsertionKey("first"));
    EXPECT_FALSE(state.claimRecentInsertionKey("first"));
    // With "first" these 127 keys, k0 to k126, fill the window of 128.
    for (int i = 0; i < 127; ++i)
        EXPECT_TRUE(state.claimRecentInsertionKey("k" + std::to_string(i)));
    // The refused claim doesn't renew the key's place: one new key later, "first" is evicted all
    // the same.
    EXPECT_FALSE(state.claimRecentInsertionKey("first")); // still among the last 128
    EXPECT_TRUE(state.claimRecentInsertionKey("k127"));   // the 128th further key evicts it
    EXPECT_TRUE(state.claimRecentInsertionKey("first"));
}

// Writes cancellations to a log owned by the test and held by reference, so the log must be
// declared before the state that owns the tasks.
struct RecordingTask : CancellableTask {
    explicit RecordingTask(std::vector<std::string> &log, std::string name) : m_log(log), m_name(std::move(name)) {}
    void cancel() override { m_log.push_back("cancel " + m_name); }
    std::vector<std::string> &m_log;
    std::string m_name;
};

TEST(InteractionPresentationState, ReplacingCancelsThePreviousTask)
{
    std::vector<std::string> log;
    InteractionPresentationState state;
    state.replaceLastTranscriptionExpiryTask(std::make_unique<RecordingTask>(log, "a"));
    EXPECT_TRUE(log.empty());
    state.replaceLastTranscriptionExpiryTask(std::make_unique<RecordingTask>(log, "b"));
    // Only the replaced task is cancelled; "b" is still held at this point.
    EXPECT_EQ(log, std::vector<std::string>{"cancel a"});
}

TEST(InteractionPresentationState, TokensAndHudStart)
{
    InteractionPresentationState state;
    // Before the first token is issued, 0 counts as current. Each new token makes the one before
    // it stale, so a delayed callback can tell that it was overtaken.
    EXPECT_TRUE(state.isCurrentLastTranscriptionToken(0));
    const auto first = state.issueLastTranscriptionToken();
    const auto second = state.issueLastTranscriptionToken();
    EXPECT_EQ(first, 1u);
    EXPECT_FALSE(state.isCurrentLastTranscriptionToken(first));
    EXPECT_TRUE(state.isCurrentLastTranscriptionToken(second));
    // Counts separately from the transcription tokens: two of those were issued, and this one
    // still starts at 1.
    EXPECT_EQ(state.issueComposeProcessingFailSafeToken(), 1u);
    EXPECT_TRUE(state.isCurrentComposeProcessingFailSafeToken(1));
    state.markProcessingHUDStarted(std::chrono::seconds(5));
    EXPECT_EQ(state.processingHUDStart(), std::chrono::nanoseconds(std::chrono::seconds(5)));
    state.clearProcessingHUDStarted();
    EXPECT_EQ(state.processingHUDStart(), std::nullopt);
}

} // namespace
} // namespace quillo::app
