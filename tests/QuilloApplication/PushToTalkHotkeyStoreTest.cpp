/*
 * Drives a push-to-talk state machine through tables of events and compares the resulting phase,
 * session number and effects with expected values. Each table row starts a new store, replays
 * setup events to reach a phase, then dispatches the one event under test. Time enters as
 * millisecond values carried by the events, and timers appear as schedule or cancel effects whose
 * expiry comes back as another event, so no row has to wait. Session numbers link the two
 * directions: an expiry or finish that carries an older number must not disturb the current
 * session. The single tests at the end check state fields, counter limits and phase texts that the
 * tables leave out.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "quillo/app/PushToTalkHotkeyStore.h"
#include "quillo/app/PushToTalkHotkeyText.h"

namespace quillo::app {
namespace {

using namespace hotkey_event;
using Event = PushToTalkHotkeyStore::Event;

// An unlimited push-to-talk watchdog is scheduled with this value, and it is also the starting
// point for the wrap and saturation test.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// The first policy is for push-to-talk, the second for compose. With bounds of 9000 and 45000 in
// that order, a tap schedules 45000.
SessionCapturePolicy unlimitedCapture() { return {CaptureWatchdogPolicy::unlimited(), CaptureWatchdogPolicy::unlimited()}; }

// Turning effects into text lets one equality cover kind, arguments, log wording and order, and a
// failing row prints lines that can be read directly.
std::vector<std::string> texts(const std::vector<PushToTalkHotkeyStore::Effect> &effects)
{
    std::vector<std::string> out;
    for (const auto &effect : effects)
        out.push_back(effectText(effect));
    return out;
}

// One table row: the store is built with config, setup is replayed, event is dispatched, and the
// last three fields are what must hold afterwards.
struct StepCase {
    const char *name;
    PushToTalkHotkeyConfig config;
    std::vector<Event> setup; // brings the machine into the state under test
    Event event;
    // Compared with the phase's text(), so a disabled phase includes its reason, as in
    // "disabled(not ready)".
    std::string phase;
    // The counter is 0 until a key-down starts the first session. Ending or cancelling a session
    // leaves it unchanged, so an idle phase after a cancelled first session still expects 1.
    std::uint64_t sessionID;
    // The full list in order; an empty list means the event must produce no effect, not even a log
    // line.
    std::vector<std::string> effects;
};

class PushToTalkHotkeyStoreStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(PushToTalkHotkeyStoreStep, Step)
{
    const auto &c = GetParam();
    // A new store for each row keeps rows independent of one another and of the order in which
    // they run.
    PushToTalkHotkeyStore store({}, c.config);
    // Effects from the setup are dropped, so a row lists just those of its last event. A mistake
    // in the setup therefore shows up as a wrong phase or session number, not as extra effects.
    for (const auto &e : c.setup)
        store.dispatch(e);
    const auto effects = store.dispatch(c.event);
    EXPECT_EQ(store.state().phase.text(), c.phase);
    EXPECT_EQ(store.state().sessionID, c.sessionID);
    EXPECT_EQ(texts(effects), c.effects);
}

const PushToTalkHotkeyConfig kDefault{};
// Without the safety limit, a compose session whose policy has no deadline gets no watchdog at
// all. With the default config the same tap schedules 1800000 ms and logs source=safety.
PushToTalkHotkeyConfig noComposeSafety()
{
    PushToTalkHotkeyConfig config;
    config.composeSafetyWatchdogMs.reset();
    return config;
}

// Key-down fields are the repeat flag, the time, a capture policy and an interaction policy; empty
// braces leave the policies to the config. The press at 1000 is the base for the tap-or-hold sums
// with the threshold of 200: a release at 1199 has held 199 ms and is a tap, one at 1200 has held
// 200 ms and is a hold, and a timer at 1150 leaves 50 ms to schedule again.
const std::vector<Event> kHeld{HotkeyDown{false, 1000, {}, {}}};
// This threshold event carries a session number but no time, and it starts recording straight
// away. With a time given, the held duration is checked first, as the early-timer row shows.
const std::vector<Event> kRecording{HotkeyDown{false, 1000, {}, {}}, HoldThresholdElapsed{1}};
const std::vector<Event> kProcessing{HotkeyDown{false, 1000, {}, {}}, HoldThresholdElapsed{1}, HotkeyUp{3000}};
// Released after 100 ms, below the threshold, so the press counts as a tap and opens compose
// instead of stopping a recording.
const std::vector<Event> kComposing{HotkeyDown{false, 1000, {}, {}}, HotkeyUp{1100}};
const std::vector<Event> kComposingUnlimited{HotkeyDown{false, 1000, unlimitedCapture(), {}}, HotkeyUp{1100}};
// The toggle, not a key-up, is what ends compose capture; a key-up while composing is ignored.
const std::vector<Event> kComposeProcessing{HotkeyDown{false, 1000, {}, {}}, HotkeyUp{1100}, ComposeTapToggle{5000}};

// The second press is not flagged as a repeat, so session 1 is cancelled and session 2 takes its
// place. Rows use this to send events that carry number 1 and must be treated as stale.
const std::vector<Event> kSecondSessionHeld{HotkeyDown{false, 1000, {}, {}}, HotkeyDown{false, 1050, {}, {}}};

// Takes the list by value, so the shared constant passed in stays as it is for the other rows.
std::vector<Event> eventsThen(std::vector<Event> events, Event last)
{
    events.push_back(std::move(last));
    return events;
}

// Expected effects of a full cancel: the log line, both timers, then the session itself. The hold
// timer is cancelled even in phases where it has already fired, such as recording. Set compose for
// a session that a tap turned into compose, because its last effect differs. Disabling the hotkey,
// or losing readiness while idle, gives other effects, so those rows write out their own lists.
std::vector<std::string> cancelled(std::uint64_t sid, const std::string &reason, bool compose = false)
{
    const auto s = std::to_string(sid);
    return {"log(cancelAll: " + reason + " sid=" + s + ")", "cancelHoldThreshold(" + s + ")", "cancelWatchdog(" + s + ")",
            std::string(compose ? "cancelCompose(" : "cancelInteraction(") + s + "," + reason + ")"};
}

// Expected effects of a session start. The watchdog is 12000 ms, or 20000 after a long idle time
// or when no inference has completed yet, in which case idle reads "nil". The limit itself is not
// long: a last inference at 10000 and a press at 310000 give 300000 idle and 12000, while a press
// at 310001 gives 20000. A press timed before the last inference counts as zero idle instead of
// underflowing.
std::vector<std::string> started(std::uint64_t sid, std::uint64_t watchdog, const std::string &idle)
{
    const auto s = std::to_string(sid);
    return {"log(hotkeyDown -> hotkeyHeld sid=" + s + ")",
            "log(watchdog schedule sid=" + s + " watchdog_ms=" + std::to_string(watchdog) + " idle_since_last_infer_ms=" + idle + ")",
            "beginInteraction(" + s + ")", "scheduleHoldThreshold(" + s + ",200)",
            "scheduleWatchdog(" + s + "," + std::to_string(watchdog) + ")"};
}

// Joins the parts of events that do two things, such as cancelling session 1 and then starting
// session 2; the order of the arguments is the order expected from the store.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string> &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// What a new key-down does depends on the phase. Processing is cancelled and a new session starts
// at once; composing ignores the key; composeProcessing is cancelled without a restart, unless a
// recoverable transcript exists, in which case the key is ignored so that the session goes on.
// Timeouts depend on the phase too: with the key down the watchdog is scheduled again, composing
// with a deadline moves on to composeProcessing, and both processing phases are cancelled. Each
// move into processing replaces the watchdog, so the old one is cancelled before the next is
// scheduled.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, PushToTalkHotkeyStoreStep,
    ::testing::Values(
        StepCase{"first_key_down_gets_idle_extension", kDefault, {}, HotkeyDown{false, 1000, {}, {}}, "hotkeyHeld", 1,
                 started(1, 20000, "nil")},
        StepCase{"recent_inference_gives_plain_watchdog", kDefault, {InferenceCompleted{10000}},
                 HotkeyDown{false, 20000, {}, {}}, "hotkeyHeld", 1, started(1, 12000, "10000")},
        StepCase{"idle_exactly_at_threshold_is_not_extended", kDefault, {InferenceCompleted{10000}},
                 HotkeyDown{false, 310000, {}, {}}, "hotkeyHeld", 1, started(1, 12000, "300000")},
        StepCase{"idle_one_past_threshold_is_extended", kDefault, {InferenceCompleted{10000}},
                 HotkeyDown{false, 310001, {}, {}}, "hotkeyHeld", 1, started(1, 20000, "300001")},
        StepCase{"clock_before_last_inference_counts_as_zero_idle", kDefault, {InferenceCompleted{50000}},
                 HotkeyDown{false, 40000, {}, {}}, "hotkeyHeld", 1, started(1, 12000, "0")},
        StepCase{"unlimited_push_to_talk_policy_has_no_extension", kDefault, {},
                 HotkeyDown{false, 1000, unlimitedCapture(), {}}, "hotkeyHeld", 1, started(1, kMax, "nil")},
        StepCase{"auto_repeat_while_held_is_only_logged", kDefault, kHeld, HotkeyDown{true, 1050, {}, {}}, "hotkeyHeld", 1,
                 {"log(ignored hotkeyDown repeat)"}},
        StepCase{"duplicate_key_down_cancels_then_starts_next_session", kDefault, kHeld, HotkeyDown{false, 1050, {}, {}},
                 "hotkeyHeld", 2, concat(cancelled(1, "duplicate hotkeyDown"), started(2, 20000, "nil"))},
        StepCase{"repeat_flag_ignored_when_key_is_up", kDefault, {}, HotkeyDown{true, 1000, {}, {}}, "hotkeyHeld", 1,
                 started(1, 20000, "nil")},
        StepCase{"hold_threshold_starts_recording", kDefault, kHeld, HoldThresholdElapsed{1}, "recording", 1,
                 {"log(holdThresholdElapsed -> recording sid=1)", "startRecording(1)"}},
        StepCase{"stale_hold_threshold_is_only_logged", kDefault, kSecondSessionHeld, HoldThresholdElapsed{1},
                 "hotkeyHeld", 2, {"log(ignored holdThresholdElapsed (stale sid=1))"}},
        StepCase{"hold_threshold_after_release", kDefault, kComposing, HoldThresholdElapsed{1}, "composing", 1,
                 {"log(holdThresholdElapsed but hotkey not down)"}},
        StepCase{"release_while_recording_stops", kDefault, kRecording, HotkeyUp{3000}, "processing", 1,
                 {"log(hotkeyUp -> processing sid=1)", "cancelWatchdog(1)",
                  "log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)",
                  "scheduleWatchdog(1,20000)", "stopRecording(1)"}},
        StepCase{"tap_with_unlimited_compose_uses_safety", kDefault, {HotkeyDown{false, 1000, unlimitedCapture(), {}}},
                 HotkeyUp{1100}, "composing", 1,
                 {"log(hotkeyUp (tap) -> composing sid=1)", "cancelHoldThreshold(1)", "cancelWatchdog(1)",
                  "scheduleWatchdog(1,1800000)", "log(compose watchdog schedule sid=1 ms=1800000 source=safety)",
                  "beginCompose(1)"}},
        StepCase{"tap_with_bounded_compose_uses_policy", kDefault,
                 {HotkeyDown{false, 1000,
                             SessionCapturePolicy{CaptureWatchdogPolicy::bounded(9000), CaptureWatchdogPolicy::bounded(45000)},
                             {}}},
                 HotkeyUp{1100}, "composing", 1,
                 {"log(hotkeyUp (tap) -> composing sid=1)", "cancelHoldThreshold(1)", "cancelWatchdog(1)",
                  "scheduleWatchdog(1,45000)", "log(compose watchdog schedule sid=1 ms=45000 source=policy)",
                  "beginCompose(1)"}},
        StepCase{"tap_without_any_compose_deadline", noComposeSafety(), {HotkeyDown{false, 1000, {}, {}}}, HotkeyUp{1100},
                 "composing", 1,
                 {"log(hotkeyUp (tap) -> composing sid=1)", "cancelHoldThreshold(1)", "cancelWatchdog(1)",
                  "beginCompose(1)"}},
        StepCase{"key_up_in_composing_is_ignored", kDefault, kComposing, HotkeyUp{1200}, "composing", 1,
                 {"log(hotkeyUp ignored in composing)"}},
        StepCase{"key_up_in_idle_is_ignored", kDefault, {}, HotkeyUp{1200}, "idle", 0, {"log(hotkeyUp ignored in idle)"}},
        StepCase{"tap_toggle_stops_compose", kDefault, kComposing, ComposeTapToggle{5000}, "composeProcessing", 1,
                 {"log(composeTapToggle -> composeProcessing sid=1)", "cancelWatchdog(1)",
                  "log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)",
                  "scheduleWatchdog(1,20000)", "stopCompose(1)"}},
        StepCase{"tap_toggle_outside_compose_is_ignored", kDefault, kRecording, ComposeTapToggle{5000}, "recording", 1,
                 {"log(composeTapToggle ignored in recording)"}},
        StepCase{"stale_timeout_is_silent", kDefault, kSecondSessionHeld, Timeout{1, 5000}, "hotkeyHeld", 2, {}},
        StepCase{"timeout_while_held_reschedules", kDefault, kRecording, Timeout{1, 21000}, "recording", 1,
                 {"log(watchdog timeout ignored while hotkey down sid=1)",
                  "log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)",
                  "scheduleWatchdog(1,20000)"}},
        StepCase{"timeout_in_processing_hard_cancels", kDefault, kProcessing, Timeout{1, 30000}, "idle", 1,
                 concat({"log(watchdog timeout hard cancel sid=1 phase=processing)"}, cancelled(1, "watchdogTimeout"))},
        StepCase{"timeout_in_compose_processing_cancels_compose", kDefault, kComposeProcessing, Timeout{1, 30000}, "idle",
                 1,
                 concat({"log(watchdog timeout hard cancel sid=1 phase=composeProcessing)"},
                        cancelled(1, "watchdogTimeout", true))},
        StepCase{"timeout_in_compose_without_deadline_is_ignored", noComposeSafety(), kComposingUnlimited,
                 Timeout{1, 30000}, "composing", 1, {"log(watchdog timeout ignored in composing sid=1)"}},
        StepCase{"compose_timeout_with_deadline_stops_compose", kDefault, kComposing, Timeout{1, 30000},
                 "composeProcessing", 1,
                 {"log(compose watchdog timeout -> composeProcessing sid=1 reason=watchdogTimeout)", "cancelWatchdog(1)",
                  "log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)",
                  "scheduleWatchdog(1,20000)", "stopCompose(1)"}},
        StepCase{"key_down_in_processing_restarts", kDefault, kProcessing, HotkeyDown{false, 4000, {}, {}}, "hotkeyHeld", 2,
                 concat(cancelled(1, "restart during processing"), started(2, 20000, "nil"))},
        StepCase{"key_down_in_composing_is_ignored", kDefault, kComposing, HotkeyDown{false, 2000, {}, {}}, "composing", 1,
                 {"log(ignored hotkeyDown in composing)"}},
        StepCase{"key_down_in_compose_processing_cancels_without_restart", kDefault, kComposeProcessing,
                 HotkeyDown{false, 6000, {}, {}}, "idle", 1, cancelled(1, "cancelled", true)},
        StepCase{"key_down_in_compose_processing_with_transcript_is_ignored", kDefault,
                 eventsThen(kComposeProcessing, SetHasRecoverableTranscript{true}), HotkeyDown{false, 6000, {}, {}},
                 "composeProcessing", 1, {"log(ignored hotkeyDown in composeProcessing)"}},
        StepCase{"hotkey_disabled_in_composing_cancels_compose", kDefault, kComposing, SetHotkeyEnabled{false},
                 "disabled(hotkey disabled)", 1,
                 {"log(hotkey disabled -> disabled)", "cancelHoldThreshold(1)", "cancelWatchdog(1)",
                  "cancelCompose(1,hotkey disabled)"}},
        StepCase{"key_event_in_disabled_is_only_logged", kDefault, {SetHotkeyEnabled{false}}, HotkeyDown{false, 10, {}, {}},
                 "disabled(hotkey disabled)", 0, {"log(ignored hotkey event in disabled)"}},
        StepCase{"hotkey_enabled_returns_to_idle", kDefault, {SetHotkeyEnabled{false}}, SetHotkeyEnabled{true}, "idle", 0,
                 {"log(hotkey enabled -> idle)"}},
        StepCase{"not_ready_in_idle_cancels_last_session_silently", kDefault,
                 eventsThen(kProcessing, InteractionFinished{1}), SetCanStartInteraction{false}, "disabled(not ready)",
                 1, {"cancelInteraction(1,not ready)"}},
        StepCase{"not_ready_while_recording_cancels_all", kDefault, kRecording, SetCanStartInteraction{false},
                 "disabled(not ready)", 1, cancelled(1, "not ready")},
        StepCase{"ready_again_returns_to_idle_without_effect", kDefault, {SetCanStartInteraction{false}},
                 SetCanStartInteraction{true}, "idle", 0, {}},
        StepCase{"app_resign_active_cancels", kDefault, kRecording, AppWillResignActive{}, "idle", 1,
                 cancelled(1, "app resign active")},
        StepCase{"stale_interaction_finished_is_silent", kDefault, kSecondSessionHeld, InteractionFinished{1},
                 "hotkeyHeld", 2, {}},
        StepCase{"interaction_finished_returns_to_idle", kDefault, kProcessing, InteractionFinished{1}, "idle", 1,
                 {"log(interactionFinished -> idle sid=1)", "cancelHoldThreshold(1)", "cancelWatchdog(1)"}}),
    [](const auto &row) { return std::string(row.param.name); });

// Tap or hold follows the key's own times (down at 1000, threshold 200),
// whatever the order in which the threshold timer and the release arrive.
INSTANTIATE_TEST_SUITE_P(
    TapOrHoldByKeyTimes, PushToTalkHotkeyStoreStep,
    ::testing::Values(
        StepCase{"timer_on_time_starts_recording", kDefault, kHeld, HoldThresholdElapsed{1, 1200}, "recording", 1,
                 {"log(holdThresholdElapsed -> recording sid=1)", "startRecording(1)"}},
        StepCase{"release_after_timer_on_time_stops", kDefault, {kHeld[0], HoldThresholdElapsed{1, 1201}},
                 HotkeyUp{1320}, "processing", 1,
                 {"log(hotkeyUp -> processing sid=1)", "cancelWatchdog(1)",
                  "log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)",
                  "scheduleWatchdog(1,20000)", "stopRecording(1)"}},
        StepCase{"late_timer_release_held_past_threshold_is_a_hold", kDefault, kHeld, HotkeyUp{1320}, "recording", 1,
                 {"log(hotkeyUp (hold, held_ms=320) -> recording sid=1)", "cancelHoldThreshold(1)",
                  "startRecording(1)"}},
        StepCase{"late_timer_release_exactly_at_threshold_is_a_hold", kDefault, kHeld, HotkeyUp{1200}, "recording", 1,
                 {"log(hotkeyUp (hold, held_ms=200) -> recording sid=1)", "cancelHoldThreshold(1)",
                  "startRecording(1)"}},
        StepCase{"late_timer_release_before_threshold_is_a_tap", kDefault, kHeld, HotkeyUp{1199}, "composing", 1,
                 {"log(hotkeyUp (tap) -> composing sid=1)", "cancelHoldThreshold(1)", "cancelWatchdog(1)",
                  "scheduleWatchdog(1,1800000)", "log(compose watchdog schedule sid=1 ms=1800000 source=safety)",
                  "beginCompose(1)"}},
        StepCase{"timer_arriving_after_a_late_hold_changes_nothing", kDefault, {kHeld[0], HotkeyUp{1320}},
                 HoldThresholdElapsed{1, 1400}, "recording", 1, {"log(holdThresholdElapsed but hotkey not down)"}},
        StepCase{"early_timer_waits_for_the_rest", kDefault, kHeld, HoldThresholdElapsed{1, 1150}, "hotkeyHeld", 1,
                 {"log(holdThresholdElapsed early sid=1 held_ms=150 rest_ms=50)", "scheduleHoldThreshold(1,50)"}},
        StepCase{"release_after_an_early_timer_is_a_tap", kDefault, {kHeld[0], HoldThresholdElapsed{1, 1150}},
                 HotkeyUp{1180}, "composing", 1,
                 {"log(hotkeyUp (tap) -> composing sid=1)", "cancelHoldThreshold(1)", "cancelWatchdog(1)",
                  "scheduleWatchdog(1,1800000)", "log(compose watchdog schedule sid=1 ms=1800000 source=safety)",
                  "beginCompose(1)"}},
        StepCase{"released_late_hold_stops_on_the_next_release_event", kDefault, {kHeld[0], HotkeyUp{1320}},
                 HotkeyUp{1320}, "processing", 1,
                 {"log(hotkeyUp -> processing sid=1)", "cancelWatchdog(1)",
                  "log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)",
                  "scheduleWatchdog(1,20000)", "stopRecording(1)"}}),
    [](const auto &row) { return std::string(row.param.name); });

// Readiness is false while the phase is still idle, a pair that the readiness event itself would
// not leave behind. The key-down has to notice this and move to disabled on its own.
TEST(PushToTalkHotkeyStore, KeyDownWhileNotReadyDisablesWithoutEffects)
{
    PushToTalkHotkeyState state;
    state.canStartInteraction = false; // idle, as a state restored before readiness settled
    PushToTalkHotkeyStore store(state);
    EXPECT_TRUE(store.dispatch(HotkeyDown{false, 1000, {}, {}}).empty());
    EXPECT_EQ(store.state().phase, PushToTalkPhase::disabled("not ready"));
    // No session was started, so the counter must not advance.
    EXPECT_EQ(store.state().sessionID, 0u);
}

TEST(PushToTalkHotkeyStore, DisabledKeyEventLeavesStateUntouched)
{
    PushToTalkHotkeyStore store;
    store.dispatch(SetHotkeyEnabled{false});
    // A copy, not a reference, taken after disabling; otherwise the later comparison could end up
    // comparing the state with itself.
    const auto before = store.state();
    store.dispatch(HotkeyUp{5000});
    store.dispatch(ComposeTapToggle{5000});
    EXPECT_EQ(store.state(), before); // not even lastHotkeyUpAtMs
}

// Finishing must bring every field but two back to its default. The key is never released here, so
// the key-down data has to be cleared along with the cue state and capture input set below.
TEST(PushToTalkHotkeyStore, FinishKeepsSessionAndLastInference)
{
    PushToTalkHotkeyStore store;
    store.dispatch(InferenceCompleted{500});
    for (const auto &e : kRecording)
        store.dispatch(e);
    store.dispatch(SetCueState{{true, true, false}});
    store.dispatch(SetCaptureInput{CaptureInput::live});
    store.dispatch(InteractionFinished{1});
    PushToTalkHotkeyState expected;
    // The number survives so that the next session gets a new one and late events for session 1
    // can still be recognised as stale.
    expected.sessionID = 1;
    // Kept because the next key-down measures its idle time from here to choose the watchdog
    // length.
    expected.lastSuccessfulInferenceAtMs = 500;
    EXPECT_EQ(store.state(), expected);
}

// Leftovers from earlier use are planted first, a compose owner with number 9 and a recoverable
// transcript, so the checks prove that a key-down clears them instead of finding fields that were
// empty anyway.
TEST(PushToTalkHotkeyStore, SessionStartAdoptsPoliciesAndClearsSessionFields)
{
    PushToTalkHotkeyStore store;
    store.dispatch(SetCaptureOwner{CaptureOwner::compose(9)});
    store.dispatch(SetHasRecoverableTranscript{true});
    store.dispatch(HotkeyDown{false, 1000, {}, {}});
    const auto &s = store.state();
    EXPECT_EQ(s.mode, InteractionMode::pushToTalk);
    EXPECT_EQ(s.captureOwner, CaptureOwner::none());
    EXPECT_FALSE(s.hasRecoverableTranscript);
    EXPECT_EQ(s.lastHotkeyDownAtMs, 1000u);
    // The key-down brought no capture policy, so the session takes the default one from the
    // config.
    EXPECT_EQ(s.activeSessionCapturePolicy, PushToTalkHotkeyConfig{}.defaultCapturePolicy());
    // Must stop the test when no policy is set, since the next line dereferences it.
    ASSERT_TRUE(s.activeInteractionPolicy);
    // The policy keeps the plain 12000 even though the watchdog scheduled for this press is 20000:
    // the idle extension is added when scheduling and is not written back.
    EXPECT_EQ(s.activeInteractionPolicy->pushToTalkWatchdogMs, 12000u);
    EXPECT_EQ(s.releaseStrategy, InteractionReleaseStrategy::awaitHotkeyRelease);
    store.dispatch(HoldThresholdElapsed{1});
    // Ownership of the capture starts with recording, not with the press: it was none while the
    // key was merely held.
    EXPECT_EQ(store.state().captureOwner, CaptureOwner::pushToTalk(1));
    store.dispatch(HotkeyUp{2000});
    EXPECT_EQ(store.state().lastHotkeyUpAtMs, 2000u);
    EXPECT_FALSE(store.state().hotkeyIsDown);
}

// The two strategies are deliberately set to different values, so the test can tell which one the
// store took: the push-to-talk one at the press, then the compose one once the release turns out
// to be a tap.
TEST(PushToTalkHotkeyStore, TapTakesComposeReleaseStrategyOfPolicy)
{
    InteractionPolicySnapshot policy = InteractionPolicySnapshot::make({}, PushToTalkHotkeyConfig{}.defaultCapturePolicy());
    policy.composeReleaseStrategy = InteractionReleaseStrategy::awaitHotkeyRelease;
    policy.pushToTalkReleaseStrategy = InteractionReleaseStrategy::stopImmediately;
    PushToTalkHotkeyStore store;
    store.dispatch(HotkeyDown{false, 1000, {}, policy});
    EXPECT_EQ(store.state().releaseStrategy, InteractionReleaseStrategy::stopImmediately);
    // Held for 100 ms, which is under the threshold, so mode and release strategy change together.
    store.dispatch(HotkeyUp{1100});
    EXPECT_EQ(store.state().mode, InteractionMode::compose);
    EXPECT_EQ(store.state().releaseStrategy, InteractionReleaseStrategy::awaitHotkeyRelease);
}

// Two limits in one key-down. The session number goes from the largest value to 0. The watchdog is
// bounded at one below the largest value and, with no inference yet, gets the 8000 ms idle
// extension; the sum must stop at the maximum, because plain wrapping would give 7998 ms and end
// the session within seconds.
TEST(PushToTalkHotkeyStore, SessionCounterWrapsAndWatchdogSaturates)
{
    PushToTalkHotkeyState state;
    state.sessionID = kMax;
    PushToTalkHotkeyStore store(state);
    const auto effects = store.dispatch(
        HotkeyDown{false, 1000, SessionCapturePolicy{CaptureWatchdogPolicy::bounded(kMax - 1), {}}, {}});
    EXPECT_EQ(store.state().sessionID, 0u);
    // Scheduling the watchdog is the last effect of a session start, so back() picks it out
    // without comparing the whole list.
    EXPECT_EQ(effects.back(), PushToTalkHotkeyStore::Effect(hotkey_effect::ScheduleWatchdog{0, kMax}));
}

// A phase has two texts: text() is what the table rows compare, while logText() puts the reason in
// quotes after a label and is the form used inside timeout log lines.
TEST(PushToTalkPhase, TextsAndStructuralPhases)
{
    EXPECT_EQ(PushToTalkPhase::disabled("hotkey disabled").text(), "disabled(hotkey disabled)");
    EXPECT_EQ(PushToTalkPhase::disabled("hotkey disabled").logText(), "disabled(reason: \"hotkey disabled\")");
    // The reason plays no part in the structural phase; it matters just for the texts and for
    // equality.
    EXPECT_EQ(PushToTalkPhase::disabled("x").structuralPhase(), InteractionStructuralPhase::disabled);
    EXPECT_EQ(PushToTalkPhase::hotkeyHeld().structuralPhase(), InteractionStructuralPhase::arming);
    EXPECT_EQ(PushToTalkPhase::composing().structuralPhase(), InteractionStructuralPhase::capturing);
    EXPECT_EQ(PushToTalkPhase::composeProcessing().structuralPhase(), InteractionStructuralPhase::processing);
    // Inserting counts as a capture phase although audio is no longer the point of it, whereas
    // idle and disabled do not.
    EXPECT_TRUE(PushToTalkPhase::inserting().isCapturePhase());
    EXPECT_FALSE(PushToTalkPhase::disabled("x").isCapturePhase());
    EXPECT_FALSE(PushToTalkPhase::idle().isCapturePhase());
}

// The disabled phase is placed straight into the starting state with session number 0, so the
// timeout carries 0 as well; any other number would be stale and produce nothing. The hard cancel
// then runs as it does in processing, and the phase ends up idle.
TEST(PushToTalkHotkeyStore, DisabledPhaseIsLoggedWithReasonInIgnoredLines)
{
    PushToTalkHotkeyState state;
    state.phase = PushToTalkPhase::disabled("not ready");
    PushToTalkHotkeyStore store(state);
    // Key events never reach the per-phase rules while disabled; a timeout does.
    EXPECT_EQ(texts(store.dispatch(Timeout{0, 10})),
              concat({"log(watchdog timeout hard cancel sid=0 phase=disabled(reason: \"not ready\"))"},
                     cancelled(0, "watchdogTimeout")));
    EXPECT_EQ(store.state().phase, PushToTalkPhase::idle());
}

} // namespace
} // namespace quillo::app
