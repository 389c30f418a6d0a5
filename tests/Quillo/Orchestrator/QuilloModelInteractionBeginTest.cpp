// Beginning an interaction on a real press: the frozen policy and its line,
// the focus, the HUD and the pre-roll by recogniser, the pre-roll's options
// and byte budget, compose begin, the runtime reset and the generation bump;
// the pre-roll's races on the real recorder over a microphone whose start is
// held open.
#include <gtest/gtest.h>

#include <cmath>

#include "InteractionFlowSupport.h"
#include "ToneMicrophone.h"
#include "quillo/async/MainThread.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/bridge/SecureFiles.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using namespace quillo::orchestrator::testing;
using inference::transcribe::session::ActiveSessionTaskKind;

// A separate base because C++ builds bases in order and before members: as a member of
// BeginFixture the recorder would not exist yet when FlowFixture takes its address.
struct MutingRecorderHolder {
    MutingRecorder recorder;
};

// The recorder comes first: the model holds it until the fixture goes.
struct BeginFixture : MutingRecorderHolder, FlowFixture {
    explicit BeginFixture(std::shared_ptr<core::InferenceProvider> provider,
                          std::function<void(ModelFixture &)> prepare = {})
        : FlowFixture(std::move(provider), &recorder, std::move(prepare))
    {
    }
    // Judged by the log line, which persists, so it also holds after the pre-roll has ended.
    bool preRollStarted() const { return !fixture->messagesStartingWith("AudioRecorder: pre-roll streaming started").empty(); }
};

bool contains(const std::vector<std::string> &lines, const std::string &needle)
{
    // True if one line contains the text anywhere; it does not show how often or where.
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string &line) { return line.find(needle) != std::string::npos; });
}

TEST(QuilloModelInteractionBegin, PreRollBudgetIsWholeBytesOfTheHoldThresholdAndAQuarterSecond)
{
    struct Case {
        std::int64_t holdMs;
        std::int64_t bytes;
    };
    // The budget is (hold + 250) ms at 32 bytes per ms, capped at 64000: 200 gives 450 * 32 =
    // 14400, 1 gives 8032, 1749 gives 63968, and 1750 reaches the cap. Negative values count as 0.
    // The largest integer must be limited before the 250 is added, or the sum would overflow.
    for (const auto &c : {Case{200, 14400}, Case{0, 8000}, Case{1, 8032}, Case{-1, 8000}, Case{-5000, 8000},
                          Case{1749, 63968}, Case{1750, 64000}, Case{60000, 64000},
                          Case{std::numeric_limits<std::int64_t>::max(), 64000}}) {
        EXPECT_EQ(QuilloModel::preRollMaxBytes(c.holdMs), c.bytes) << c.holdMs;
    }
}

TEST(QuilloModelInteractionBegin, TheRecogniserDecidesTheHUDAndThePreRoll)
{
    struct Case {
        const char *identifier;
        bool subtitles;
        bool microphone;
        bool preRoll;
        const char *hud;
    };
    // The pre-roll needs a realtime recogniser and the microphone permission; the subtitle setting
    // has no part in it. The subtitle HUD needs the setting and, of the recognisers here,
    // dashscope or volcengine, and it appears even when the microphone is denied. The remaining
    // rows show the listening HUD.
    for (const auto &c : {Case{"realtime-openai", true, true, true, "showListening"},
                          Case{"realtime-dashscope", true, true, true, "showTranscribing(Listening..., nil)"},
                          Case{"realtime-volcengine", true, true, true, "showTranscribing(Listening..., nil)"},
                          Case{"realtime-dashscope", false, true, true, "showListening"},
                          Case{"realtime-dashscope", true, false, false, "showTranscribing(Listening..., nil)"},
                          Case{"local-mlx", true, true, false, "showListening"},
                          Case{"chat-completion-asr", true, true, false, "showListening"}}) {
        SCOPED_TRACE(::testing::Message() << c.identifier << " subtitles=" << c.subtitles << " mic=" << c.microphone);
        BeginFixture f(std::make_shared<NamedProvider>(c.identifier), [&](ModelFixture &m) {
            m.settingsStore.setStreamingSubtitleHUDEnabled(c.subtitles);
            if (!c.microphone)
                m.permissions.microphone = audio::MicrophonePermission::Status::denied;
        });
        // Drops the calls made while the model was being set up, leaving those of the press.
        f.fixture->recordingHUD.clearCalls();
        const auto sid = f.press();
        ASSERT_NE(sid, 0u);
        // Lets work queued by the press run first. Otherwise the rows that expect no pre-roll
        // would pass merely because it had not started yet.
        async::drainEvents();
        const auto &calls = f.fixture->recordingHUD.calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), c.hud);
        EXPECT_EQ(f.preRollStarted(), c.preRoll);
        // The recorder's own count backs up the log line and also rules out a second start.
        EXPECT_EQ(f.recorder.streamingStarts.size(), c.preRoll ? 1u : 0u);
        // The listening HUD feeds the spectrum from the capture; the subtitle HUD does not.
        EXPECT_EQ(static_cast<bool>(f.recorder.tapObserver()), std::string(c.hud) == "showListening");
    }
}

