// The coordinator against a dictation model that logs every boundary call:
// hold, tap-compose-tap, the "not armed" release, timers, preflight, stale
// runtimes and post-stop tasks, a vanished model, the compose first-audio
// watchdog and injected faults.
#include <gmock/gmock.h>

#include "InteractionTestDoubles.h"
#include "quillo/async/MainThread.h"

using namespace quillo;
using namespace quillo::interaction;
using namespace quillo::interaction::testing;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

using Phase = app::PushToTalkPhase;

// Wires a real coordinator to a scripted recorder and a logging model, both writing to one call
// list, so the order across the two can be checked. A test sends key events, moves the manual
// clock and then compares what takeCalls() returns with the coordinator's phase, runtime and log
// lines. Push-to-talk starts when the key has been down for 200 ms; a shorter press starts
// compose.
class CoordinatorTest : public ::testing::Test {
protected:
    CoordinatorTest()
        : model(std::make_shared<RecordingModel>(calls, clock)), recorder(calls)
    {
        // The model gets these back references after construction: a pointer to itself, the
        // recorder, and further down the coordinator, which can only be made once the model
        // exists.
        model->self = model;
        model->recorder = &recorder;
        coordinator = InteractionCoordinator::make(std::make_shared<InteractionBoundaryBridge>(model), recorder,
                                                   app::PushToTalkHotkeyConfig{}, clock);
        model->coordinator = coordinator;
    }
    ~CoordinatorTest() override
    {
        // Frees a transcription that a test left hanging. The pointer is checked because one test
        // drops the model.
        if (model)
            model->transcriptionDone.set();
        // The coordinator goes before the events are drained, so queued callbacks run without it
        // but while the clock, the list and the recorder still exist.
        coordinator.reset();
        async::drainEvents();
    }

