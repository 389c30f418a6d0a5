// The interaction's sound cues on a real press: each plays at most once and
// only after capture was ready, with sound on and off; the mute that waits
// for the ready cue, and a release that cancels it; the no-speech outcome;
// the hotword list for push-to-talk and compose.
#include <gtest/gtest.h>

#include <fstream>

#include "InteractionFlowSupport.h"
#include "quillo/async/MainThread.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using namespace quillo::orchestrator::testing;
using app::InteractionCueState;

// Base classes are built in the order listed and destroyed in reverse, so a recorder held here
// exists before FlowFixture takes its address and is still there when FlowFixture is torn down. As
// a plain member of CueFixture it would be built after FlowFixture and destroyed before it.
struct RecorderHolder {
    MutingRecorder recorder;
};

// The recorder comes first: the model holds it until the fixture goes.
struct CueFixture : RecorderHolder, FlowFixture {
    explicit CueFixture(bool playSound, bool muteSystemAudio = false)
        : FlowFixture(std::make_shared<NamedProvider>("local-mlx"), &recorder, [=](ModelFixture &f) {
              f.settingsStore.setPlaySound(playSound);
              f.settingsStore.setMuteSystemAudio(muteSystemAudio);
              // The clock moves at most 1050 ms after a press in these tests, far below this
              // threshold.
              f.settingsStore.setHoldThresholdMs(5000); // no recording start in these tests
          })
    {
    }
    // The cue state is held twice, in the current runtime and in the coordinator's state;
    // comparing both catches an update that reaches only one. This one needs a current runtime, so
    // call it after a press.
    InteractionCueState runtimeCues() const { return coordinator->currentRuntime()->cueState; }
    InteractionCueState machineCues() const { return coordinator->state().cueState; }
    RecordingSoundCuePlayer &cues() { return fixture->soundCues; }
};

// Walks one session through refused, accepted and repeated cues, then compares the whole log at
// once. Sound on and off must give the same state changes; only the log wording and the calls to
// the player differ.
TEST(QuilloModelCues, TheCueTableWithSoundOnAndOff)
{
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "playSound on" : "playSound off");
        CueFixture f(sound);
        const auto sid = f.press();
        ASSERT_NE(sid, 0u);
        const auto s = std::to_string(sid);
        const std::string played = sound ? "play" : "suppressed";
        const std::string tail = sound ? "" : " playSound=false";

        // Both calls must be refused without leaving a mark in the state, otherwise the ready cue
        // below would count as already played.
        f.model().playReadyCueIfEligible(sid); // before capture is ready
        f.model().playCompletionCueIfEligible(sid);
        // Reaching capture ready also plays the ready cue, which is why this one call accounts for
        // two log lines and the explicit ready call further down is skipped.
        f.model().didReachCaptureReady(sid);
        EXPECT_EQ(f.coordinator->state().captureOwner, app::CaptureOwner::pushToTalk(sid));
        // The flags stand for capture ready, ready played and completion played. With sound off
        // the second is still true: a suppressed cue counts as played.
        EXPECT_EQ(f.runtimeCues(), (InteractionCueState{true, true, false}));
        EXPECT_EQ(f.machineCues(), f.runtimeCues());
        f.model().playReadyCueIfEligible(sid);
        f.model().playCompletionCueIfEligible(sid);
        EXPECT_EQ(f.runtimeCues(), (InteractionCueState{true, true, true}));
        EXPECT_EQ(f.machineCues(), f.runtimeCues());
        // Once completion has played, a repeat is refused and so is the cancel cue, so a session
        // cannot end with both sounds.
        f.model().playCompletionCueIfEligible(sid);
        f.model().playCancelCueIfEligible(sid);

        // Seven calls give these eight lines. Comparing the full vector pins their order and also
        // fails on an extra line.
        EXPECT_EQ(f.cueLines(), (std::vector<std::string>{
                                    "ready skipped sid=" + s + " reason=no_capture_ready",
                                    "completion skipped sid=" + s + " reason=no_capture_ready",
                                    "capture ready sid=" + s + " playSound=" + (sound ? "true" : "false"),
                                    "ready " + played + " sid=" + s + tail,
                                    "ready skipped sid=" + s + " reason=already_played",
                                    "completion " + played + " sid=" + s + tail,
                                    "completion skipped sid=" + s + " reason=already_played",
                                    "cancel skipped sid=" + s + " reason=completion_already_played",
                                }));
        // With sound off the player is not called at all, although the state above moved exactly
        // as with sound on.
        EXPECT_EQ(f.cues().readyPlays, sound ? 1 : 0);
        EXPECT_EQ(f.cues().completionPlays, sound ? 1 : 0);
        EXPECT_EQ(f.cues().cancelPlays, 0);
    }
}