TEST(QuilloModelInteractionBegin, PreRollOptionsFollowTheCaptureSettings)
{
    struct Case {
        bool playSound;
        bool mute;
        bool deferMute;
    };
    // Muting is deferred only when a sound is played and the audio is muted; in the other rows
    // there is nothing to defer or no sound to wait for.
    for (const auto &c : {Case{true, true, true}, Case{false, true, false}, Case{true, false, false},
                          Case{false, false, false}}) {
        SCOPED_TRACE(::testing::Message() << "playSound=" << c.playSound << " mute=" << c.mute);
        BeginFixture f(std::make_shared<NamedProvider>("realtime-openai"), [&](ModelFixture &m) {
            m.settingsStore.setPlaySound(c.playSound);
            m.settingsStore.setMuteSystemAudio(c.mute);
            // An unusual value, so that finding it in the options shows that the setting was
            // carried over; the other detection values are fixed.
            m.settingsStore.setVadThreshold(-37.5F);
        });
        f.press();
        ASSERT_EQ(f.recorder.streamingStarts.size(), 1u);
        EXPECT_EQ(f.recorder.streamingStarts.front(),
                  audio::AudioRecordingOptions(true, audio::EnergyVADConfig{-37.5F, 0.12, 0.18, 0.12}, 0, c.mute,
                                               c.deferMute));
    }
}

TEST(QuilloModelInteractionBegin, TheBudgetAndThePolicyContextFollowTheHoldThreshold)
{
    struct Case {
        std::int64_t holdMs;
        const char *line;
        std::uint64_t contextHoldMs;
    };
    // 200 ms gives 450 * 32 = 14400 bytes, and 1750 ms lands exactly on the cap. For -40 both the
    // budget and the provider's context count the hold as 0.
    for (const auto &c : {Case{200, "(maxBytes=14400)", 200}, Case{1750, "(maxBytes=64000)", 1750},
                          Case{-40, "(maxBytes=8000)", 0}}) {
        SCOPED_TRACE(c.holdMs);
        auto provider = std::make_shared<NamedProvider>("realtime-openai");
        BeginFixture f(provider, [&](ModelFixture &m) { m.settingsStore.setHoldThresholdMs(c.holdMs); });
        // No session is active before the press, so what follows belongs to the press alone.
        const auto sid = f.model().interactionDomain().sessionState.activePushToTalkSessionID();
        EXPECT_EQ(sid, 0u);
        // Begin straight from the coordinator's effect, whatever its own hold handling.
        f.press();
        const auto lines = f.fixture->messagesStartingWith("AudioRecorder: pre-roll streaming started");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines.front(), std::string("AudioRecorder: pre-roll streaming started ") + c.line);
        ASSERT_TRUE(provider->seenContext);
        EXPECT_EQ(provider->seenContext->holdThresholdMs, c.contextHoldMs);
        // These are the same timer values that interactionCoordinatorConfig gives the coordinator;
        // provider and coordinator have to work from one set of defaults.
        EXPECT_EQ(provider->seenContext->defaultPushToTalkWatchdogMs, 12000u);
        EXPECT_EQ(provider->seenContext->defaultComposeWatchdogMs, std::nullopt);
        EXPECT_EQ(provider->seenContext->defaultWatchdogIdleExtensionMs, 8000u);
        EXPECT_EQ(provider->seenContext->defaultIdleThresholdMs, 300000u);
    }
}

