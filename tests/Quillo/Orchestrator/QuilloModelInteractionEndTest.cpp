// Ending an interaction on the model: cancels with and without a kept
// partial transcript, finish, convergence of the HUD, the stop guard, the
// recording-start plans, a failed streaming stop and the focus restore.
#include <gtest/gtest.h>

#include <unistd.h>

#include "EndFlowBoundary.h"
#include "ModelTestFixture.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"

namespace quillo::orchestrator::testing {
namespace {

using inference::transcribe::session::SessionRecoveredTranscript;

// An empty call list gives an empty string, because back() on an empty vector is undefined; a
// comparison with an expected call then fails cleanly.
std::string lastCall(const hud::RecordingHUD &hud)
{
    return hud.calls().empty() ? std::string() : hud.calls().back();
}

bool contains(const std::vector<std::string> &calls, const std::string &call)
{
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// The tags of the snapshots after the first `skip`, each with its anomaly.
std::vector<std::string> tapeTags(const ModelFixture &fixture, std::size_t skip = 0)
{
    std::vector<std::string> tags;
    const auto events = fixture.reliability.tape().allEvents();
    // A skip at or past the number of events leaves the result empty. Passing the tape's earlier
    // length, as the compose plan test does, keeps just what one action added.
    for (std::size_t i = skip; i < events.size(); ++i)
        tags.push_back(events[i].tag + (events[i].anomaly ? " [" + *events[i].anomaly + "]" : std::string()));
    return tags;
}

// Shared base for these tests: a model on a fake clock, recorder and HUD, with a coordinator wired
// to the model through the boundary. The boundary notes the cancels that pass through it, so a
// test can check both what the coordinator asked for and what the model did with it.
class InteractionEndTest : public ::testing::Test {
protected:
    explicit InteractionEndTest(ModelFixtureOptions options = {}) : fixture(options)
    {
        // Fills boundary through the pointer and returns the coordinator. Both members are already
        // constructed as empty pointers when this body runs, so install can assign to them.
        coordinator = EndFlowBoundary::install(fixture.model, fixture.recorder, fixture.clock, &boundary);
    }

    // A push-to-talk press: the coordinator begins a session and keeps its runtime.
    std::uint64_t pressPushToTalk()
    {
        // The clock is not advanced here, so the press stays short of the hold threshold; a test
        // that needs recording advances the clock itself.
        coordinator->onDown(false);
        fixture.clock.runDue();
        const auto &runtime = coordinator->currentRuntime();
        // This has to be an EXPECT, since the ASSERT macros return without a value and do not
        // compile in a function with a result. A missing runtime yields 0, the same value the
        // session state reports for no active session.
        EXPECT_TRUE(runtime);
        return runtime ? runtime->sessionID() : 0;
    }

    // Needs a live runtime for sessionID, so call it after pressPushToTalk. A failed ASSERT leaves
    // just this helper; the calling test carries on.
    void keepTranscript(std::uint64_t sessionID, const std::string &text)
    {
        coordinator->setRecoverableTranscript(SessionRecoveredTranscript{text, "en", text}, sessionID);
        ASSERT_TRUE(coordinator->currentRuntime()->recoverableTranscript);
    }

    QuilloModel &model() { return *fixture.model; }
    app::InteractionSessionState &sessionState() { return model().interactionDomain().sessionState; }

    // Declared first and so destroyed last: the coordinator and the boundary were installed on
    // this fixture's model, recorder and clock, and this fixture's pointers to them go before
    // those do.
    ModelFixture fixture;
    std::shared_ptr<EndFlowBoundary> boundary;
    std::shared_ptr<interaction::InteractionCoordinator> coordinator;
};

// Cancels.

struct CancelCase {
    // Becomes the suffix of the generated test name, so it must be unique in the table and made of
    // characters googletest accepts there.
    const char *name;
    bool compose;
    // Passed to the model as raw text and expected unchanged in the log, even when it matches no
    // known reason.
    const char *reason;
    const char *transcript; // kept for the session, or none
    // May be true only in a row with a transcript, since the test builds its expected strings from
    // that pointer in this case.
    bool resultShown;
    // Not the opposite of resultShown: a plain cancel shows neither the result nor this error.
    bool timedOutError;
};

// WithParamInterface adds the parameter to a fixture that already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class CancelTableTest : public InteractionEndTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTableTest, EndsTheSessionAndShowsWhatTheReasonAllows)
{
    const auto &c = GetParam();
    const auto sid = pressPushToTalk();
    ASSERT_NE(sid, 0u);
    // The compose session reuses the id of the push-to-talk press, so both ids are active before a
    // compose cancel. That makes it visible which of the two the cancel clears.
    if (c.compose)
        model().beginComposeSessionState(sid, std::nullopt, std::nullopt);
    if (c.transcript)
        keepTranscript(sid, c.transcript);
    // Read before the cancel, so the later check proves that the cancel itself moved the
    // generation on, without fixing by how much.
    const auto generation = sessionState().currentInteractionGeneration();
    fixture.recordingHUD.clearCalls();

    if (c.compose)
        model().composeCancelInteraction(sid, c.reason);
    else
        model().pushToTalkCancelInteraction(sid, c.reason);

    const auto prefix = std::string(c.compose ? "ComposeHotkey" : "PushToTalkHotkey");
    EXPECT_EQ(fixture.messagesStartingWith(prefix + ": cancelInteraction"),
              std::vector<std::string>{prefix + ": cancelInteraction sid=" + std::to_string(sid) +
                                       " reason=" + c.reason});
    // A compose cancel clears the compose id alone and leaves the push-to-talk id in place; a
    // push-to-talk cancel clears its own. The stop request below follows the same split and is set
    // just for push-to-talk.
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), c.compose ? sid : 0u);
    EXPECT_EQ(sessionState().activeComposeSessionID(), 0u);
    EXPECT_FALSE(sessionState().isMicPermissionGranted());
    EXPECT_GT(sessionState().currentInteractionGeneration(), generation);
    EXPECT_EQ(sessionState().isPushToTalkStopRequested(sid), !c.compose);