TEST(QuilloModelCues, TheCancelCueResetsTheStateAndNamesWhatHadPlayed)
{
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "playSound on" : "playSound off");
        CueFixture f(sound);
        const auto sid = f.press();
        const auto s = std::to_string(sid);
        f.model().didReachCaptureReady(sid);
        f.model().playCancelCueIfEligible(sid);
        // The reset happens in both copies and does not depend on the sound setting.
        EXPECT_EQ(f.runtimeCues(), InteractionCueState::empty());
        EXPECT_EQ(f.machineCues(), InteractionCueState::empty());
        // The line reports the flags as they stood before the reset, so readyPlayed=true appears
        // here although the state is already empty.
        EXPECT_EQ(f.cueLines().back(),
                  sound ? "cancel play sid=" + s + " captureReady=true readyPlayed=true completionPlayed=false"
                        : "cancel suppressed sid=" + s +
                              " playSound=false captureReady=true readyPlayed=true completionPlayed=false");
        EXPECT_EQ(f.cues().cancelPlays, sound ? 1 : 0);
        // The state is empty again: a second cancel has nothing to play for.
        f.model().playCancelCueIfEligible(sid);
        EXPECT_EQ(f.cueLines().back(), "cancel skipped sid=" + s + " reason=no_eligible_state");
        EXPECT_EQ(f.cues().cancelPlays, sound ? 1 : 0);
    }
}

TEST(QuilloModelCues, NoSpeechPlaysTheCancelCueOnlyAfterCaptureAndAlwaysShowsTheMiniHUD)
{
    CueFixture f(true);
    const auto sid = f.press();
    const auto s = std::to_string(sid);
    auto &hud = f.fixture->recordingHUD;

    // Drops whatever the press sent to the HUD, so the exact comparison below sees only the calls
    // of the no-speech handler.
    hud.clearCalls();
    f.model().handleNoSpeechDetected(sid); // capture never became ready
    EXPECT_EQ(f.cueLines(), (std::vector<std::string>{"no speech detected sid=" + s,
                                                      "cancel skipped sid=" + s + " reason=no_eligible_state"}));
    EXPECT_EQ(hud.calls(), std::vector<std::string>{"showMini"});

    // Without a session id the handler still shows the mini HUD but tries no cue: the "sid=nil"
    // line stays last, with no cancel line after it.
    f.model().handleNoSpeechDetected(std::nullopt);
    EXPECT_EQ(f.cueLines().back(), "no speech detected sid=nil");
    EXPECT_EQ(hud.calls().size(), 2u);

    // With capture ready the same handler now finds something to cancel, so the cue plays once and
    // the state is emptied.
    f.model().didReachCaptureReady(sid);
    f.model().handleNoSpeechDetected(sid);
    EXPECT_EQ(f.cues().cancelPlays, 1);
    EXPECT_EQ(f.runtimeCues(), InteractionCueState::empty());
    EXPECT_EQ(hud.calls().back(), "showMini");
}

// The offset of 7 gives an id that is not the active session's. The real session is made ready
// first, so its state is {true, true, false} and a wrongly applied completion or cancel would show
// up as a change.
TEST(QuilloModelCues, CuesOfAnotherSessionSeeTheEmptyStateAndChangeNothing)
{
    CueFixture f(true);
    const auto sid = f.press();
    f.model().didReachCaptureReady(sid);
    const auto before = f.runtimeCues();
    f.model().didReachCaptureReady(sid + 7);
    f.model().playCompletionCueIfEligible(sid + 7);
    f.model().playCancelCueIfEligible(sid + 7);
    EXPECT_EQ(f.runtimeCues(), before);
    EXPECT_EQ(f.coordinator->state().captureOwner, app::CaptureOwner::pushToTalk(sid))
        << "no owner for a session that is not active";
    EXPECT_EQ(f.cues().readyPlays, 1);
    EXPECT_EQ(f.cues().completionPlays, 0);
    EXPECT_EQ(f.cues().cancelPlays, 0);
}