    void advance(int ms) { clock.advance(std::chrono::milliseconds(ms)); }
    // Runs what the last input queued (session tasks start at once; this
    // settles anything that hopped through the event loop).
    void settle() { clock.runDue(); }
    void hold()
    {
        // Key down plus exactly the 200 ms threshold. The key stays down, so a test that wants the
        // release has to send it.
        coordinator->onDown(false);
        advance(200);
    }
    // Empties the list as it reads it, so each check covers only what happened since the last one.
    // The vector itself stays in place, and the references held by the model and the recorder
    // remain valid.
    std::vector<std::string> takeCalls() { return std::exchange(calls, {}); }
    bool logged(const std::string &text) const
    {
        return std::any_of(model->logs.begin(), model->logs.end(),
                           [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }
    long countLogs(const std::string &text) const
    {
        return std::count_if(model->logs.begin(), model->logs.end(),
                             [&](const std::string &line) { return line.find(text) != std::string::npos; });
    }

    // The clock and the list come first because the model and the recorder are built from them;
    // the coordinator comes last and is destroyed first.
    async::ManualClock clock;
    std::vector<std::string> calls;
    std::shared_ptr<RecordingModel> model;
    ScriptedRecorder recorder;
    std::shared_ptr<InteractionCoordinator> coordinator;
};

TEST_F(CoordinatorTest, HoldRecordsAFileAndHandsItToTranscriptionOnRelease)
{
    coordinator->onDown(false);
    // Readiness is asked before anything changes, and the session begins only after the phase has
    // moved to hotkeyHeld.
    EXPECT_THAT(takeCalls(), ElementsAre("ensureReady=1", "phase=hotkeyHeld", "pushToTalkBegin(1)"));
    ASSERT_TRUE(coordinator->currentRuntime());
    EXPECT_EQ(coordinator->currentRuntime()->sessionGeneration, 1u);
    EXPECT_EQ(coordinator->currentRuntime()->capturedFocus, app::CapturedFocus{42});
    EXPECT_TRUE(logged("InteractionCoordinator: policy.resolve sid=0 preflight_ready=true policy_id=" +
                       model->policy.policyID));

    // One millisecond short of the threshold nothing may happen; the next one completes the 200 ms
    // and starts the recording.
    advance(199);
    EXPECT_THAT(takeCalls(), IsEmpty());
    advance(1);
    // The recorder starts between preparing and applying the plan, and captureReady comes last,
    // once the input is live.
    EXPECT_THAT(takeCalls(), ElementsAre("phase=recording", "preparePushToTalkStart(1,1)", "recorder.start",
                                         "applyPushToTalkPlan(1,finish=0)", "captureReady(1)"));
    EXPECT_EQ(coordinator->state().captureInput, app::CaptureInput::live);
    EXPECT_EQ(coordinator->currentRuntime()->captureLease, (CaptureLease{1, 1, app::InteractionMode::pushToTalk}));

    coordinator->onUp();
    EXPECT_THAT(takeCalls(), ElementsAre("phase=processing", "cancelDeferredMute", "signalRelease", "recorder.stop",
                                         "showThinking(ptt-file-stop)", "transcribeAndInsert(1,1,unavailable)"));
    // The transcription is still waiting, and it is the one task left of the session.
    EXPECT_EQ(coordinator->runtimeSnapshot().activeTaskKinds, std::vector<std::string>{"sessionProcessing"});

    model->transcriptionDone.set();
    settle();
    // The model hears that the interaction is finished before the phase returns to idle.
    EXPECT_THAT(takeCalls(), ElementsAre("finishInteraction(1,0,0)", "phase=idle"));
    EXPECT_EQ(coordinator->currentRuntime(), nullptr);
    EXPECT_EQ(coordinator->state().phase, Phase::idle());
    // Push-to-talk sessions leave no compose lines.
    EXPECT_FALSE(logged("compose.summary"));
}

// Tap or hold by the key events' own times (threshold 200 ms): the clock
// stands for the main thread, which may not have run the threshold timer by
// the time the release is handled.
struct KeyTimesCase {
    const char *name;
    std::uint64_t downAtMs;
    std::uint64_t upAtMs;
    // Kept apart from the key times, so a row can describe a main thread that lags behind the
    // keyboard.
    int clockMsBeforeRelease; // how far the main thread's clock moved meanwhile
    bool hold;
};

class CoordinatorKeyTimesTest : public CoordinatorTest, public ::testing::WithParamInterface<KeyTimesCase> {};

TEST_P(CoordinatorKeyTimesTest, TapOrHoldFollowsTheKeyEventTimes)
{
    const auto &c = GetParam();
    // With times given, the difference between the two events decides and not the clock, which may
    // not have moved at all.
    coordinator->onDown(false, c.downAtMs);
    advance(c.clockMsBeforeRelease);
    coordinator->onUp(c.upAtMs);
    settle();
    const auto seen = takeCalls();
    const auto has = [&](const std::string &call) { return std::find(seen.begin(), seen.end(), call) != seen.end(); };
    if (c.hold) {
        // The recording starts before the release stops it: the pre-roll
        // carries what was said while the threshold was pending.
        EXPECT_TRUE(has("recorder.start")) << ::testing::PrintToString(seen);
        EXPECT_TRUE(has("recorder.stop")) << ::testing::PrintToString(seen);
        EXPECT_TRUE(has("phase=processing")) << ::testing::PrintToString(seen);
        EXPECT_FALSE(has("composeBegin(1)"));
        // Both calls have to be there in this order even when the release is what reveals the
        // hold; a stop without a start would lose the speech.
        EXPECT_LT(std::find(seen.begin(), seen.end(), "recorder.start"),
                  std::find(seen.begin(), seen.end(), "recorder.stop"));
    } else {
        EXPECT_TRUE(has("composeBegin(1)")) << ::testing::PrintToString(seen);
        EXPECT_EQ(coordinator->state().phase, Phase::composing());
    }
    // A threshold timer that fires afterwards changes nothing.
    const auto phase = coordinator->state().phase;
    advance(1000);
    EXPECT_EQ(coordinator->state().phase, phase);
}

// The limit is 200 ms: 199 is a tap although the clock has moved 150 ms, and 320 is a hold
// although it has not moved. In the wrap row the 32-bit counter runs over: 0x100 ms up to the wrap
// plus 0x2c after it make 256 + 44 = 300 ms, a hold.
INSTANTIATE_TEST_SUITE_P(
    Presses, CoordinatorKeyTimesTest,
    ::testing::Values(KeyTimesCase{"held_320_ms_timer_not_yet_run", 10000, 10320, 0, true},
                      KeyTimesCase{"held_320_ms_timer_ran_on_time", 10000, 10320, 200, true},
                      KeyTimesCase{"held_150_ms_handled_late_is_a_tap", 10000, 10150, 0, false},
                      KeyTimesCase{"held_199_ms_is_a_tap", 10000, 10199, 150, false},
                      KeyTimesCase{"held_300_ms_across_the_counter_wrap", 0xffffff00ULL, 0x2cULL, 0, true}),
    [](const auto &row) { return std::string(row.param.name); });

// A release the listener has already read but not yet delivered decides
// before the threshold timer that fired meanwhile.
TEST_F(CoordinatorTest, AThresholdTimerQueuesBehindAReleaseWaitingToBeDelivered)
{
    coordinator->onDown(false, 1000);
    // The listener read the release 120 ms after the press and queued its
    // report; the main thread gets to it only after the threshold's time.
    model->reportsPending = true;
    // Posted before the clock moves, so it stands ahead of anything the threshold timer queues
    // later. It clears the flag and then reports the release, held for 1120 − 1000 = 120 ms.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [this] {
            model->reportsPending = false;
            coordinator->onUp(1120);
        },
        Qt::QueuedConnection);
    // The timer fires while a report is pending, so it must not decide yet but go to the back of
    // the event queue.
    advance(200);
    async::drainEvents();
    EXPECT_EQ(coordinator->state().phase, Phase::composing());
    // When the postponed timer gets its turn, the release has been handled and the key is up, so
    // it starts nothing.
    EXPECT_TRUE(logged("holdThresholdElapsed but hotkey not down")) << ::testing::PrintToString(model->logs);
    EXPECT_FALSE(logged("holdThresholdElapsed -> recording"));
}