    const auto &phase = fixture.recordingHUD.state().phase();
    const auto recovered = fixture.messagesStartingWith("Interaction: recovered partial result");
    // The text must arrive in three places: the HUD phase, the last transcription and the log. The
    // log counts bytes, so "half a sentence" is reported as chars=15.
    if (c.resultShown) {
        EXPECT_EQ(phase, hud::DynamicIslandPhase::result(QString::fromUtf8(c.transcript)));
        EXPECT_EQ(model().lastTranscription(), std::optional<std::string>(c.transcript));
        EXPECT_EQ(recovered, std::vector<std::string>{"Interaction: recovered partial result flow=" +
                                                      std::string(c.compose ? "compose.cancel" : "ptt.cancel") +
                                                      " sid=" + std::to_string(sid) + " reason=" + c.reason +
                                                      " chars=" + std::to_string(std::string(c.transcript).size())});
    } else {
        // Holds also for rows that kept a transcript, such as "cancelled": the text must not leak
        // into the log or the last transcription.
        EXPECT_TRUE(recovered.empty());
        EXPECT_FALSE(model().lastTranscription());
    }
    const std::string timedOut = "showTransientError(Session timed out, Partial result was unavailable.)";
    // Compares in both directions, so a row without the error fails if the error appears anywhere
    // among the calls, not just at the end.
    EXPECT_EQ(contains(fixture.recordingHUD.calls(), timedOut), c.timedOutError);
    if (c.timedOutError) {
        EXPECT_EQ(lastCall(fixture.recordingHUD), timedOut);
        EXPECT_EQ(fixture.recordingHUD.lastTransientErrorAutoHide(), QuilloModel::kNoSpeechErrorAutoHide);
    }
}

// The rows pair reasons with and without a kept transcript. The two timeouts and
// missingCompleteResult show kept text, while "cancelled" and an unparsed reason drop it. Without
// a transcript, watchdogTimeout raises the error but finalizationTimeout stays silent.
INSTANTIATE_TEST_SUITE_P(
    Reasons, CancelTableTest,
    ::testing::Values(
        CancelCase{"watchdogWithoutTranscript", false, "watchdogTimeout", nullptr, false, true},
        CancelCase{"watchdogWithTranscript", false, "watchdogTimeout", "half a sentence", true, false},
        CancelCase{"finalizationTimeoutWithTranscript", false, "finalizationTimeout", "kept", true, false},
        CancelCase{"missingCompleteResultWithTranscript", false, "missingCompleteResult", "kept", true, false},
        CancelCase{"cancelledWithTranscript", false, "cancelled", "kept", false, false},
        CancelCase{"finalizationTimeoutWithoutTranscript", false, "finalizationTimeout", nullptr, false, false},
        CancelCase{"unparsedReasonWithTranscript", false, "hotkey-listener-restarted", "kept", false, false},
        CancelCase{"composeWatchdogWithoutTranscript", true, "watchdogTimeout", nullptr, false, true},
        CancelCase{"composeWatchdogWithTranscript", true, "watchdogTimeout", "compose words", true, false},
        CancelCase{"composeCancelled", true, "cancelled", "compose words", false, false}),
    [](const ::testing::TestParamInfo<CancelCase> &param) { return std::string(param.param.name); });

// Reaches the cancel through the coordinator's own timer instead of calling the model directly, so
// it covers the path from clock to coordinator to boundary to model. Both rounds share one
// fixture, which also shows that a timed-out session does not block the next press.
TEST_F(InteractionEndTest, AHeldKeyPastTheWatchdogEndsWithTheKeptTextOrTheTimeoutError)
{
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "with a partial transcript" : "without");
        const auto sid = pressPushToTalk();
        fixture.clock.advance(std::chrono::seconds(1)); // past the hold threshold: recording
        if (kept)
            keepTranscript(sid, "spoken so far");
        // Released while the recorder still runs: the recognition hangs.
        fixture.recorder.recording = true;
        coordinator->onUp();
        fixture.clock.runDue();
        ASSERT_EQ(coordinator->state().phase.kind, app::PushToTalkPhase::Kind::processing);
        // Drops what the press and the release left behind, so the checks below see just the
        // effect of the watchdog; without clearing the cancels, the second round would also find
        // the first round's entry.
        fixture.recordingHUD.clearCalls();
        boundary->cancels.clear();
        fixture.clock.advance(std::chrono::seconds(30)); // the watchdog fires on its own