TEST(QuilloModelInteractionBegin, BeginRecordsTheSessionWithFocusPolicyLineAndBreadcrumb)
{
    BeginFixture f(std::make_shared<NamedProvider>("realtime-openai"),
                   [](ModelFixture &m) { m.runningApplications.frontmostPid = 4242; });
    const auto sid = f.press();
    const auto s = std::to_string(sid);
    auto &state = f.model().interactionDomain().sessionState;
    ASSERT_TRUE(state.currentCapturedFocus());
    EXPECT_EQ(state.currentCapturedFocus()->frontmostPID, 4242);
    // The focus is kept twice, in the session state and in the coordinator's runtime, and both
    // have to name the same process.
    EXPECT_EQ(f.coordinator->currentRuntime()->capturedFocus->frontmostPID, 4242);
    // The policy's id is read back from here, as the expected log line below has to contain it.
    const auto policy = state.frozenSessionPolicy(sid);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->source, app::SessionPolicySource::provider);
    EXPECT_EQ(policy->providerIdentifier, "realtime-openai");

    const auto lines = f.fixture->messagesStartingWith("SessionPolicy: context=ptt.begin");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front(), "SessionPolicy: context=ptt.begin sid=" + s + " provider=realtime-openai source=provider"
                             " policy_id=" + policy->policyID +
                                 " preflight_ready=nil ptt_watchdog_ms=12000 compose_watchdog_ms=unlimited"
                                 " ptt_finalization_ms=15000 compose_finalization_ms=15000"
                                 " provider_finalization_ms=15000 connect_timeout_ms=2500 connect_retries=4");
    EXPECT_TRUE(f.fixture->messagesStartingWith("SessionPolicy: fallback").empty());
    const auto &crumbs = f.fixture->reporting.breadcrumbs;
    ASSERT_FALSE(crumbs.empty());
    EXPECT_EQ(crumbs.back().level, "info");
    EXPECT_EQ(crumbs.back().category, "ptt");
    EXPECT_EQ(crumbs.back().message, "begin sid=" + s + " provider=realtime-openai");
    EXPECT_FALSE(f.fixture->hud().state().isComposeSessionActive());
}

TEST(QuilloModelInteractionBegin, NoFrontmostApplicationMeansNoFocus)
{
    BeginFixture f(std::make_shared<NamedProvider>("local-mlx"));
    // Called directly with an id of its own, so no coordinator session is needed. Without an
    // override, begin resolves the policy itself.
    const auto focus = f.model().pushToTalkBeginInteraction(9, std::nullopt);
    EXPECT_FALSE(focus);
    // The missing focus does not stop the session from starting.
    EXPECT_TRUE(f.model().interactionDomain().sessionState.isPushToTalkSessionActive(9));
    EXPECT_FALSE(f.model().interactionDomain().sessionState.currentCapturedFocus());
}

TEST(QuilloModelInteractionBegin, ARecogniserWithoutAPolicyGetsTheFallbackAndItsLine)
{
    BeginFixture f(std::make_shared<PolicylessProvider>("chat-completion-asr"));
    f.model().pushToTalkBeginInteraction(5, std::nullopt);
    // Exactly one line: a policy resolved twice would write it twice.
    EXPECT_EQ(f.fixture->messagesStartingWith("SessionPolicy: fallback provider=chat-completion-asr"
                                              " reason=provider_missing_policy_protocol")
                  .size(),
              1u);
    const auto policy = f.model().interactionDomain().sessionState.frozenSessionPolicy(5);
    ASSERT_TRUE(policy);
    EXPECT_EQ(policy->source, app::SessionPolicySource::fallback);
    EXPECT_EQ(policy->providerIdentifier, "chat-completion-asr");
    // The trailing space ends the match after the id, so a longer id beginning the same way would
    // not pass.
    EXPECT_TRUE(contains(f.fixture->messagesStartingWith("SessionPolicy: context=ptt.begin sid=5 "),
                         " source=fallback policy_id=" + policy->policyID + " "));
}

TEST(QuilloModelInteractionBegin, APressBeginsWithThePolicyTheCoordinatorFrozeAtKeyDown)
{
    BeginFixture f(std::make_shared<PolicylessProvider>("chat-completion-asr"));
    const auto sid = f.press();
    // Resolved once at key down and handed to begin, which does not resolve again.
    EXPECT_EQ(f.fixture->messagesStartingWith("SessionPolicy: fallback provider=chat-completion-asr").size(), 1u);
    const auto policy = f.model().interactionDomain().sessionState.frozenSessionPolicy(sid);
    ASSERT_TRUE(policy);
    // The coordinator and the session state must hold the same policy, id included; resolving it
    // separately for each could make them differ.
    EXPECT_EQ(f.coordinator->currentRuntime()->frozenPolicy, *policy);
}