TEST_F(CoordinatorTest, TapComposeTapRecordsComposeAndWritesItsTraceOnce)
{
    coordinator->onDown(false);
    advance(50);
    coordinator->onUp();
    // One press gives session 1 two generations: the push-to-talk begin takes 1, and the switch to
    // compose takes 2, which the later calls carry.
    EXPECT_THAT(takeCalls(), ElementsAre("ensureReady=1", "phase=hotkeyHeld", "pushToTalkBegin(1)",
                                         "phase=composing", "composeBegin(1)", "prepareComposeStart(1,2)",
                                         "recorder.start", "presentComposeHUD", "applyComposePlan(1,finish=0)",
                                         "captureReady(1)"));
    EXPECT_EQ(coordinator->currentRuntime()->mode, app::InteractionMode::compose);
    advance(1000); // the cancelled hold threshold never fires
    EXPECT_THAT(takeCalls(), IsEmpty());

    coordinator->onDown(false);
    EXPECT_TRUE(logged("InteractionCoordinator: compose stop armed sid=1"));
    // Reports progress from inside the transcription call, so the session is already marked as
    // finalized when it ends and the summary says completed.
    model->onTranscribe = [this] {
        coordinator->setSessionProgress(app::SessionProgress{app::SessionProgress::Stage::finalized});
    };
    coordinator->onUp();
    EXPECT_THAT(takeCalls(), ElementsAre("ensureReady=1", "phase=composeProcessing", "cancelDeferredMute",
                                         "recorder.stop", "showComposeProcessing(compose-file-stop,1)",
                                         "transcribeAndCompose(1,2)"));
    model->transcriptionDone.set();
    settle();
    EXPECT_THAT(takeCalls(), ElementsAre("finishInteraction(1,1,0)", "phase=idle"));

    // A late notice from the model finds the session written.
    coordinator->notifyInteractionFinished(1);
    // The space after the number keeps sid=1 from also matching sid=10.
    EXPECT_EQ(countLogs("compose.summary sid=1 "), 1);
    EXPECT_EQ(countLogs("compose.failure_bucket sid=1 "), 1);
    EXPECT_TRUE(logged("[DIAG] compose.summary sid=1 generation=2 "));
    // No first audio was reported for this file recording, so the stop counts as coming before it;
    // the outcome is still completed.
    EXPECT_TRUE(logged("stop_requested_before_first_audio=1 terminal_outcome=completed"));
    const auto steps = model->steps;
    // rfind with position 0 tests for a prefix. Starting and stopping compose must leave a single
    // toggle step between them.
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const std::string &s) { return s.rfind("composeTapToggle", 0) == 0; }),
              1);
}