TEST(QuilloModelCues, WithTracingOffNoCueLineIsWrittenButTheStateStillMoves)
{
    CueFixture f(true);
    // Turned off before the press, because the loop below searches all messages of the fixture,
    // including those the press itself causes.
    f.fixture->settingsStore.setDebugTraceEnabled(false);
    const auto sid = f.press();
    f.model().didReachCaptureReady(sid);
    f.model().playCompletionCueIfEligible(sid);
    // Completion has already played, so the cancel cue is refused and the state keeps all three
    // flags instead of being reset.
    f.model().handleNoSpeechDetected(sid);
    for (const auto &message : f.fixture->messages())
        EXPECT_EQ(message.find("cue "), std::string::npos) << message;
    EXPECT_EQ(f.runtimeCues(), (InteractionCueState{true, true, true}));
    EXPECT_EQ(f.cues().readyPlays, 1);
    EXPECT_EQ(f.cues().completionPlays, 1);
}

TEST(QuilloModelCues, CaptureReadyOfAComposeSessionMakesComposeTheOwner)
{
    CueFixture f(true);
    // The owner's kind follows from how the session began: the same ready call makes push-to-talk
    // the owner after a press and compose the owner here.
    f.model().composeBeginInteraction(31, std::nullopt);
    f.model().didReachCaptureReady(31);
    EXPECT_EQ(f.coordinator->state().captureOwner, app::CaptureOwner::compose(31));
}

// The deferred mute: armed once the ready cue (100 ms) and 30 ms are over,
// while the session still records; never once the outcome came first.
TEST(QuilloModelCues, TheMuteWaitsForTheReadyCue)
{
    CueFixture f(true, true);
    const auto sid = f.press();
    // Set by hand because no real recording starts in these tests, and the mute is armed only if
    // the recorder is still recording when the wait ends.
    f.recorder.recording = true;
    f.model().didReachCaptureReady(sid);
    // One millisecond short of 100 + 30. Draining the events gives a task that is already due the
    // chance to run, so zero arms means the wait is not over yet.
    f.fixture->clock.advance(std::chrono::milliseconds(129));
    async::drainEvents();
    EXPECT_EQ(f.recorder.arms, 0);
    f.fixture->clock.advance(std::chrono::milliseconds(1));
    async::drainEvents();
    EXPECT_EQ(f.recorder.arms, 1);
}

TEST(QuilloModelCues, AReleaseBeforeTheReadyCueEndsCancelsTheMute)
{
    // A short press ends in no speech (cancel cue) or a quick result (completion cue).
    for (const bool completion : {false, true}) {
        SCOPED_TRACE(completion ? "completion" : "no speech");
        CueFixture f(true, true);
        const auto sid = f.press();
        f.recorder.recording = true;
        f.model().didReachCaptureReady(sid);
        // 50 ms lies inside the 130 ms wait, so the mute is still pending when the outcome
        // arrives.
        f.fixture->clock.advance(std::chrono::milliseconds(50));
        if (completion)
            f.model().playCompletionCueIfEligible(sid);
        else
            f.model().handleNoSpeechDetected(sid);
        // Goes well past the 130 ms mark while the recorder still reports recording, so only the
        // cancellation can explain the zero below.
        f.fixture->clock.advance(std::chrono::seconds(1));
        async::drainEvents();
        EXPECT_EQ(f.recorder.arms, 0) << "system audio is never muted";
    }
}

TEST(QuilloModelCues, NoMuteIsScheduledOrArmedWhenItIsNotWanted)
{
    // Each row breaks exactly one condition for the mute: sound on, mute wanted, still recording,
    // session still active. A failing row therefore points to the check that was lost.
    struct Case {
        const char *name;
        bool playSound;
        bool mute;
        bool stillRecording;
        bool sessionEnds;
    };
    for (const auto &c : {Case{"sound off: the recorder mutes at start", false, true, true, false},
                          Case{"mute off", true, false, true, false},
                          Case{"recording ended meanwhile", true, true, false, false},
                          Case{"session ended meanwhile", true, true, true, true}}) {
        SCOPED_TRACE(c.name);
        CueFixture f(c.playSound, c.mute);
        const auto sid = f.press();
        f.recorder.recording = true;
        f.model().didReachCaptureReady(sid);
        // Changed only after capture was ready, so the row with false tests the check made when
        // the wait ends and not one made when it begins.
        f.recorder.recording = c.stillRecording;
        if (c.sessionEnds)
            f.model().clearPushToTalkSessionIfMatching(sid);
        f.fixture->clock.advance(std::chrono::seconds(1));
        async::drainEvents();
        EXPECT_EQ(f.recorder.arms, 0);
    }
}

