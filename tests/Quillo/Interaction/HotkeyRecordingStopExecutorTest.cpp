// The post-stop transcription on its own: the HUD it shows at once, the
// coordinator's path that drops a stale session, and the path without a token
// that finishes a stale session untranscribed.
#include <gmock/gmock.h>

#include "InteractionTestDoubles.h"
#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::interaction;
using namespace quillo::interaction::testing;
using ::testing::ElementsAre;

namespace {

// Gives the same answer for any token and logs finishSession into the test's own call list, so its
// order relative to the model's calls can be checked. It keeps a reference, so the list must
// outlive it.
class FixedContinuation final : public InteractionSessionContinuing {
public:
    explicit FixedContinuation(std::vector<std::string> &calls) : m_calls(calls) {}
    bool canContinue = true;
    bool canContinueSession(const SessionContinuationToken &) const override { return canContinue; }
    void finishSession(const SessionContinuationToken &token) override
    {
        m_calls.push_back("finishSession(" + std::to_string(token.sessionID) + ")");
    }

private:
    std::vector<std::string> &m_calls;
};

class ExecutorTest : public ::testing::Test {
protected:
    ExecutorTest()
        : model(std::make_shared<RecordingModel>(calls, clock)), continuation(std::make_shared<FixedContinuation>(calls))
    {
        // Opened in advance, so the model's transcription does not wait and run() can complete.
        model->transcriptionDone.set();
    }
    // Runs before the members are destroyed, so work still queued finds the model and the call
    // list alive.
    ~ExecutorTest() override { async::drainEvents(); }

    void run(const inference::transcribe::session::ActiveSessionTask &task)
    {
        // Scheduling has already shown the HUD by now; the returned task does its work only when
        // it is called with a token.
        async::runToCompletion(task(async::CancellationToken{}));
    }

    // The clock and the list are declared ahead of the model and the continuation, which are built
    // from them and are therefore destroyed before them.
    async::ManualClock clock;
    std::vector<std::string> calls;
    std::shared_ptr<RecordingModel> model;
    std::shared_ptr<FixedContinuation> continuation;
};

TEST_F(ExecutorTest, LiveSubtitlesShowTheEmptyTranscribingLineInsteadOfAProcessingHUD)
{
    // Session 5 with file generation 3 is used throughout these tests; the token carries the same
    // pair.
    auto task = HotkeyRecordingStopExecutor::schedulePostStopFileTranscription(
        "/tmp/a.wav", 3, true, "ptt-file-stop", PostStopFlow::pushToTalk(5, model->provider), model, continuation,
        SessionContinuationToken{5, 3});
    EXPECT_THAT(model->hud.calls(), ElementsAre("showTranscribing(, nil)"));
    EXPECT_TRUE(calls.empty()) << "neither the thinking nor the compose processing HUD";
    run(task);
    EXPECT_THAT(calls, ElementsAre("transcribeAndInsert(5,3,unavailable)", "finishSession(5)"));
}

TEST_F(ExecutorTest, OnTheCoordinatorsPathAStaleSessionIsNeitherTranscribedNorFinished)
{
    auto task = HotkeyRecordingStopExecutor::schedulePostStopFileTranscription(
        "/tmp/a.wav", 3, false, "compose-file-stop", PostStopFlow::compose(5), model, continuation,
        SessionContinuationToken{5, 3});
    // The HUD appears during scheduling, before the check for a stale session, which is made when
    // the task runs.
    EXPECT_THAT(calls, ElementsAre("showComposeProcessing(compose-file-stop,5)"));
    calls.clear();
    // Changed after scheduling, so the check has to happen inside the task to notice it.
    continuation->canContinue = false;
    run(task);
    EXPECT_TRUE(calls.empty());
}

struct TokenlessCase {
    const char *name;
    bool compose;
    std::uint64_t activeSession;
    std::uint64_t currentGeneration;
    std::vector<std::string> expected;
};

class TokenlessExecutorTest : public ExecutorTest, public ::testing::WithParamInterface<TokenlessCase> {};

TEST_P(TokenlessExecutorTest, FinishesTheFlowsSessionAndTranscribesOnlyWhileItIsCurrent)
{
    const auto &c = GetParam();
    // The flow is for session 5. Only the field of the row's own mode is set, so a match cannot
    // come from the other mode's session.
    model->activeCompose = c.compose ? c.activeSession : 0;
    model->activePushToTalk = c.compose ? 0 : c.activeSession;
    model->generation = c.currentGeneration;
    auto flow = c.compose ? PostStopFlow::compose(5) : PostStopFlow::pushToTalk(5, model->provider);
    // With no continuation and no token, the task has to compare the session and the generation
    // with the model itself.
    auto task = HotkeyRecordingStopExecutor::schedulePostStopFileTranscription(
        "/tmp/a.wav", 3, false, "reason", flow, model, {}, std::nullopt);
    // Drops the HUD call made while scheduling, so the expected lists hold just what the task
    // does.
    calls.clear();
    run(task);
    EXPECT_EQ(calls, c.expected);
}

// Transcription needs both numbers to match: active session 6 against 5, or generation 4 against
// 3, leaves only the finish. The finish comes in each row, because nobody else would end the
// flow's session on this path. Its second number is 1 for compose and 0 for push-to-talk.
INSTANTIATE_TEST_SUITE_P(
    Cases, TokenlessExecutorTest,
    ::testing::Values(
        TokenlessCase{"composeCurrent", true, 5, 3, {"transcribeAndCompose(5,3)", "finishInteraction(5,1,1)"}},
        TokenlessCase{"composeOtherSession", true, 6, 3, {"finishInteraction(5,1,1)"}},
        TokenlessCase{"composeStaleGeneration", true, 5, 4, {"finishInteraction(5,1,1)"}},
        TokenlessCase{"pttCurrent", false, 5, 3, {"transcribeAndInsert(5,3,unavailable)", "finishInteraction(5,0,1)"}},
        TokenlessCase{"pttStaleGeneration", false, 5, 9, {"finishInteraction(5,0,1)"}}),
    [](const ::testing::TestParamInfo<TokenlessCase> &param) { return std::string(param.param.name); });

TEST_F(ExecutorTest, ATaskStartedWithACancelledTokenDoesNothing)
{
    auto task = HotkeyRecordingStopExecutor::schedulePostStopFileTranscription(
        "/tmp/a.wav", 3, false, "ptt-file-stop", PostStopFlow::pushToTalk(5, model->provider), model, continuation,
        SessionContinuationToken{5, 3});
    calls.clear();
    async::CancellationSource cancelled;
    // Cancelled before the task starts. The continuation would still allow the session, so the
    // empty list is due to the token alone, and even finishSession is left out.
    cancelled.cancel();
    async::runToCompletion(task(cancelled.token()));
    EXPECT_TRUE(calls.empty());
}

} // namespace