TEST_F(CoordinatorTest, AReleaseDuringComposeWhosePressCameBeforeComposeIsNotArmed)
{
    coordinator->onDown(false);
    coordinator->onUp(); // the tap: compose starts
    takeCalls();
    const auto stepsBefore = model->steps.size();
    // The second release has no new press before it. Were it taken as a stop, a stray release
    // right after the tap would end compose at once.
    coordinator->onUp();
    EXPECT_TRUE(logged("InteractionCoordinator: compose onUp ignored (not armed) sid=1"));
    // An unchanged step count shows that the release did not reach the state machine at all.
    EXPECT_EQ(model->steps.size(), stepsBefore);
    EXPECT_EQ(coordinator->state().phase, Phase::composing());
    EXPECT_THAT(takeCalls(), IsEmpty());
}

TEST_F(CoordinatorTest, CancelledTimersDispatchNothingAndAWatchdogEndsAStuckSession)
{
    hold();
    coordinator->onUp();
    takeCalls();
    // Processing: the release re-armed the watchdog; the transcription hangs.
    // No inference yet counts as idle: 12 s plus the 8 s idle extension.
    EXPECT_TRUE(logged("watchdog reschedule sid=1 watchdog_ms=20000"));
    const auto steps = model->steps.size();
    // One millisecond before the 20 s limit no step may be taken.
    advance(19'999);
    EXPECT_EQ(model->steps.size(), steps);
    advance(1);
    // Fatal, because the next check reads the element at this index.
    ASSERT_GT(model->steps.size(), steps);
    EXPECT_EQ(model->steps[steps].rfind("timeout(", 0), 0u) << model->steps[steps];
    const auto log = takeCalls();
    EXPECT_THAT(log, ::testing::Contains("pushToTalkCancel(1,watchdogTimeout)"));
    EXPECT_EQ(coordinator->state().phase, Phase::idle());
    EXPECT_EQ(coordinator->currentRuntime(), nullptr) << "cancelAll to idle tears the runtime down";

    // A finished session's timers are cancelled: nothing fires later.
    model->transcriptionDone.set();
    settle();
    const auto quiet = model->steps.size();
    advance(60'000);
    EXPECT_EQ(model->steps.size(), quiet);
}

TEST_F(CoordinatorTest, PreflightRefusedInIdleIsIgnoredAndWhileRecordingCancelsEverything)
{
    model->ready = false;
    coordinator->onDown(false);
    EXPECT_TRUE(logged("InteractionCoordinator: preflight not ready; ignoring hotkeyDown"));
    EXPECT_THAT(model->steps, IsEmpty());
    // A refused press uses up no session number, so the hold below becomes session 1.
    EXPECT_EQ(coordinator->state().sessionID, 0u);

    model->ready = true;
    hold();
    ASSERT_EQ(coordinator->state().phase, Phase::recording());
    takeCalls();
    model->ready = false;
    // A second press without a release: readiness is asked again even though a recording is
    // running.
    coordinator->onDown(false);
    EXPECT_TRUE(logged("InteractionCoordinator: preflight blocked while active; forcing cancel phase=recording"));
    // The capture goes with the session (this model's cancel leaves it running).
    EXPECT_THAT(takeCalls(), ElementsAre("ensureReady=0", "phase=idle", "pushToTalkCancel(1,startupGated)",
                                         "recorder.cancel", "cancelDeferredMute"));
    EXPECT_EQ(coordinator->currentRuntime(), nullptr);
}

TEST_F(CoordinatorTest, ANewSessionCancelsTheOldRuntimesRecognition)
{
    model->streaming = true;
    hold();
    // With streaming the supplier is made after the plan is applied, and the realtime session
    // starts before captureReady.
    EXPECT_THAT(takeCalls(), ElementsAre("ensureReady=1", "phase=hotkeyHeld", "pushToTalkBegin(1)",
                                         "phase=recording", "preparePushToTalkStart(1,1)", "recorder.startStreaming",
                                         "applyPushToTalkPlan(1,finish=0)", "makeSupplier",
                                         "startRealtime(pushToTalk,1)", "captureReady(1)"));
    coordinator->onUp();
    // The streaming stop finalizes the running recognition, so no file transcription follows.
    EXPECT_THAT(takeCalls(), ElementsAre("phase=processing", "cancelDeferredMute", "signalRelease",
                                         "recorder.stopStreaming", "finalizePushToTalkStreamingStop(1)"));
    EXPECT_EQ(coordinator->runtimeSnapshot().activeTaskKinds, std::vector<std::string>{"sessionProcessing"});

    // Session 1 is still being finalized, so its recognition has to be cancelled or its late
    // result could run into session 2.
    coordinator->onDown(false); // a restart during processing
    settle();
    const auto log = takeCalls();
    EXPECT_THAT(log, ::testing::Contains("recognitionCancelled(1)"));
    EXPECT_THAT(log, ::testing::Contains("pushToTalkBegin(2)"));
    EXPECT_EQ(coordinator->currentRuntime()->sessionID(), 2u);
}

TEST_F(CoordinatorTest, ATransportSupplierFailureFailsTheStartWithoutACaptureInput)
{
    model->streaming = true;
    model->supplierFails = true;
    hold();
    // The failed supplier leads to a second applyPushToTalkPlan with finish=1. Neither
    // startRealtime nor captureReady follows, which is why input and lease stay empty.
    EXPECT_THAT(takeCalls(), ElementsAre("ensureReady=1", "phase=hotkeyHeld", "pushToTalkBegin(1)",
                                         "phase=recording", "preparePushToTalkStart(1,1)", "recorder.startStreaming",
                                         "applyPushToTalkPlan(1,finish=0)", "makeSupplier",
                                         "applyPushToTalkPlan(1,finish=1)"));
    EXPECT_EQ(coordinator->state().captureInput, std::nullopt);
    EXPECT_EQ(coordinator->currentRuntime()->captureLease, std::nullopt);
}

TEST_F(CoordinatorTest, APostStopTaskOfAReplacedSessionIsCancelledAtOnce)
{
    hold();
    // The hook cancels from within the HUD call, that is, after the release has begun the stop and
    // before its task can be kept. The task returned then belongs to a session that no longer
    // exists.
    model->onShowThinking = [this] { coordinator->cancelAll("cancelled"); };
    takeCalls();
    coordinator->onUp();
    const auto log = takeCalls();
    EXPECT_THAT(log, ::testing::Contains("showThinking(ptt-file-stop)"));
    // Neither a transcription nor a finish may come from that task; the cancel has already ended
    // the session.
    EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr("transcribeAndInsert"))));
    EXPECT_THAT(log, ::testing::Not(::testing::Contains(HasSubstr("finishInteraction"))));
}

