/*
 * Pins the text forms and value semantics of the interaction policies, and the rules that flag
 * inconsistent session snapshots. The policy tests freeze a SessionPolicy together with a provider
 * name and a source, then compare the descriptor and the short identifier computed from it. The
 * snapshot tests fill an InteractionRuntimeSnapshot by hand and compare its one-line form, its
 * JSON payload or its ordered list of violations. Expected strings are literals, so a changed
 * spelling, field order or default fails here first.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "quillo/app/CaptureInput.h"
#include "quillo/app/CaptureOwner.h"
#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/app/InteractionInvariantChecker.h"
#include "quillo/app/InteractionOutcome.h"
#include "quillo/app/RecoveryDecision.h"
#include "quillo/app/InteractionPolicySnapshot.h"
#include "quillo/app/SessionTerminalReason.h"

namespace quillo::app {
namespace {

using namespace std::chrono_literals;
// An unlimited push-to-talk watchdog is reported as this number, whereas an unlimited compose
// watchdog is an empty optional.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// Filled by position: the second value comes out as ptt_watchdog=12000, and the empty third one is
// defaultComposeWatchdogMs, which makes compose unlimited. The other three don't appear in the
// descriptor, so they don't affect the identifier.
SessionPolicyContext orchestratorContext() { return {200, 12000, std::nullopt, 8000, 300000}; }

// The example descriptor of the on-device recogniser's fallback policy;
// the expected digits are the first 12 of `sha256sum` over its bytes.
TEST(FrozenSessionPolicy, IdentifierOfFallbackPolicyMatchesSha256sum)
{
    const FrozenSessionPolicy frozen("local-mlx", SessionPolicySource::fallback,
                                     SessionPolicy::fallbackDefaults(orchestratorContext()));
    EXPECT_EQ(frozen.descriptor(), "provider=local-mlx|source=fallback|ptt_watchdog=12000|compose_watchdog=unlimited|"
                                   "ptt_finalization_ms=15000|compose_finalization_ms=15000|"
                                   "provider_finalization_ms=15000|connect_timeout_ms=3000|connect_retries=1");
    // The digest covers the whole descriptor, so a change to its wording, separators or field
    // order needs a newly computed value here.
    EXPECT_EQ(frozen.policyID, "16d0dd743905");
    const FrozenSessionPolicy fromProvider("local-mlx", SessionPolicySource::provider,
                                           SessionPolicy::fallbackDefaults(orchestratorContext()));
    EXPECT_EQ(fromProvider.policyID, "376265c703d0"); // only the source differs
    // A second object built from equal input must give the same identifier, which therefore
    // depends on content and not on the instance.
    EXPECT_EQ(FrozenSessionPolicy("local-mlx", SessionPolicySource::fallback,
                                  SessionPolicy::fallbackDefaults(orchestratorContext()))
                  .policyID,
              frozen.policyID);
}

TEST(FrozenSessionPolicy, DescriptorWritesUnlimitedAndTruncatedMilliseconds)
{
    SessionPolicy policy;
    // Push-to-talk comes first and compose second. The unlimited entry prints as the largest
    // 64-bit number, the bounded one as 45000.
    policy.capture = {CaptureWatchdogPolicy::unlimited(), CaptureWatchdogPolicy::bounded(45000)};
    // 999us is less than a millisecond and prints as 0, because the descriptor cuts off the
    // fraction. The stored timeout keeps its precision, as the last check of this test shows.
    policy.finalization = {1500ms, 999us, 15s};
    // A negative retry count ends up as connect_retries=0 in the descriptor.
    policy.realtimeHealth = RealtimeSessionHealthPolicy(3s, -2);
    const FrozenSessionPolicy frozen("realtime-x", SessionPolicySource::provider, policy);
    EXPECT_EQ(frozen.descriptor(), "provider=realtime-x|source=provider|ptt_watchdog=18446744073709551615|"
                                   "compose_watchdog=45000|ptt_finalization_ms=1500|compose_finalization_ms=0|"
                                   "provider_finalization_ms=15000|connect_timeout_ms=3000|connect_retries=0");
    EXPECT_EQ(frozen.policyID.size(), 12u);
    EXPECT_EQ(frozen.finalizationTimeout(SessionFinalizationMode::pushToTalkStreaming), 1500ms);
    EXPECT_EQ(frozen.finalizationTimeout(SessionFinalizationMode::composeStreaming), 999us);
}

TEST(SessionPolicy, FallbackComposeWatchdogFollowsContext)
{
    auto context = orchestratorContext();
    EXPECT_EQ(SessionPolicy::fallbackDefaults(context).capture.composeWatchdog, CaptureWatchdogPolicy::unlimited());
    context.defaultComposeWatchdogMs = 45000;
    EXPECT_EQ(SessionPolicy::fallbackDefaults(context).capture.composeWatchdog, CaptureWatchdogPolicy::bounded(45000));
    // A default-constructed capture policy is unlimited in both modes, yet its two accessors say
    // so differently, and callers have to handle both forms.
    const SessionCapturePolicy unlimited{};
    EXPECT_EQ(unlimited.pushToTalkWatchdogMs(), kMax);
    EXPECT_EQ(unlimited.composeWatchdogMs(), std::nullopt);
}

TEST(InteractionVocabulary, RawValuesMatchExactly)
{
    EXPECT_EQ(sessionTerminalReasonFromRawValue("watchdogTimeout"), SessionTerminalReason::watchdogTimeout);
    // Lookup needs the exact spelling: a shortened name or a different letter case gives an empty
    // result, not the nearest match.
    EXPECT_EQ(sessionTerminalReasonFromRawValue("timeout"), std::nullopt);
    EXPECT_EQ(captureInputFromRawValue("preRollHandoff"), CaptureInput::preRollHandoff);
    EXPECT_EQ(captureInputFromRawValue("Live"), std::nullopt);
    EXPECT_EQ(interactionInvariantViolationFromRawValue("compose_session_without_compose_hud_flag"),
              InteractionInvariantViolation::composeSessionWithoutComposeHUDFlag);
    EXPECT_EQ(CaptureOwner::compose(4).sessionID(), 4u);
    EXPECT_EQ(CaptureOwner::compose(4).mode(), InteractionMode::compose);
    EXPECT_EQ(CaptureOwner::none().sessionID(), std::nullopt);
    // The mode takes part in equality, so session 4 of one mode is not mistaken for session 4 of
    // the other.
    EXPECT_NE(CaptureOwner::compose(4), CaptureOwner::pushToTalk(4));
}

TEST(InteractionOutcome, CasesCompareWithTheirReason)
{
    EXPECT_TRUE(InteractionOutcome::completed().isCompleted());
    EXPECT_NE(InteractionOutcome::terminated(SessionTerminalReason::cancelled),
              InteractionOutcome::terminated(SessionTerminalReason::failure));
    EXPECT_NE(RecoveryDecision::presentTerminalError(SessionTerminalReason::failure),
              RecoveryDecision::preserveRecoverableResult());
}

TEST(InteractionPolicySnapshot, CombinesCapturePolicyWithConfig)
{
    PushToTalkHotkeyConfig config;
    config.watchdogMs = 1; // not used
    config.composeSafetyWatchdogMs = 77;
    const auto snapshot = InteractionPolicySnapshot::make(config, SessionCapturePolicy{});
    // The first two values come from the default capture policy, hence kMax and not the config's
    // 1. The 77 is taken from the config, so a compose session without a watchdog of its own still
    // has a safety limit in the snapshot.
    EXPECT_EQ(snapshot, (InteractionPolicySnapshot{kMax, std::nullopt, 77, 8000, 300000,
                                                   InteractionReleaseStrategy::awaitHotkeyRelease,
                                                   InteractionReleaseStrategy::stopImmediately}));
}

// Leaves both phase strings unset, which is the case that must print as nil in the line and as
// null in the payload.
InteractionRuntimeSnapshot withoutCoordinator()
{
    InteractionRuntimeSnapshot s;
    s.pushToTalkSessionID = 3;
    s.generation = 5;
    return s;
}

TEST(InteractionRuntimeSnapshot, SerializesWithoutCoordinatorOrPanel)
{
    EXPECT_EQ(withoutCoordinator().serialized(),
              "hotkey_phase=nil hotkey_capture=false hotkey_sid=0 hotkey_down=false ptt_sid=3 compose_sid=0 "
              "generation=5 rec_recording=false rec_streaming=false hud_phase=nil hud_capture=false "
              "hud_compose=false hud_idle_safe=false hud_transcribing_compose=false hud_pending_rewrite=false tasks=");
}

TEST(InteractionRuntimeSnapshot, SerializesFlagsInLineOrderAndTasksJoined)
{
    InteractionRuntimeSnapshot s;
    // The phase is written as it stands, without quotes, so a serialized line can't be split
    // reliably at its spaces.
    s.hotkeyPhase = "disabled(not ready)";
    s.hudPhase = "mini";
    s.hudIsIdleSafe = true;
    s.hudTranscribingPendingRewrite = true;
    // The line joins the tasks with commas in the given order, while the payload keeps them as an
    // array.
    s.activeTaskKinds = {"firstAudioWatchdog", "sessionProcessing"};
    EXPECT_EQ(s.serialized(),
              "hotkey_phase=disabled(not ready) hotkey_capture=false hotkey_sid=0 hotkey_down=false ptt_sid=0 "
              "compose_sid=0 generation=0 rec_recording=false rec_streaming=false hud_phase=mini hud_capture=false "
              "hud_compose=false hud_idle_safe=true hud_transcribing_compose=false hud_pending_rewrite=true "
              "tasks=firstAudioWatchdog,sessionProcessing");
    const auto payload = s.payload();
    // One payload entry for each of the sixteen keys in the line, so a new field has to be added
    // to both forms and counted here.
    EXPECT_EQ(payload.size(), 16u);
    EXPECT_EQ(payload["hotkeyPhase"], "disabled(not ready)");
    EXPECT_TRUE(payload["hudTranscribingPendingRewrite"].get<bool>());
    EXPECT_EQ(payload["activeTaskKinds"], nlohmann::json({"firstAudioWatchdog", "sessionProcessing"}));
    EXPECT_TRUE(withoutCoordinator().payload()["hudPhase"].is_null());
}

// The name becomes the suffix of the generated test, so it must be unique within the table and use
// only letters, digits and underscores.
struct ViolationCase {
    const char *name;
    InteractionRuntimeSnapshot snapshot;
    std::vector<InteractionInvariantViolation> expected;
};

// Derives the phase strings from the capture flags so that text and flag agree within a row. The
// four flags are adjacent bools and easy to swap: recorder, hotkey capture, HUD capture, HUD
// compose.
InteractionRuntimeSnapshot crafted(std::uint64_t ptt, std::uint64_t compose, bool recording, bool hotkeyCapture,
                                   bool hudCapture, bool hudCompose, std::vector<std::string> tasks)
{
    InteractionRuntimeSnapshot s;
    s.pushToTalkSessionID = ptt;
    s.composeSessionID = compose;
    s.recorderIsRecording = recording;
    s.hotkeyIsCapturePhase = hotkeyCapture;
    s.hotkeyPhase = hotkeyCapture ? "recording" : "idle";
    s.hudIsCapturePhase = hudCapture;
    s.hudPhase = hudCapture ? "listening" : "hidden";
    s.hudComposeSessionActive = hudCompose;
    s.activeTaskKinds = std::move(tasks);
    return s;
}

class InvariantCheckerTest : public ::testing::TestWithParam<ViolationCase> {};

TEST_P(InvariantCheckerTest, Violations)
{
    // Compares whole vectors, so the order and number of violations matter as well as their kinds.
    EXPECT_EQ(InteractionInvariantChecker::violations(GetParam().snapshot), GetParam().expected);
}

using V = InteractionInvariantViolation;
// The idle checks apply when both session numbers are 0 and report in the order recorder, hotkey,
// HUD, tasks. With a compose session, what counts is the compose flag: crafted(2, 3, true, true,
// true, false, {"x"}) gives one violation, although the recorder and a task are running. A
// push-to-talk session alone gives none, whatever the HUD shows.
INSTANTIATE_TEST_SUITE_P(
    Crafted, InvariantCheckerTest,
    ::testing::Values(
        ViolationCase{"quiet_idle", crafted(0, 0, false, false, false, false, {}), {}},
        ViolationCase{"no_session_recording_capturing_listening", crafted(0, 0, true, true, true, false, {}),
                      {V::noActiveSessionButRecorderRunning, V::noActiveSessionButHotkeyActivePhase,
                       V::noActiveSessionButCaptureHUDActive}},
        ViolationCase{"no_session_everything_wrong_in_order", crafted(0, 0, true, true, true, false, {"sessionProcessing"}),
                      {V::noActiveSessionButRecorderRunning, V::noActiveSessionButHotkeyActivePhase,
                       V::noActiveSessionButCaptureHUDActive, V::noActiveSessionButTasksStillRunning}},
        ViolationCase{"no_session_tasks_only", crafted(0, 0, false, false, false, false, {"firstAudioWatchdog"}),
                      {V::noActiveSessionButTasksStillRunning}},
        ViolationCase{"both_sessions_without_compose_flag_ignores_recorder", crafted(2, 3, true, true, true, false, {"x"}),
                      {V::composeSessionWithoutComposeHUDFlag}},
        ViolationCase{"compose_with_flag", crafted(0, 3, true, true, true, true, {}), {}},
        ViolationCase{"push_to_talk_only_whatever_hud", crafted(2, 0, true, true, true, false, {"x"}), {}}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo::app