        EXPECT_EQ(boundary->cancels, std::vector<std::string>{"ptt " + std::to_string(sid) + " watchdogTimeout"});
        EXPECT_EQ(sessionState().activePushToTalkSessionID(), 0u);
        EXPECT_EQ(coordinator->state().phase.kind, app::PushToTalkPhase::Kind::idle);
        EXPECT_FALSE(coordinator->currentRuntime());
        if (kept) {
            EXPECT_EQ(fixture.recordingHUD.state().phase(), hud::DynamicIslandPhase::result(QStringLiteral("spoken so far")));
            EXPECT_EQ(model().lastTranscription(), std::optional<std::string>("spoken so far"));
        } else {
            EXPECT_EQ(lastCall(fixture.recordingHUD),
                      "showTransientError(Session timed out, Partial result was unavailable.)");
        }
        // The next round has to press with the recorder off, as the first one did.
        fixture.recorder.recording = false;
    }
}

// Uses a reason that does show kept text for the right session, so the refusal can come only from
// the id. A wrong id and a missing id are both refused, and neither uses up the transcript, which
// its own session may still need.
TEST_F(InteractionEndTest, ATranscriptOfAnotherSessionIsNotShownAndStaysInPlace)
{
    const auto sid = pressPushToTalk();
    keepTranscript(sid, "not yours");
    EXPECT_FALSE(model().presentRecoveredPartialResult(app::SessionTerminalReason::watchdogTimeout, sid + 1,
                                                       "transcription.failure"));
    EXPECT_FALSE(model().presentRecoveredPartialResult(app::SessionTerminalReason::watchdogTimeout, std::nullopt,
                                                       "transcription.failure"));
    EXPECT_TRUE(coordinator->currentRuntime()->recoverableTranscript);
    EXPECT_FALSE(model().lastTranscription());
}