TEST_F(CoordinatorTest, WithTheModelGoneAKeyDownIsIgnoredAndNothingIsLogged)
{
    // The bridge does not keep the model alive, so dropping the fixture's pointer ends it while
    // the coordinator lives on.
    model.reset();
    coordinator->onDown(false);
    coordinator->onUp();
    EXPECT_THAT(calls, IsEmpty());
    EXPECT_EQ(coordinator->state().sessionID, 0u);
    EXPECT_EQ(coordinator->state().phase, Phase::idle());
}

TEST(InteractionBoundaryBridgeTest, AnswersNeutrallyOnceTheModelIsGone)
{
    // An empty weak pointer fails to lock just as one to a destroyed model does, so no model is
    // needed here.
    InteractionBoundaryBridge bridge{std::weak_ptr<InteractionBoundary>()};
    EXPECT_FALSE(bridge.ensureReadyForTranscription());
    const auto policy = bridge.resolveFrozenSessionPolicy(nullptr);
    // The fallback is a complete policy with finite limits: a 12 s push-to-talk watchdog, 15 s for
    // finalizing and 3 s to connect with one retry. Compose alone has no watchdog limit.
    EXPECT_EQ(policy.providerIdentifier, "unavailable");
    EXPECT_EQ(policy.source, app::SessionPolicySource::fallback);
    EXPECT_EQ(policy.capture.pushToTalkWatchdog, app::CaptureWatchdogPolicy::bounded(12000));
    EXPECT_EQ(policy.capture.composeWatchdog, app::CaptureWatchdogPolicy::unlimited());
    EXPECT_EQ(policy.finalization.pushToTalkTimeout, std::chrono::seconds(15));
    EXPECT_EQ(policy.realtimeHealth.connectTimeout, std::chrono::seconds(3));
    EXPECT_EQ(policy.realtimeHealth.maxConnectRetries, 1);
    EXPECT_EQ(bridge.pushToTalkBeginInteraction(1, std::nullopt), std::nullopt);
    EXPECT_EQ(bridge.currentInteractionGeneration(), 0u);
    EXPECT_FALSE(bridge.consumeInjectedEffectFault(InteractionBoundary::FaultKind::startRecording));
    EXPECT_EQ(bridge.recordingStopRuntime(), nullptr);
    // The coroutine has to complete with an empty result; one that never finished would hang this
    // call.
    EXPECT_EQ(async::runToCompletion(bridge.preparePushToTalkRecordingStart(1, 1)).has_value(), false);
    // Failure comes back as an error value with domain and code, not as a null supplier.
    const auto supplier = bridge.makeSessionTransportSupplier(nullptr);
    ASSERT_FALSE(supplier);
    EXPECT_EQ(supplier.error().domain, "InteractionBoundary");
    EXPECT_EQ(supplier.error().code, 1);
    EXPECT_EQ(supplier.error().description, "InteractionBoundary unavailable");
}

