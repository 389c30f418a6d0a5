// Recording starts on the model: the capture options per provider, the
// microphone check and the injected failure, the recorder's capture events,
// the streaming-stop failures and the phase-change reaction.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <qcoro/qcorotask.h>

#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/AudioRecordingEvent.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

using quillo::orchestrator::testing::waitUntil;

using quillo::orchestrator::testing::run;

// Overload for tasks without a result, next to the imported one that returns a value. It processes
// events until the task has finished; if the wait gives up, the expectation fails and the test
// carries on.
void run(QCoro::Task<> task)
{
    bool done = false;
    // The task and the flag are parameters, not captures: a coroutine keeps its parameters in its
    // own frame, while captures live in the closure, which is a temporary here and would be gone
    // when the coroutine resumes.
    auto waiting = [](QCoro::Task<> t, bool &flag) -> QCoro::Task<> {
        co_await std::move(t);
        flag = true;
    }(std::move(task), done);
    EXPECT_TRUE(waitUntil([&] { return done; }));
}

// Capture options.

struct OptionCase {
    // The provider, hold threshold and compose flag are the input; the last two fields are the
    // expected options.
    const char *name;
    std::string provider;
    std::int64_t holdThresholdMs;
    bool compose;
    bool enableVAD;
    double minDurationSeconds;
};

class RecordingOptionsTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(RecordingOptionsTest, FollowTheProviderAndTheHoldThreshold)
{
    const auto &c = GetParam();
    ModelFixture fixture;
    fixture.settingsStore.setHoldThresholdMs(c.holdThresholdMs);
    fixture.settingsStore.setVadThreshold(-37.5f);
    const auto options = c.compose ? fixture.model->composeRecordingOptions(c.provider)
                                   : fixture.model->pushToTalkRecordingOptions(c.provider);
    EXPECT_EQ(options.enableVAD, c.enableVAD);
    EXPECT_DOUBLE_EQ(options.minDurationSeconds, c.minDurationSeconds);
    // Expected in every row, even the one with detection off: the threshold comes from the setting
    // and the other three numbers stay fixed.
    EXPECT_EQ(options.vadConfig, (audio::EnergyVADConfig{-37.5f, 0.12, 0.18, 0.12}));
}

INSTANTIATE_TEST_SUITE_P(
    Table, RecordingOptionsTest,
    ::testing::Values(OptionCase{"builtinPushToTalk", "local-mlx", 800, false, false, 0.05},
                      OptionCase{"builtinCompose", "local-mlx", 800, true, true, 0.8},
                      OptionCase{"builtinComposeShortHold", "local-mlx", 50, true, true, 0.12},
                      OptionCase{"cloudHold200", "chat-asr", 200, false, true, 0.2},
                      OptionCase{"cloudHold50", "chat-asr", 50, false, true, 0.12},
                      OptionCase{"cloudNegativeHold", "chat-asr", -50, false, true, 0.12},
                      OptionCase{"realtimePushToTalk", "realtime-openai", 900, false, true, 0},
                      OptionCase{"realtimeCompose", "realtime-volcengine", 900, true, true, 0},
                      OptionCase{"notQuiteRealtime", "realtime", 300, false, true, 0.3}),
    [](const auto &param) { return std::string(param.param.name); });

// Goes through all four combinations for both kinds of recording. With mute on and cues off the
// options still ask for muting, only without the delay.
TEST(RecordingOptionsMuteTest, DeferTheMuteOnlyWhenCuesPlayAndMuteIsOn)
{
    ModelFixture fixture;
    for (const bool sound : {false, true})
        for (const bool mute : {false, true}) {
            fixture.settingsStore.setPlaySound(sound);
            fixture.settingsStore.setMuteSystemAudio(mute);
            // Built inside the loop because the options must reflect the settings just changed.
            for (const auto &options : {fixture.model->pushToTalkRecordingOptions("chat-asr"),
                                        fixture.model->composeRecordingOptions("chat-asr")}) {
                EXPECT_EQ(options.muteSystemAudio, mute);
                EXPECT_EQ(options.deferSystemAudioMute, sound && mute) << sound << mute;
            }
        }
}

// Recording start.

audio::AudioRecordingOptions someOptions()
{
    // Fixed values for the tests that look at the outcome of a start and not at its options.
    return audio::AudioRecordingOptions(true, {-40.0f, 0.12, 0.18, 0.12}, 0.2, false, false);
}