TEST_F(InteractionEndTest, CancelResetsTheCueStateOfTheSessionRuntime)
{
    const auto sid = pressPushToTalk();
    app::InteractionCueState cue;
    // Makes the state differ from the empty one, so that the cancel has something to reset.
    cue.readyPlayed = true;
    coordinator->updateCueState(cue, sid);
    model().pushToTalkCancelInteraction(sid, "cancelled");
    // The runtime may be gone or replaced after the cancel; the cue state is checked only if this
    // session's runtime is still there.
    if (const auto &runtime = coordinator->currentRuntime(); runtime && runtime->sessionID() == sid) {
        EXPECT_EQ(runtime->cueState, app::InteractionCueState::empty());
    }
    EXPECT_EQ(coordinator->state().phase.kind, app::PushToTalkPhase::Kind::idle);
}

// Finish.

TEST_F(InteractionEndTest, FinishClearsTheSessionAndTellsTheCoordinatorWhenAsked)
{
    struct Case {
        bool clearCompose;
        bool notify;
    };
    // The middle case sets both flags and the outer two drop one each, so every flag is seen on
    // its own. With clearCompose off the compose id survives, and with notify off the coordinator
    // does not return to idle although the session ids are cleared.
    for (const auto c : {Case{false, true}, Case{true, true}, Case{true, false}}) {
        SCOPED_TRACE(std::to_string(c.clearCompose) + std::to_string(c.notify));
        const auto sid = pressPushToTalk();
        model().beginComposeSessionState(sid, std::nullopt, std::nullopt);
        keepTranscript(sid, "left over");
        model().finishInteraction(sid, c.clearCompose, c.notify);
        EXPECT_EQ(sessionState().activePushToTalkSessionID(), 0u);
        EXPECT_EQ(sessionState().activeComposeSessionID(), c.clearCompose ? 0u : sid);
        EXPECT_EQ(fixture.reliability.tape().newest()->tag, "interaction.finish sid=" + std::to_string(sid));
        const auto &runtime = coordinator->currentRuntime();
        if (runtime && runtime->sessionID() == sid) {
            // The transcript must be dropped even when the coordinator was not told and still
            // holds the runtime.
            EXPECT_FALSE(runtime->recoverableTranscript);
        }
        const bool idle = coordinator->state().phase.kind == app::PushToTalkPhase::Kind::idle;
        EXPECT_EQ(idle, c.notify);
        // The first case leaves a compose id and the last a coordinator that is not idle; either
        // would spoil the state the next press starts from.
        model().finishInteraction(sid, true, true); // leave nothing for the next round
    }
}

// A late finish can name a session that has already been replaced. It must match by id before it
// clears anything, or it would wipe the cue state, the transcript and the active id of the session
// now running.
TEST_F(InteractionEndTest, FinishOfAReplacedSessionLeavesTheNewerRuntimeAlone)
{
    const auto older = pressPushToTalk();
    model().finishInteraction(older, false, true);
    const auto newer = pressPushToTalk();
    // With equal ids the second finish would rightly clear the session, and the test would prove
    // nothing.
    ASSERT_NE(newer, older);
    app::InteractionCueState cue;
    cue.readyPlayed = true;
    coordinator->updateCueState(cue, newer);
    keepTranscript(newer, "newer words");

    model().finishInteraction(older, false, true);

    EXPECT_EQ(coordinator->currentRuntime()->cueState, cue);
    EXPECT_TRUE(coordinator->currentRuntime()->recoverableTranscript);
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), newer);
}