TEST(QuilloModelCues, AFailedMuteArmOnlyLogs)
{
    CueFixture f(true, true);
    const auto sid = f.press();
    f.recorder.recording = true;
    f.recorder.armError = audio::AudioRecordingError::systemAudioMuteFailed("pactl missing");
    f.model().didReachCaptureReady(sid);
    // Exactly the length of the wait, so the arm is tried and throws or returns the error set
    // above; the failure must end in a log line and not reach the test.
    f.fixture->clock.advance(std::chrono::milliseconds(130));
    async::drainEvents();
    const auto lines = f.fixture->messagesStartingWith("SoundCuePlayer: deferred mute arm failed sid=" +
                                                       std::to_string(sid) + " err=");
    // One line means one attempt was logged. The assert also guards the front() call below.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines.front().find("pactl missing"), std::string::npos);
}

TEST(QuilloModelCues, CancellingTheMuteTaskAndAResetBothKeepSystemAudioOn)
{
    for (const bool reset : {false, true}) {
        CueFixture f(true, true);
        const auto sid = f.press();
        f.recorder.recording = true;
        f.model().didReachCaptureReady(sid);
        if (reset)
            f.model().resetInteractionRuntimeState(false, false, false);
        else
            f.model().cancelDeferredSystemAudioMuteTask();
        // With recording true again, the check for an ended recording cannot be what keeps the
        // count at zero; the pending task itself must be gone.
        f.recorder.recording = true; // the reset cancelled the capture
        f.fixture->clock.advance(std::chrono::seconds(1));
        async::drainEvents();
        EXPECT_EQ(f.recorder.arms, 0);
    }
}

// Hotwords.

QCoro::Task<std::vector<std::string>> hotwordsFor(QuilloModel &model, core::TranscriptionPipelineContext::Source source)
{
    // The awaitable is kept in a local of this coroutine, so it lives until the wait is over. The
    // model is held by reference and must outlive the returned task.
    auto resolving = model.resolvedHotwords(source);
    co_return co_await resolving;
}

TEST(QuilloModelHotwords, TheSettingsDecideWhoGetsTheEnabledTerms)
{
    using Source = core::TranscriptionPipelineContext::Source;
    // Push-to-talk gets the terms whenever correction is on; compose also needs the disable switch
    // to be off. With correction on and compose disabled, the result is true for push-to-talk and
    // false for compose.
    struct Case {
        bool correction;
        bool disableInCompose;
        bool pushToTalkGets;
        bool composeGets;
    };
    for (const auto &c : {Case{true, false, true, true}, Case{true, true, true, false}, Case{false, false, false, false},
                          Case{false, true, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "correction=" << c.correction << " disable=" << c.disableInCompose);
        ModelFixture f;
        domain::HotwordDocument document;
        // One entry is enabled and one is not, so the expected list of just "Quillo" also proves
        // that disabled entries are filtered out.
        document.groups.push_back(domain::HotwordGroup{
            Uuid::random(), "Names",
            {domain::HotwordEntry{Uuid::random(), "Quillo", std::nullopt, true},
             domain::HotwordEntry{Uuid::random(), "switched off", std::nullopt, false}},
            true});
        ASSERT_TRUE(async::runToCompletion(f.hotwords.save(document)));
        f.settingsStore.setHotwordCorrectionEnabled(c.correction);
        f.settingsStore.setDisableHotwordsInComposeMode(c.disableInCompose);
        const std::vector<std::string> terms{"Quillo"};
        EXPECT_EQ(async::runToCompletion(hotwordsFor(*f.model, Source::pushToTalk)),
                  c.pushToTalkGets ? terms : std::vector<std::string>{});
        EXPECT_EQ(async::runToCompletion(hotwordsFor(*f.model, Source::compose)),
                  c.composeGets ? terms : std::vector<std::string>{});
    }
}

TEST(QuilloModelHotwords, AStoreFailureIsLoggedAndYieldsNoHotwords)
{
    ModelFixture f;
    // Written straight to disk to get past the store's own saving. The temporary stream closes at
    // the end of the statement, so the text is in the file before the model reads it.
    std::ofstream(f.folder / "hotwords.json") << "{ not a hotword document";
    f.settingsStore.setHotwordCorrectionEnabled(true);
    EXPECT_TRUE(async::runToCompletion(hotwordsFor(*f.model, core::TranscriptionPipelineContext::Source::pushToTalk))
                    .empty());
    const auto lines = f.messagesStartingWith("Hotword: failed to load terms (");
    ASSERT_EQ(lines.size(), 1u);
    // The error text sits between the parentheses; only the frame is checked, so its wording may
    // change.
    EXPECT_EQ(lines.front().back(), ')');
}

} // namespace