TEST(QuilloModelInteractionBegin, AnOverridePolicyIsUsedUnchanged)
{
    for (const bool compose : {false, true}) {
        BeginFixture f(std::make_shared<PolicylessProvider>("chat-completion-asr"));
        app::SessionPolicyContext context;
        // Differs from the usual 12000, so the 777 in the line below shows that the override's own
        // limits were used.
        context.defaultPushToTalkWatchdogMs = 777;
        // The name differs from the recogniser's, which would appear in the line if the policy
        // were resolved again.
        const app::FrozenSessionPolicy override("pinned", app::SessionPolicySource::provider,
                                                app::SessionPolicy::fallbackDefaults(context));
        if (compose)
            f.model().composeBeginInteraction(5, override);
        else
            f.model().pushToTalkBeginInteraction(5, override);
        EXPECT_EQ(f.model().interactionDomain().sessionState.frozenSessionPolicy(5), override);
        // This recogniser has no policy, so any attempt to resolve one would leave a fallback
        // line.
        EXPECT_TRUE(f.fixture->messagesStartingWith("SessionPolicy: fallback").empty());
        const auto lines = f.fixture->messagesStartingWith(std::string("SessionPolicy: context=") +
                                                           (compose ? "compose.begin" : "ptt.begin") + " sid=5");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(contains(lines, " provider=pinned source=provider policy_id=" + override.policyID +
                                        " preflight_ready=nil ptt_watchdog_ms=777 "));
    }
}