// The check is a query with a side effect: with a recorder it returns true and leaves the session
// alone, and without one it returns false after showing an error, noting an anomaly and ending the
// interaction. A caller that gets false has nothing left to clean up.
TEST_F(InteractionEndTest, StopWithoutARecorderEndsTheInteraction)
{
    const auto sid = pressPushToTalk();
    fixture.recorder.recording = true;
    EXPECT_TRUE(model().hasActiveRecorderForStopRecording(sid));
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), sid);

    fixture.recorder.recording = false;
    fixture.recordingHUD.clearCalls();
    EXPECT_FALSE(model().hasActiveRecorderForStopRecording(sid));
    // Compares the whole list, so ending the interaction may add no further HUD call after the
    // error.
    EXPECT_EQ(fixture.recordingHUD.calls(),
              std::vector<std::string>{"showTransientError(Recording not started yet. Try again., nil)"});
    EXPECT_EQ(fixture.recordingHUD.lastTransientErrorAutoHide(), std::chrono::seconds(2));
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), 0u);
    EXPECT_TRUE(contains(tapeTags(fixture), "recording.stop.no_active_recorder sid=" + std::to_string(sid) +
                                                " [stop_without_active_recorder]"));
    EXPECT_EQ(coordinator->state().phase.kind, app::PushToTalkPhase::Kind::idle);
}

TEST_F(InteractionEndTest, AFailedStreamingStopTearsDownAndFinishes)
{
    const auto sid = pressPushToTalk();
    model().beginComposeSessionState(sid, std::nullopt, std::nullopt);
    // The task stays in a local while the clock runs what is due, and the results are read only
    // after that.
    auto task = model().finalizeStreamingStopFailure(sid, true);
    fixture.clock.runDue();
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), 0u);
    EXPECT_EQ(sessionState().activeComposeSessionID(), 0u);
    EXPECT_EQ(coordinator->state().phase.kind, app::PushToTalkPhase::Kind::idle);
    EXPECT_EQ(fixture.reliability.tape().newest()->tag, "interaction.finish sid=" + std::to_string(sid));
}

// Recording-start plans.

TEST_F(InteractionEndTest, APushToTalkPlanLogsShowsAndFinishes)
{
    const auto sid = pressPushToTalk();
    app::PushToTalkRecordingStartPlan plan;
    plan.micPermissionGranted = false;
    plan.logMessages = {"first line", "second line"};
    plan.transientErrorTitle = "Microphone access is off";
    plan.transientErrorUsesNoSpeechAutoHide = true;
    plan.finishInteraction = true;
    fixture.recordingHUD.clearCalls();
    model().applyPushToTalkRecordingStartPlan(plan, sid);
    const auto messages = fixture.messages();
    const auto first = std::find(messages.begin(), messages.end(), "first line");
    // Both iterators are checked before use, as stepping past the end is undefined. The two
    // messages must be neighbours, in the order the plan gives.
    ASSERT_NE(first, messages.end());
    ASSERT_NE(first + 1, messages.end());
    EXPECT_EQ(*(first + 1), "second line");
    EXPECT_FALSE(sessionState().isMicPermissionGranted());
    // Looks at the first call only, since finishing the interaction may add calls of its own.
    EXPECT_EQ(fixture.recordingHUD.calls().front(), "showTransientError(Microphone access is off, nil)");
    EXPECT_EQ(fixture.recordingHUD.lastTransientErrorAutoHide(), QuilloModel::kNoSpeechErrorAutoHide);
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), 0u);

    const auto next = pressPushToTalk();
    app::PushToTalkRecordingStartPlan started;
    // Leaves the permission and the auto-hide flag at their defaults: permission then counts as
    // granted, undoing the denial from the first plan, and the error hides after two seconds
    // instead of the no-speech time.
    started.transientErrorTitle = "Short note";
    model().applyPushToTalkRecordingStartPlan(started, next);
    EXPECT_TRUE(sessionState().isMicPermissionGranted());
    EXPECT_EQ(fixture.recordingHUD.lastTransientErrorAutoHide(), std::chrono::seconds(2));
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), next);
}