TEST(StartRecordingIfAllowedTest, InjectedFailureIsConsumedOnceWithoutTouchingMicrophoneOrRecorder)
{
    ModelFixture fixture;
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    fixture.reliability.failNextRecordingStart = true;

    const auto first = run(fixture.model->startRecordingIfAllowed(someOptions()));
    EXPECT_EQ(first, app::RecordingStartOutcome::failed("Injected recording start failure"));
    // The start clears the flag itself, which is what lets the second attempt below go through.
    EXPECT_FALSE(fixture.reliability.failNextRecordingStart);
    // No request at all shows that the injected failure is decided ahead of the permission check,
    // so a test of it never depends on the microphone state.
    EXPECT_EQ(fixture.permissions.microphoneRequests, 0);
    EXPECT_FALSE(fixture.recorder.recording);
    EXPECT_EQ(fixture.messagesStartingWith("interaction.fault.inject").size(), 1u);
    EXPECT_EQ(fixture.messagesStartingWith("interaction.fault.inject").front(),
              "interaction.fault.inject failNextRecordingStart");

    const auto second = run(fixture.model->startRecordingIfAllowed(someOptions()));
    EXPECT_EQ(second, app::RecordingStartOutcome::started());
    EXPECT_EQ(fixture.permissions.microphoneRequests, 1);
    EXPECT_TRUE(fixture.recorder.recording);
    // Still the single line from the first attempt: a normal start writes no fault line.
    EXPECT_EQ(fixture.messagesStartingWith("interaction.fault.inject").size(), 1u);
}

TEST(StartRecordingIfAllowedTest, RefusedMicrophoneIsPermissionDeniedAndTheRecorderStaysOff)
{
    ModelFixture fixture;
    // The request is still made, as the count of one below shows, but it is answered with a
    // refusal.
    fixture.permissions.grantOnRequest = false;
    const auto outcome = run(fixture.model->startRecordingIfAllowed(someOptions()));
    EXPECT_EQ(outcome, app::RecordingStartOutcome::permissionDenied());
    EXPECT_EQ(fixture.permissions.microphoneRequests, 1);
    EXPECT_FALSE(fixture.recorder.recording);
    // The refused start is expected to leave the model with a coordinator in place.
    EXPECT_NE(fixture.model->interactionCoordinator(), nullptr);
}

// Recorder events.

struct DeviceCase {
    const char *name;
    audio::AudioInputDeviceSnapshot snapshot;
    audio::AudioCaptureMode mode;
    // The whole log line, compared exactly, so a change in field order or spacing fails the test.
    std::string line;
};

class CaptureStartedLineTest : public ::testing::TestWithParam<DeviceCase> {};

TEST_P(CaptureStartedLineTest, DescribesTheDevice)
{
    ModelFixture fixture;
    const auto &c = GetParam();
    // Calls the observer as the recorder would. This happens on the main thread, so the line is
    // expected at once and without a wait, unlike the event sent from another thread further down.
    fixture.recorder.eventObserver()(audio::CaptureStarted{c.snapshot, c.mode});
    EXPECT_EQ(fixture.messagesStartingWith("AudioCapture:"), std::vector<std::string>{c.line});
}