TEST(QuilloModelInteractionBegin, ThePolicyLinePrintsNilUnlimitedAndTruncatedMilliseconds)
{
    ModelFixture f;
    app::SessionPolicy policy;
    // An unlimited push-to-talk watchdog is printed as the largest 64-bit number,
    // 18446744073709551615, while an absent compose limit is printed as "unlimited".
    policy.capture.pushToTalkWatchdog = app::CaptureWatchdogPolicy::unlimited();
    policy.capture.composeWatchdog = app::CaptureWatchdogPolicy::bounded(45000);
    // Cut down to 1234 ms; rounding would print 1235. The 2'999'999 microseconds further down
    // become 2999 in the same way.
    policy.finalization.pushToTalkTimeout = std::chrono::nanoseconds(1'234'999'999);
    policy.finalization.composeTimeout = std::chrono::milliseconds(500);
    policy.finalization.providerStreamingTimeout = std::chrono::seconds(20);
    policy.realtimeHealth = app::RealtimeSessionHealthPolicy(std::chrono::microseconds(2'999'999), 0);
    const app::FrozenSessionPolicy frozen("p", app::SessionPolicySource::fallback, policy);
    f.model->logSessionPolicy(frozen, std::nullopt, "recording.start", std::nullopt);
    // A preflight result of false is printed as such and kept apart from the absent one above,
    // which is "nil".
    f.model->logSessionPolicy(frozen, 3, "recording.start", false);
    const auto lines = f.messagesStartingWith("SessionPolicy: ");
    ASSERT_EQ(lines.size(), 2u);
    const std::string rest = " provider=p source=fallback policy_id=" + frozen.policyID;
    const std::string limits = " ptt_watchdog_ms=18446744073709551615 compose_watchdog_ms=45000"
                               " ptt_finalization_ms=1234 compose_finalization_ms=500"
                               " provider_finalization_ms=20000 connect_timeout_ms=2999 connect_retries=0";
    EXPECT_EQ(lines[0], "SessionPolicy: context=recording.start sid=nil" + rest + " preflight_ready=nil" + limits);
    EXPECT_EQ(lines[1], "SessionPolicy: context=recording.start sid=3" + rest + " preflight_ready=false" + limits);
}

TEST(QuilloModelInteractionBegin, ComposeBeginRecordsTheSessionShowsNothingAndStartsNoPreRoll)
{
    // This recogniser shows subtitles and starts a pre-roll on a push-to-talk press, so their
    // absence here is due to compose.
    BeginFixture f(std::make_shared<NamedProvider>("realtime-dashscope"),
                   [](ModelFixture &m) { m.runningApplications.frontmostPid = 77; });
    f.fixture->recordingHUD.clearCalls();
    const auto focus = f.model().composeBeginInteraction(12, std::nullopt);
    async::drainEvents();
    ASSERT_TRUE(focus);
    EXPECT_EQ(focus->frontmostPID, 77);
    EXPECT_TRUE(f.model().interactionDomain().sessionState.isComposeSessionActive(12));
    EXPECT_TRUE(f.fixture->hud().state().isComposeSessionActive());
    EXPECT_EQ(f.fixture->messagesStartingWith("SessionPolicy: context=compose.begin sid=12 ").size(), 1u);
    // rfind from position 0 tests for a prefix: no call may begin with "show", while others are
    // allowed.
    for (const auto &call : f.fixture->recordingHUD.calls())
        EXPECT_EQ(call.rfind("show", 0), std::string::npos) << call;
    EXPECT_TRUE(f.recorder.streamingStarts.empty());
}

TEST(QuilloModelInteractionBegin, TheRuntimeResetEndsTheSessionsWorkAndOptionallyTheWaveformAndShowsMini)
{
    BeginFixture f(std::make_shared<NamedProvider>("local-mlx"));
    f.press();
    // Set by hand, since nothing has recorded yet, so that the reset has a capture to cancel. The
    // processing display's start below serves the same purpose.
    f.recorder.recording = true;
    f.model().interactionDomain().presentationState.markProcessingHUDStarted(std::chrono::seconds(1));
    ASSERT_TRUE(static_cast<bool>(f.recorder.tapObserver()));
    f.fixture->recordingHUD.clearCalls();

    // The arguments are the pre-roll clear, the waveform and the mini HUD. With all three off, the
    // capture and the display's start still end, while the observer and the HUD are left alone.
    f.model().resetInteractionRuntimeState(false, false, false);
    EXPECT_FALSE(f.recorder.isRecording()) << "the capture is cancelled";
    EXPECT_FALSE(f.model().interactionDomain().presentationState.processingHUDStart());
    EXPECT_TRUE(static_cast<bool>(f.recorder.tapObserver()));
    EXPECT_TRUE(f.fixture->recordingHUD.calls().empty());

    // Turning on the last two removes the observer and makes showMini the single HUD call.
    f.model().resetInteractionRuntimeState(false, true, true);
    EXPECT_FALSE(static_cast<bool>(f.recorder.tapObserver()));
    EXPECT_EQ(f.fixture->recordingHUD.calls(), std::vector<std::string>{"showMini"});
}

TEST(QuilloModelInteractionBegin, TheGenerationBumpReturnsTheNewGenerationAndRecordsASnapshot)
{
    ModelFixture f;
    f.settingsStore.setDebugTraceEnabled(true);
    // Compared with a value read beforehand, so the test does not depend on the generation a new
    // model starts with.
    const auto before = f.model->interactionDomain().sessionState.currentInteractionGeneration();
    const auto generation = f.model->bumpInteractionGeneration();
    EXPECT_EQ(generation, before + 1);
    EXPECT_EQ(f.model->interactionDomain().sessionState.currentInteractionGeneration(), generation);
    EXPECT_TRUE(contains(f.messages(), "tag=interaction.generation.bump -> " + std::to_string(generation) +
                                           " anomaly=none"));
}

// The pre-roll's races, on the real recorder over the fake microphone.

// A second of tone is enough for every race below.
struct RealRecorderHolder : ToneMicrophone {
    // A base for the same reason as the muting recorder: it must exist before FlowFixture receives
    // the pointer and remain until the model has gone.
    RealRecorderHolder() : ToneMicrophone(std::chrono::seconds(1)) {}
};

struct RaceFixture : RealRecorderHolder, FlowFixture {
    // Passes a plain pointer; the recorder stays owned by the microphone base.
    RaceFixture() : FlowFixture(std::make_shared<NamedProvider>("realtime-openai"), recorder.get()) {}
    ~RaceFixture()
    {
        // The order matters: held starts are let go first so that none is left waiting, then the
        // model goes, then queued events run while the recorder and its backend, both in the other
        // base, still exist.
        backend->releaseStarts();
        fixture.reset();
        async::drainEvents();
    }
    interaction::CaptureController &capture() { return coordinator->captureController(); }
    // Presses with the microphone's start held open until the bootstrap waits on it.
    std::uint64_t pressWithHeldStart()
    {
        // The hold has to be in place before the press, or the start could return at once and
        // there would be no race.
        backend->holdStarts();
        const auto sid = press();
        // From here on the bootstrap is known to be inside the microphone's start, so what the
        // test does next happens while that start is pending.
        EXPECT_TRUE(waitUntil([&] { return backend->heldStarts() == 1; }));
        return sid;
    }
    bool logged(const std::string &line)
    {
        // Waits for the line, because the recorder's answer arrives some time after the start is
        // released.
        return waitUntil([&] { return !fixture->messagesStartingWith(line).empty(); });
    }
};

TEST(QuilloModelPreRoll, AStartThatReturnsInTimeIsHeldForTheSession)
{
    RaceFixture f;
    const auto sid = f.press();
    // The budget for the default hold of 200 ms: (200 + 250) * 32 = 14400.
    ASSERT_TRUE(f.logged("AudioRecorder: pre-roll streaming started (maxBytes=14400)"));
    const auto &pending = f.capture().pendingPreRoll();
    ASSERT_TRUE(pending);
    // The lease ties the audio to its session, generation and mode; the tests below change the
    // session while a start is pending.
    EXPECT_EQ(pending->lease.sessionID, sid);
    EXPECT_EQ(pending->lease.generation, f.model().interactionDomain().sessionState.currentInteractionGeneration());
    EXPECT_EQ(pending->lease.mode, app::InteractionMode::pushToTalk);
    EXPECT_TRUE(f.recorder->isStreaming());
}

TEST(QuilloModelPreRoll, AStartReturningAfterTheSessionEndedIsCancelled)
{
    RaceFixture f;
    const auto sid = f.pressWithHeldStart();
    // Clears the session state without a runtime reset, so the bootstrap learns of the end only
    // when its start returns.
    f.model().clearPushToTalkSessionIfMatching(sid); // the session ends; the task goes on
    f.backend->releaseStarts();
    ASSERT_TRUE(f.logged("AudioRecorder: stale pre-roll start canceled sid=" + std::to_string(sid)));
    EXPECT_FALSE(f.capture().pendingPreRoll());
    EXPECT_FALSE(f.recorder->isStreaming());
    // The engine may stop a little after the line is written, so this waits instead of reading
    // once.
    EXPECT_TRUE(waitUntil([&] { return f.backend->runningEngines() == 0; }));
    EXPECT_TRUE(f.fixture->messagesStartingWith("AudioRecorder: pre-roll streaming started").empty());
}

TEST(QuilloModelPreRoll, ACancelWhileTheStartIsPendingCancelsTheBootstrap)
{
    RaceFixture f;
    const auto sid = f.pressWithHeldStart();
    // What a push-to-talk cancel does: the runtime reset with the pre-roll clear.
    f.model().resetInteractionRuntimeState(true, false, false);
    f.backend->releaseStarts();
    // A cancelled bootstrap reports itself differently from a start that finds its session gone,
    // so the line shows which path was taken.
    ASSERT_TRUE(f.logged("AudioRecorder: pre-roll bootstrap canceled sid=" + std::to_string(sid)));
    // Anything still queued could store a pre-roll late; it has to run before the checks for
    // absence.
    async::drainEvents();
    EXPECT_FALSE(f.capture().pendingPreRoll());
    EXPECT_TRUE(waitUntil([&] { return f.backend->runningEngines() == 0; })) << "the microphone is not left open";
    EXPECT_FALSE(f.recorder->isStreaming());
    EXPECT_TRUE(f.fixture->messagesStartingWith("AudioRecorder: pre-roll streaming started").empty());
}

TEST(QuilloModelPreRoll, AStartReturningIntoAnotherSessionIsIgnored)
{
    for (const bool compose : {true, false}) {
        SCOPED_TRACE(compose ? "compose session" : "another push-to-talk session");
        RaceFixture f;
        const auto sid = f.pressWithHeldStart();
        // Another interaction took over without cancelling the task.
        if (compose)
            f.model().beginComposeSessionState(sid + 1, std::nullopt, std::nullopt);
        else
            f.model().beginPushToTalkSessionState(sid + 1, std::nullopt, std::nullopt);
        f.backend->releaseStarts();
        // With another session active the late start is ignored, whereas with none active it is
        // cancelled; the two lines keep these outcomes apart.
        ASSERT_TRUE(f.logged("AudioRecorder: stale pre-roll start ignored sid=" + std::to_string(sid)));
        async::drainEvents();
        EXPECT_FALSE(f.capture().pendingPreRoll());
        EXPECT_TRUE(f.fixture->messagesStartingWith("AudioRecorder: stale pre-roll start canceled").empty());
    }
}

} // namespace