class ComposeStreamingTest : public CoordinatorTest {
protected:
    // Brings session 1 to the point where the stream is connected but no audio is reported as
    // sent. The clock does not move meanwhile, so the tests count their time from zero.
    void startComposeStream()
    {
        model->streaming = true;
        coordinator->onDown(false);
        coordinator->onUp();
        // Checked before takeCalls() empties the list, to make sure the stream really started.
        EXPECT_THAT(calls, ::testing::Contains("startRealtime(compose,1)"));
        takeCalls();
        coordinator->noteComposeLifecycleEvent(1, RecognitionSessionLifecycleEventName::sessionStart);
        coordinator->noteComposeLifecycleEvent(1, RecognitionSessionLifecycleEventName::wsConnected);
        coordinator->setSessionProgress(app::SessionProgress{app::SessionProgress::Stage::connected});
    }
};

TEST_F(ComposeStreamingTest, AStreamThatConnectsButSendsNoAudioIsCancelledAfterTheConnectTimeout)
{
    startComposeStream();
    EXPECT_THAT(coordinator->runtimeSnapshot().activeTaskKinds, ::testing::Contains("firstAudioWatchdog"));
    // The limit is 3 s: silent at 2999 ms, cancelled at 3000 ms.
    advance(2'999);
    EXPECT_THAT(takeCalls(), IsEmpty());
    advance(1);
    EXPECT_THAT(takeCalls(), ::testing::Contains("composeCancel(1,failure)"));
    EXPECT_EQ(coordinator->state().phase, Phase::idle());
    EXPECT_EQ(countLogs("compose.summary sid=1 "), 1);
    EXPECT_TRUE(logged("ws_connected=1 first_audio_frame_sent=0"));
    EXPECT_TRUE(logged("terminal_outcome=failure"));
    // The bucket follows from the two facts in the summary, connected and no audio frame sent.
    EXPECT_TRUE(logged("compose.failure_bucket sid=1 generation=2 bucket=connected_no_audio_sent"));
}

TEST_F(ComposeStreamingTest, AStreamThatReportsFirstAudioKeepsRunning)
{
    startComposeStream();
    coordinator->setSessionProgress(app::SessionProgress{app::SessionProgress::Stage::firstAudioSent});
    // The report must remove the watchdog task itself. The 10 s that follow are well past its 3 s
    // limit.
    EXPECT_THAT(coordinator->runtimeSnapshot().activeTaskKinds,
                ::testing::Not(::testing::Contains("firstAudioWatchdog")));
    advance(10'000);
    EXPECT_THAT(takeCalls(), IsEmpty());
    EXPECT_EQ(coordinator->state().phase, Phase::composing());
    EXPECT_FALSE(logged("compose.summary"));
}

TEST_F(ComposeStreamingTest, AStopWithoutAudioSentCancelsInsteadOfFinalising)
{
    startComposeStream();
    coordinator->onDown(false);
    // The second tap asks to stop. With no audio sent there is nothing to finalize, so the session
    // ends as a failure.
    coordinator->onUp();
    const auto log = takeCalls();
    EXPECT_THAT(log, ::testing::Contains("composeCancel(1,failure)"));
    EXPECT_THAT(log, ::testing::Not(::testing::Contains("finalizeComposeStreamingStop(1)")));
    EXPECT_TRUE(logged("stop_requested_before_first_audio=1 terminal_outcome=failure"));
}

TEST_F(CoordinatorTest, AnArmedFaultDropsExactlyOneEffect)
{
    // The fault is used up by the first effect it matches: session 1 loses its start of recording,
    // session 2 does not.
    model->armedFaults.insert(InteractionBoundary::FaultKind::startRecording);
    hold();
    EXPECT_EQ(countLogs("InteractionCoordinator: drop effect=startRecording"), 1);
    EXPECT_TRUE(logged("reason=injected_fault.startRecording"));
    EXPECT_THAT(takeCalls(), ::testing::Not(::testing::Contains(HasSubstr("preparePushToTalkStart"))));

    // Returns to idle, so the next hold begins a new session, number 2 with generation 2.
    coordinator->cancelAll("cancelled");
    hold();
    EXPECT_THAT(takeCalls(), ::testing::Contains("preparePushToTalkStart(2,2)"));
    EXPECT_EQ(countLogs("drop effect="), 1);
}

TEST_F(CoordinatorTest, AComposeSessionEndedByItsWatchdogWritesATimeout)
{
    coordinator->onDown(false);
    coordinator->onUp(); // compose, under the 30-minute safety watchdog
    advance(1'800'000);  // the watchdog stops the recording; the transcription hangs
    // Reaching the long limit ends the recording but not the session, which moves on to processing
    // like an ordinary stop.
    EXPECT_EQ(coordinator->state().phase, Phase::composeProcessing());
    advance(20'000); // and then ends the session
    // The cancel reason watchdogTimeout is what turns into terminal_outcome=timeout in the
    // summary.
    EXPECT_THAT(takeCalls(), ::testing::Contains("composeCancel(1,watchdogTimeout)"));
    EXPECT_EQ(countLogs("compose.summary sid=1 "), 1);
    EXPECT_TRUE(logged("terminal_outcome=timeout"));
}

TEST_F(CoordinatorTest, NotesAfterTheComposeRuntimeWasReplacedStillReachTheWrittenSummary)
{
    // With this off, cancelling does not close the session's trace, which leaves room for notes
    // that arrive later.
    model->notifyOnCancel = false; // the model tells the coordinator later
    coordinator->onDown(false);
    coordinator->onUp();
    coordinator->onDown(false);
    coordinator->onUp(); // stop: compose processing, transcription pending
    coordinator->onDown(false); // cancels compose processing ("cancelled")
    coordinator->onUp();
    coordinator->onDown(false); // a new session replaces the runtime
    ASSERT_EQ(coordinator->currentRuntime()->sessionID(), 2u);
    // Session 1 no longer has a runtime, so its trace must be kept by session number and not by
    // the current runtime.
    coordinator->noteComposeVisibleText(1, app::VisibleTextSource::complete);
    EXPECT_FALSE(logged("compose.summary"));

    // Writes the summary with the late note in it; the repeated notice further down must not write
    // another.
    coordinator->notifyInteractionFinished(1);
    EXPECT_EQ(countLogs("compose.summary sid=1 "), 1);
    EXPECT_TRUE(logged("first_visible_text=1 first_visible_source=complete"));
    EXPECT_TRUE(logged("terminal_outcome=cancelled"));
    EXPECT_TRUE(logged("compose.failure_bucket sid=1 generation=2 bucket=cancelled"));
    coordinator->notifyInteractionFinished(1);
    EXPECT_EQ(countLogs("compose.summary sid=1 "), 1);
}

TEST_F(CoordinatorTest, FinishSessionNeedsTheRuntimesSessionAndGenerationOutsideIdle)
{
    hold();
    const auto runtime = coordinator->currentRuntime();
    // The token is a session and a generation, and both must match: {1, 2} has the right session
    // but is refused.
    EXPECT_TRUE(coordinator->canContinueSession({1, 1}));
    EXPECT_FALSE(coordinator->canContinueSession({1, 2}));
    coordinator->finishSession({1, 2});
    // A finish with the wrong generation is ignored, so a stale task cannot end the running
    // recording.
    EXPECT_EQ(coordinator->state().phase, Phase::recording());
    coordinator->notifyInteractionFinished(7); // another session: nothing is torn down
    EXPECT_EQ(coordinator->currentRuntime(), runtime);
    coordinator->finishSession({1, 1});
    EXPECT_EQ(coordinator->state().phase, Phase::idle());
    EXPECT_EQ(coordinator->currentRuntime(), nullptr);
    // The token that was valid a moment ago is refused once the session is over, so repeating it
    // has no session to act on.
    EXPECT_FALSE(coordinator->canContinueSession({1, 1}));
}

} // namespace