// Double quotes inside a name or uid become single quotes, so the quoted fields stay readable as
// fields; a missing uid is a bare nil without quotes. The sample rate is rounded to a whole
// number: 44099.5 gives 44100 and 44099.4 gives 44099.
INSTANTIATE_TEST_SUITE_P(
    Table, CaptureStartedLineTest,
    ::testing::Values(
        DeviceCase{"plain",
                   {"USB Mic", "usb-1", 48000, 2},
                   audio::AudioCaptureMode::streaming,
                   "AudioCapture: started mode=streaming device_uid=\"usb-1\" device_name=\"USB Mic\" "
                   "sample_rate=48000 input_channels=2"},
        DeviceCase{"quotesNilUidHalfHertz",
                   {"My \"Best\" Mic", std::nullopt, 44099.5, 1},
                   audio::AudioCaptureMode::file,
                   "AudioCapture: started mode=file device_uid=nil device_name=\"My 'Best' Mic\" "
                   "sample_rate=44100 input_channels=1"},
        DeviceCase{"quotedUidBelowHalf",
                   {"Mic", "a\"b", 44099.4, 0},
                   audio::AudioCaptureMode::file,
                   "AudioCapture: started mode=file device_uid=\"a'b\" device_name=\"Mic\" "
                   "sample_rate=44099 input_channels=0"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(CaptureInterruptedTest, LineWithAndWithoutANewDefaultDevice)
{
    ModelFixture fixture;
    const audio::AudioInputDeviceSnapshot previous{"Built-in", "builtin", 44100, 1};
    // The rate of 16000.5 must come out as 16001, which pins halves to rounding up; rounding
    // halves to the even number would give 16000.
    fixture.recorder.eventObserver()(audio::CaptureInterrupted{
        audio::AudioCaptureInterruptionReason::defaultInputDeviceChanged, previous,
        audio::AudioInputDeviceSnapshot{"Head\"set", std::nullopt, 16000.5, 1}});
    // Without a new device the line ends after a nil uid and a nil name, and the new rate and
    // channel fields are left out altogether.
    fixture.recorder.eventObserver()(audio::CaptureInterrupted{
        audio::AudioCaptureInterruptionReason::defaultInputDeviceUnavailable, previous, std::nullopt});
    const std::vector<std::string> expected{
        "AudioCapture: interrupted reason=defaultInputDeviceChanged previous_uid=\"builtin\" previous_name=\"Built-in\" "
        "previous_sample_rate=44100 previous_input_channels=1 new_default_uid=nil new_default_name=\"Head'set\" "
        "new_default_sample_rate=16001 new_default_input_channels=1",
        "AudioCapture: interrupted reason=defaultInputDeviceUnavailable previous_uid=\"builtin\" "
        "previous_name=\"Built-in\" previous_sample_rate=44100 previous_input_channels=1 new_default_uid=nil "
        "new_default_name=nil"};
    EXPECT_EQ(fixture.messagesStartingWith("AudioCapture:"), expected);
}

// An interruption with no new default device, shared by the tests that care about its effect on
// the session and not about the line.
audio::CaptureInterrupted engineChanged()
{
    return {audio::AudioCaptureInterruptionReason::engineConfigurationChanged, {"Mic", "m", 48000, 1}, std::nullopt};
}

// Looks for the message anywhere in a recorded call, so the test does not depend on how the call's
// other arguments are written.
bool hasAudioChangedError(const std::vector<std::string> &calls)
{
    return std::any_of(calls.begin(), calls.end(), [](const std::string &call) {
        return call.find("Audio input changed. Recording stopped.") != std::string::npos;
    });
}

TEST(CaptureInterruptedTest, WhileIdleOnlyTheLineIsWritten)
{
    ModelFixture fixture;
    fixture.recordingHUD.clearCalls();
    // Taken before the event, so that an unchanged value afterwards shows that no session state
    // was reset.
    const auto generation = fixture.model->interactionDomain().sessionState.currentInteractionGeneration();
    fixture.recorder.eventObserver()(engineChanged());
    EXPECT_EQ(fixture.messagesStartingWith("AudioCapture: interrupted").size(), 1u);
    EXPECT_TRUE(fixture.recordingHUD.calls().empty());
    EXPECT_EQ(fixture.model->interactionDomain().sessionState.currentInteractionGeneration(), generation);
}

// With a session open the same event has three effects: the session ends, the log names the
// interruption as the reason for converging, and the HUD shows the error.
TEST(CaptureInterruptedTest, DuringPushToTalkConvergesAndTellsTheUser)
{
    ModelFixture fixture;
    fixture.model->beginPushToTalkSessionState(7, std::nullopt, std::nullopt);
    // Drops what beginning the session may have put on the HUD, so the error found below can only
    // come from the interruption.
    fixture.recordingHUD.clearCalls();
    fixture.recorder.eventObserver()(engineChanged());
    // An id of 0 stands for no active session, so session 7 must be gone.
    EXPECT_EQ(fixture.model->interactionDomain().sessionState.activePushToTalkSessionID(), 0u);
    EXPECT_FALSE(fixture.messagesStartingWith("Interaction: converge reason=audio-capture-engineConfigurationChanged")
                     .empty());
    EXPECT_TRUE(hasAudioChangedError(fixture.recordingHUD.calls()));
}

TEST(CaptureInterruptedTest, WithOnlyTheProcessingHUDLeftTheUserIsToldToo)
{
    ModelFixtureOptions options;
    options.panelHUD = true;
    ModelFixture fixture(options);
    // Puts the panel in its thinking state without beginning a session. The error must therefore
    // come from what the panel shows, and there is nothing to converge, as the empty log check
    // confirms.
    fixture.panel->showThinking(std::nullopt, {});
    fixture.recorder.eventObserver()(engineChanged());
    EXPECT_EQ(fixture.panel->state().phase().kind(), hud::DynamicIslandPhase::Kind::Error);
    EXPECT_TRUE(fixture.messagesStartingWith("Interaction: converge").empty());
}

TEST(CaptureInterruptedTest, EventsFromAnotherThreadAreHandledOnTheMainThread)
{
    ModelFixture fixture;
    // The thread is joined before the wait, so the line must arrive even though its sender has
    // ended. While joining, the main thread processes no events, so work queued for it can run
    // only in the wait below.
    std::thread([&] { fixture.recorder.eventObserver()(audio::CaptureStarted{{"Mic", "m", 48000, 1},
                                                                              audio::AudioCaptureMode::file}); })
        .join();
    EXPECT_TRUE(waitUntil([&] { return !fixture.messagesStartingWith("AudioCapture: started").empty(); }));
}

// Streaming stop failures.

TEST(StreamingStopFailureTest, LogsAndShowsTheRetryError)
{
    // Compose and push-to-talk have separate handlers and log lines, and only the compose line
    // carries the session id; the message shown to the user is the same.
    for (const bool compose : {false, true}) {
        ModelFixture fixture;
        fixture.recordingHUD.clearCalls();
        run(compose ? fixture.model->handleComposeStreamingStopFailure(12, "engine gone")
                    : fixture.model->handlePushToTalkStreamingStopFailure(12, "engine gone"));
        const auto expected = compose ? "Compose: recording stop failed sid=12: engine gone"
                                      : "Recording stop failed: engine gone";
        // The push-to-talk prefix cannot match the compose line, which starts with "Compose:", so
        // each pass finds its own single line.
        EXPECT_EQ(fixture.messagesStartingWith(compose ? "Compose: recording stop failed" : "Recording stop failed"),
                  std::vector<std::string>{expected});
        const auto &calls = fixture.recordingHUD.calls();
        EXPECT_TRUE(std::any_of(calls.begin(), calls.end(), [](const std::string &call) {
            return call.find("Recording failed. Try again.") != std::string::npos;
        })) << compose;
    }
}

// Phase changes.

TEST(HotkeyPhaseChangedTest, ComposingShowsTheComposingHUDEvenWhenTheFlagIsAlreadySet)
{
    ModelFixture fixture;
    // Set beforehand so that a handler which shows the HUD only when the flag changes would fail
    // here.
    fixture.recordingHUD.state().setComposeSessionActive(true);
    fixture.recordingHUD.clearCalls();
    fixture.model->handleHotkeyPhaseChanged(app::PushToTalkPhase::composing());
    const auto &calls = fixture.recordingHUD.calls();
    // Matches the start of the call only, whatever arguments follow the name.
    EXPECT_TRUE(std::any_of(calls.begin(), calls.end(),
                            [](const std::string &call) { return call.rfind("showComposing", 0) == 0; }));
}

TEST(HotkeyPhaseChangedTest, OtherPhasesOnlyRecordTheSnapshotWithAnEscapedDisabledReason)
{
    ModelFixture fixture;
    fixture.recordingHUD.clearCalls();
    // The reason holds quotes, a backslash and a real line break, the characters that would spoil
    // a quoted one-line tag.
    fixture.model->handleHotkeyPhaseChanged(app::PushToTalkPhase::disabled("say \"hi\"\\\n"));
    // Sent with no event processing in between; both phases must still get their own snapshot, in
    // this order, and not be merged into the latest.
    fixture.model->handleHotkeyPhaseChanged(app::PushToTalkPhase::recording());
    EXPECT_TRUE(fixture.recordingHUD.calls().empty());
    // The snapshots are taken on the next turn, after the step's effects.
    async::drainEvents();
    std::vector<std::string> tags;
    for (const auto &step : fixture.reliability.tape().allEvents())
        tags.push_back(step.tag);
    // In the tag each quote gains a backslash, the backslash is doubled and the line break becomes
    // a backslash followed by the letter n. A phase without a reason is just its name, with no
    // parentheses.
    EXPECT_EQ(tags, (std::vector<std::string>{"hotkey.phase_changed:disabled(reason: \"say \\\"hi\\\"\\\\\\n\")",
                                              "hotkey.phase_changed:recording"}));
}

} // namespace