TEST_F(InteractionEndTest, AComposePlanClearsTheComposeSessionBeforeItFinishes)
{
    const auto sid = pressPushToTalk();
    model().beginComposeSessionState(sid, std::nullopt, std::nullopt);
    ASSERT_TRUE(fixture.recordingHUD.state().isComposeSessionActive());
    app::ComposeRecordingStartPlan plan;
    plan.resetComposeSession = true;
    plan.finishInteraction = true;
    // Counts the snapshots so far, so that front() below is the first one the plan itself caused.
    // The clear at the front and the finish at the back prove the order of the two steps.
    const auto before = tapeTags(fixture).size();
    model().applyComposeRecordingStartPlan(plan, sid);
    EXPECT_FALSE(fixture.recordingHUD.state().isComposeSessionActive());
    EXPECT_EQ(sessionState().activeComposeSessionID(), 0u);
    EXPECT_EQ(sessionState().activePushToTalkSessionID(), 0u);
    const auto tags = tapeTags(fixture, before);
    ASSERT_FALSE(tags.empty());
    EXPECT_EQ(tags.front(), "session.clear.compose");
    EXPECT_EQ(tags.back(), "interaction.finish sid=" + std::to_string(sid));
}

// The HUD after finishing, on the panel.

class PanelFinishTest : public InteractionEndTest {
protected:
    PanelFinishTest() : InteractionEndTest(panelOptions()) {}
    // Static because it runs while the base class is still to be constructed, when no member
    // function may be called on the object.
    static ModelFixtureOptions panelOptions()
    {
        ModelFixtureOptions options;
        options.panelHUD = true;
        return options;
    }
};

TEST_F(PanelFinishTest, ACaptureHUDLeftAfterTheLastSessionReturnsToTheMiniPill)
{
    const auto sid = pressPushToTalk();
    // Puts the panel into a capture phase by hand, with nothing recording behind it, so finishing
    // the last session leaves it orphaned.
    fixture.panel->showListening(true, {});
    model().finishInteraction(sid, true, true);
    EXPECT_EQ(fixture.panel->state().phase(), hud::DynamicIslandPhase::mini());
    // The snapshot adds what it finds itself: a capture HUD without a session.
    EXPECT_EQ(tapeTags(fixture).back(), "interaction.finish.converge_hud sid=" + std::to_string(sid) +
                                           " [no_active_session_but_capture_hud_active,"
                                           "orphan_capture_hud_after_finish]");
}

// Three reasons to leave the HUD alone, run in turn on one fixture. Each is removed before the
// next begins, so that a HUD that stays can be put down to the reason under test.
TEST_F(PanelFinishTest, TheHUDStaysWhileSomethingStillRunsOrForACard)
{
    // Still recording.
    auto sid = pressPushToTalk();
    fixture.panel->showListening(true, {});
    fixture.recorder.recording = true;
    model().finishInteraction(sid, true, true);
    EXPECT_EQ(fixture.panel->state().phase(), hud::DynamicIslandPhase::listening());
    fixture.recorder.recording = false;

    // Another session still active.
    sid = pressPushToTalk();
    // A different id under compose, together with clearCompose off below, keeps one session active
    // after the push-to-talk one has finished.
    model().beginComposeSessionState(sid + 100, std::nullopt, std::nullopt);
    fixture.panel->showListening(true, {});
    model().finishInteraction(sid, false, true);
    EXPECT_EQ(fixture.panel->state().phase(), hud::DynamicIslandPhase::listening());
    // Without this the compose session would still be active in the last part and could itself
    // explain why the card stays.
    model().clearComposeSessionIfMatching(sid + 100);

    // A card is not a capture HUD.
    sid = pressPushToTalk();
    fixture.panel->showTransientError(QStringLiteral("Oops"), std::nullopt, std::chrono::seconds(2));
    model().finishInteraction(sid, true, true);
    EXPECT_EQ(fixture.panel->state().phase().kind(), hud::DynamicIslandPhase::Kind::Error);
}

// Focus restore.

// Runs the restore on the fixture; whether it was still waiting before 40 ms passed.
bool restoreFocus(ModelFixture &fixture)
{
    bool done = false;
    // The lambda captures nothing and takes references as parameters, because captures live in the
    // lambda object and not in the coroutine frame. The model and the flag both outlive the task.
    auto run = [](QuilloModel &model, bool &flag) -> QCoro::Task<> {
        co_await model.restoreTargetFocusIfNeeded();
        flag = true;
    };
    auto task = run(*fixture.model, done);
    // The task runs at once up to its first real suspension, so the flag is already set here if
    // the restore had nothing to wait for.
    const bool waiting = !done;
    fixture.clock.advance(std::chrono::milliseconds(40));
    EXPECT_TRUE(done);
    return waiting;
}

// Focus is given back only if a process was captured, it is not this one, and this one is now in
// front. Any other application in front means the user has moved on, and pulling focus away would
// be wrong.
TEST(FocusRestoreTest, ActivatesTheCapturedApplicationOnlyWhenThisOneTookTheFront)
{
    const std::int32_t own = ::getpid();
    // Just a number different from our own; the fake looks applications up by pid, so no such
    // process has to exist.
    const std::int32_t editor = own + 1000;
    struct Case {
        const char *name;
        std::optional<std::int32_t> captured;
        std::optional<std::int32_t> front;
        // Decides whether the fake lists the editor at all. In the last case the activation is
        // still attempted, but the restore does not wait after it.
        bool editorHasWindow;
        std::vector<std::int32_t> activations;
        bool waits;
    };
    const std::vector<Case> cases{
        {"weTookTheFront", editor, own, true, {editor}, true},
        {"anotherApplicationInFront", editor, editor + 1, true, {}, false},
        {"nothingInFront", editor, std::nullopt, true, {}, false},
        {"capturedIsUs", own, own, true, {}, false},
        {"noCapturedProcess", std::nullopt, own, true, {}, false},
        {"capturedHasNoWindowAnyMore", editor, own, false, {editor}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new fixture for each case, so that recorded activations do not carry over.
        ModelFixture fixture;
        fixture.runningApplications.byPid[own] = "quillo";
        if (c.editorHasWindow)
            fixture.runningApplications.byPid[editor] = "editor";
        fixture.runningApplications.frontmostPid = c.front;
        // With no pid this is still a captured focus, just without a process; the next test covers
        // having no captured focus at all.
        fixture.model->interactionDomain().sessionState.setCapturedFocus(app::CapturedFocus{c.captured});
        EXPECT_EQ(restoreFocus(fixture), c.waits);
        EXPECT_EQ(fixture.runningApplications.activations, c.activations);
    }
}

TEST(FocusRestoreTest, NoCapturedFocusDoesNothing)
{
    ModelFixture fixture;
    // Our own process is in front, as in the case that does activate, so the missing capture is
    // the one reason to do nothing.
    fixture.runningApplications.frontmostPid = ::getpid();
    EXPECT_FALSE(restoreFocus(fixture));
    EXPECT_TRUE(fixture.runningApplications.activations.empty());
}

} // namespace
} // namespace quillo::orchestrator::testing
