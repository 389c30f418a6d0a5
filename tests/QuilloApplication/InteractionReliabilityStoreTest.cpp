/*
 * Checks the diagnostic side of hotkey interactions: how events and effects are written as text,
 * how the store replays, simulates and records reducer steps, and how the bounded logs drop their
 * oldest entries. Events run through a state machine whose state and effects are compared as text
 * or JSON, without the effects being carried out. A clock moved by hand makes the timestamps in
 * payloads and dumps exact. Replay, simulator and recorded steps are separate: a replay must leave
 * the other two as they were.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/app/InteractionFlightRecorder.h"
#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/app/PushToTalkHotkeyText.h"

namespace quillo::app {
namespace {

using namespace hotkey_event;
using K = InteractionReliabilityStore::HotkeyEffectFaultKind;

// The objects under test are built with this clock and read it again later: after `now` grows by
// 5, the next tape event carries the new time. The clock therefore has to be declared before them,
// so that it outlives them.
struct ManualClock : WallClock {
    std::uint64_t now = 1'740'820'502'123; // 2025-03-01T09:15:02.123Z
    std::uint64_t nowMs() const override { return now; }
};

// One golden row: the name becomes the test's suffix, and the text must match the whole output,
// not just a part.
struct TextCase {
    const char *name;
    PushToTalkHotkeyEvent event;
    const char *text;
};
class EventTextTest : public ::testing::TestWithParam<TextCase> {};
TEST_P(EventTextTest, Text) { EXPECT_EQ(eventText(GetParam().event), GetParam().text); }

// The two policies differ in both watchdogs (unlimited and 45000 here, 9000 and unlimited below),
// so the printed numbers show which one was used.
const SessionCapturePolicy kCapture{CaptureWatchdogPolicy::unlimited(), CaptureWatchdogPolicy::bounded(45000)};
const InteractionPolicySnapshot kInteraction{9000, std::nullopt, 1800000, 8000, 300000,
                                            InteractionReleaseStrategy::awaitHotkeyRelease,
                                            InteractionReleaseStrategy::stopImmediately};

// The watchdog fields appear only if the press carries a policy. With both policies, the
// interaction policy supplies both values, so the text says 9000 and unlimited, with nothing from
// kCapture. Flags print as 1 or 0 and absent input as nil. Free text such as "a, b (c)" goes in
// unescaped, so these strings are for reading and can't be parsed back reliably.
INSTANTIATE_TEST_SUITE_P(
    Golden, EventTextTest,
    ::testing::Values(
        TextCase{"repeat_without_policies", HotkeyDown{true, 5, {}, {}}, "hotkeyDown(nowMs=5,isRepeat=1)"},
        TextCase{"capture_policy_only", HotkeyDown{false, 5, kCapture, {}},
                 "hotkeyDown(nowMs=5,isRepeat=0,pttWatchdogMs=18446744073709551615,composeWatchdogMs=45000)"},
        TextCase{"interaction_policy_wins", HotkeyDown{false, 5, kCapture, kInteraction},
                 "hotkeyDown(nowMs=5,isRepeat=0,pttWatchdogMs=9000,composeWatchdogMs=unlimited)"},
        TextCase{"key_up", HotkeyUp{7}, "hotkeyUp(nowMs=7)"},
        TextCase{"tap_toggle", ComposeTapToggle{8}, "composeTapToggle(nowMs=8)"},
        TextCase{"hold", HoldThresholdElapsed{3}, "holdThresholdElapsed(sid=3)"},
        TextCase{"timeout", Timeout{3, 9}, "timeout(sid=3,nowMs=9)"},
        TextCase{"inference", InferenceCompleted{10}, "inferenceCompleted(nowMs=10)"},
        TextCase{"finished", InteractionFinished{3}, "interactionFinished(sid=3)"},
        TextCase{"owner_ptt", SetCaptureOwner{CaptureOwner::pushToTalk(3)}, "setCaptureOwner(pushToTalk(sessionID: 3))"},
        TextCase{"owner_compose", SetCaptureOwner{CaptureOwner::compose(4)}, "setCaptureOwner(compose(sessionID: 4))"},
        TextCase{"owner_none", SetCaptureOwner{CaptureOwner::none()}, "setCaptureOwner(none)"},
        TextCase{"input", SetCaptureInput{CaptureInput::preRollHandoff}, "setCaptureInput(preRollHandoff)"},
        TextCase{"input_absent", SetCaptureInput{std::nullopt}, "setCaptureInput(nil)"},
        TextCase{"progress", SetSessionProgress{{SessionProgress::Stage::firstAudioSent, VisibleTextSource::none}},
                 "setSessionProgress(firstAudioSent)"},
        TextCase{"progress_visible", SetSessionProgress{SessionProgress::visibleText(VisibleTextSource::hud)},
                 "setSessionProgress(visibleText(source: QuilloApplication.VisibleTextSource.hud))"},
        TextCase{"recoverable", SetHasRecoverableTranscript{true}, "setHasRecoverableTranscript(1)"},
        TextCase{"cues", SetCueState{{true, false, true}}, "setCueState(captureReady=1,readyPlayed=0,completionPlayed=1)"},
        TextCase{"enabled", SetHotkeyEnabled{false}, "setHotkeyEnabled(0)"},
        TextCase{"ready", SetCanStartInteraction{true}, "setCanStartInteraction(1)"},
        TextCase{"reason_written_unchanged", CancelAll{"a, b (c)"}, "cancelAll(reason=a, b (c))"},
        TextCase{"resign", AppWillResignActive{}, "appWillResignActive"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(EffectText, GoldenTexts)
{
    using namespace hotkey_effect;
    // Effect arguments are written without names and separated by a bare comma, unlike the named
    // fields of hotkeyDown or timeout. Reasons and log texts keep their own commas and
    // parentheses. The text decides nothing about execution; the rows merely construct effects and
    // print them.
    const std::vector<std::pair<PushToTalkHotkeyEffect, std::string>> rows{
        {ScheduleHoldThreshold{1, 120}, "scheduleHoldThreshold(1,120)"},
        {CancelHoldThreshold{1}, "cancelHoldThreshold(1)"},
        {ScheduleWatchdog{1, 20000}, "scheduleWatchdog(1,20000)"},
        {CancelWatchdog{1}, "cancelWatchdog(1)"},
        {BeginInteraction{1}, "beginInteraction(1)"},
        {StartRecording{1}, "startRecording(1)"},
        {StopRecording{1}, "stopRecording(1)"},
        {BeginCompose{1}, "beginCompose(1)"},
        {StopCompose{1}, "stopCompose(1)"},
        {CancelInteraction{2, "x, (y)"}, "cancelInteraction(2,x, (y))"},
        {CancelCompose{2, "hotkey disabled"}, "cancelCompose(2,hotkey disabled)"},
        {Log{"a (b), c"}, "log(a (b), c)"},
    };
    for (const auto &[effect, text] : rows)
        EXPECT_EQ(effectText(effect), text);
}

TEST(InteractionReliabilityStore, ReplayGoldenTraces)
{
    ManualClock clock;
    InteractionReliabilityStore store(clock);
    // An empty config selects the defaults. Without events the trace is empty, yet the final state
    // is still reported and shows a fresh machine: idle, session 0, enabled and ready.
    const auto empty = store.replay(std::nullopt, {});
    EXPECT_EQ(empty["trace"], nlohmann::json::array());
    EXPECT_EQ(empty["finalState"], (nlohmann::json{{"phase", "idle"}, {"sessionID", 0}, {"hotkeyIsDown", false},
                                                   {"hotkeyEnabled", true}, {"canStartInteraction", true}}));

    // One full interaction: the press opens session 1, the elapsed hold threshold starts
    // recording, the release moves on to processing and the cancel returns to idle. The threshold
    // event must name session 1, the number that the press has just assigned.
    const auto run = store.replay(std::nullopt, {HotkeyDown{false, 1000, {}, {}}, HoldThresholdElapsed{1}, HotkeyUp{4000},
                                                 CancelAll{"a, b"}});
    // Each entry gives the event, then the phase and session after it, then the effects joined by
    // a bar in the order they were emitted. Release cancels the watchdog and schedules it anew, so
    // processing gets its own 20000 ms. The last entry is idle but still has sid=1: a cancel
    // doesn't reset the session number.
    EXPECT_EQ(run["trace"],
              (nlohmann::json{
                  "event=hotkeyDown(nowMs=1000,isRepeat=0) phase=hotkeyHeld sid=1 effects=[log(hotkeyDown -> hotkeyHeld "
                  "sid=1)|log(watchdog schedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)|beginInteraction(1)|"
                  "scheduleHoldThreshold(1,120)|scheduleWatchdog(1,20000)]",
                  "event=holdThresholdElapsed(sid=1) phase=recording sid=1 effects=[log(holdThresholdElapsed -> recording "
                  "sid=1)|startRecording(1)]",
                  "event=hotkeyUp(nowMs=4000) phase=processing sid=1 effects=[log(hotkeyUp -> processing sid=1)|"
                  "cancelWatchdog(1)|log(watchdog reschedule sid=1 watchdog_ms=20000 idle_since_last_infer_ms=nil)|"
                  "scheduleWatchdog(1,20000)|stopRecording(1)]",
                  "event=cancelAll(reason=a, b) phase=idle sid=1 effects=[log(cancelAll: a, b sid=1)|cancelHoldThreshold(1)|"
                  "cancelWatchdog(1)|cancelInteraction(1,a, b)]"}));
    EXPECT_EQ(run["finalState"]["phase"], "idle");

    PushToTalkHotkeyConfig custom;
    // Replaces the default threshold of 120. The check searches for just this effect, so the rest
    // of the trace may change without breaking it.
    custom.holdThresholdMs = 50;
    const auto configured = store.replay(custom, {HotkeyDown{false, 1, {}, {}}});
    EXPECT_NE(configured["trace"][0].get<std::string>().find("scheduleHoldThreshold(1,50)"), std::string::npos);
    // Replay leaves the simulator, the steps and the faults untouched.
    EXPECT_EQ(store.snapshotPayload()["simulatorState"]["sessionID"], 0);
    // Replayed events don't count as recorded steps; those come from recordHotkeyReducerStep.
    EXPECT_TRUE(store.hotkeySteps().empty());
}

TEST(InteractionReliabilityStore, SimulatorRunsNoEffectsAndResets)
{
    ManualClock clock;
    InteractionReliabilityStore store(clock);
    // No session has begun, so the cancel effect carries session 0. It comes back as text for the
    // caller to inspect.
    const auto first = store.injectDebugEvent(SetCanStartInteraction{false});
    EXPECT_EQ(first["event"], "setCanStartInteraction(0)");
    EXPECT_EQ(first["effects"], nlohmann::json({"cancelInteraction(0,not ready)"}));
    EXPECT_EQ(first["state"]["phase"], "disabled(not ready)");
    EXPECT_EQ(first["state"]["canStartInteraction"], false);
    // Unlike a replay, an injected event changes a state that the store keeps for the next one.
    EXPECT_EQ(store.snapshotPayload()["simulatorState"]["phase"], "disabled(not ready)");
    // The reset puts back a ready, idle machine, so the next press is accepted. Index 3 is the
    // hold threshold, after two logs and beginInteraction, the same order as in the golden trace.
    store.resetDebugSimulator();
    EXPECT_EQ(store.injectDebugEvent(HotkeyDown{false, 1, {}, {}})["effects"][3], "scheduleHoldThreshold(1,120)");
}

TEST(InteractionReliabilityStore, StepsTrimAt1201)
{
    ManualClock clock;
    InteractionReliabilityStore store(clock);
    // The store records what it is handed and doesn't run this machine, so the test drives its own
    // and passes in the result of each step.
    PushToTalkHotkeyStore machine;
    for (int i = 0; i < 1201; ++i) {
        // Has to be copied before dispatch, which changes the machine; taken afterwards, the
        // previous and next phases would be the same.
        const auto previous = machine.state();
        // Even steps press and odd steps cancel, so each pair uses up one session number. Of the
        // 1201 steps 601 are presses, and the last one (i = 1200, id 1201) goes from session 600
        // to 601.
        const PushToTalkHotkeyEvent event = i % 2 == 0 ? PushToTalkHotkeyEvent(HotkeyDown{false, 1000, {}, {}})
                                                       : PushToTalkHotkeyEvent(CancelAll{"loop"});
        const auto effects = machine.dispatch(event);
        clock.now += 1;
        store.recordHotkeyReducerStep(previous, event, effects, machine.state());
    }
    // The limit is 1200, so the 1201st step pushes out id 1. Ids are not renumbered: the oldest
    // one left is 2.
    ASSERT_EQ(store.hotkeySteps().size(), 1200u);
    EXPECT_EQ(store.hotkeySteps().front().id, 2u);
    EXPECT_EQ(store.hotkeySteps().back().id, 1201u);
    const auto &step = store.hotkeySteps().front(); // the second step: the first cancel
    EXPECT_EQ(step.previousPhase, "hotkeyHeld");
    EXPECT_EQ(step.nextPhase, "idle");
    EXPECT_EQ(step.event, "cancelAll(reason=loop)");
    EXPECT_EQ(step.effects.front(), "log(cancelAll: loop sid=1)");
    // A positive limit keeps the newest steps, so a limit of 1 gives id 1201.
    const auto newest = store.hotkeyTracePayload(1);
    ASSERT_EQ(newest.size(), 1u);
    EXPECT_EQ(newest[0]["id"], 1201);
    EXPECT_EQ(newest[0]["previousSessionID"], 600);
    EXPECT_EQ(newest[0]["nextSessionID"], 601);
    // No limit, zero, a negative limit and one beyond the stored count all return the full list.
    for (std::optional<int> all : {std::optional<int>{}, std::optional<int>{0}, std::optional<int>{-3},
                                   std::optional<int>{1200}, std::optional<int>{5000}})
        EXPECT_EQ(store.hotkeyTracePayload(all).size(), 1200u);
}

TEST(InteractionEventTape, TrimsAt601AndLimits)
{
    ManualClock clock;
    InteractionEventTape tape(clock);
    // One record more than the tape holds: id 1 is dropped and ids 2 to 601 stay.
    for (int i = 0; i < 601; ++i)
        tape.record("tag " + std::to_string(i), std::nullopt, {});
    const auto all = tape.allEvents();
    ASSERT_EQ(all.size(), 600u);
    EXPECT_EQ(all.front().id, 2u);
    EXPECT_EQ(all.back().id, 601u);
    // Zero and negative limits mean no limit here too. Positive ones cut from the old end and keep
    // the order oldest first, so a limit of 2 starts at id 600 and not at 601.
    EXPECT_EQ(tape.allEvents(0).size(), 600u);
    EXPECT_EQ(tape.allEvents(-1).size(), 600u);
    EXPECT_EQ(tape.allEvents(600).size(), 600u);
    ASSERT_EQ(tape.allEvents(1).size(), 1u);
    EXPECT_EQ(tape.allEvents(1).front().id, 601u);
    EXPECT_EQ(tape.allEvents(2).front().id, 600u);
}

TEST(InteractionReliabilityStore, SnapshotAndEventsPayloads)
{
    ManualClock clock;
    InteractionReliabilityStore store(clock);
    const auto before = store.snapshotPayload();
    // Until something has been recorded, the payload says so in a flag and gives null, so readers
    // should check the flag before looking inside the snapshot.
    EXPECT_FALSE(before["hasSnapshot"].get<bool>());
    EXPECT_TRUE(before["snapshot"].is_null());
    EXPECT_EQ(before["faults"], (nlohmann::json{{"dropNextEffects", nlohmann::json::array()}, {"failNextRecordingStart", false}}));

    InteractionRuntimeSnapshot snapshot;
    snapshot.pushToTalkSessionID = 4;
    store.tape().record("session.begin.ptt sid=4", std::nullopt, snapshot);
    clock.now += 5;
    // Several anomalies travel as one comma-separated string, which the payload passes on whole.
    // The empty braces record a default snapshot, with session 0.
    store.tape().record("interaction.finish sid=4", "no_active_session_but_recorder_running,x", {});
    const auto after = store.snapshotPayload();
    EXPECT_TRUE(after["hasSnapshot"].get<bool>());
    // The payload reports the snapshot of the latest event, so the 4 from the first event is gone
    // here but still present in that event's own entry.
    EXPECT_EQ(after["snapshot"]["pushToTalkSessionID"], 0);
    const auto events = store.eventsPayload();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0]["tag"], "session.begin.ptt sid=4");
    EXPECT_TRUE(events[0]["anomaly"].is_null());
    EXPECT_EQ(events[0]["snapshot"]["pushToTalkSessionID"], 4);
    EXPECT_EQ(events[1]["id"], 2);
    // The start time ends in 123, and moving the clock by 5 gives 128: the time is taken when the
    // event is recorded.
    EXPECT_EQ(events[1]["timestampMs"], 1'740'820'502'128ULL);
    EXPECT_EQ(events[1]["anomaly"], "no_active_session_but_recorder_running,x");
    EXPECT_EQ(store.eventsPayload(1).size(), 1u);
}

TEST(InteractionReliabilityStore, Faults)
{
    ManualClock clock;
    InteractionReliabilityStore store(clock);
    // The arguments say whether to clear first, which kinds to add and, if given, the new value of
    // the recording flag. The kinds are passed in mixed order because the payload must list them
    // alphabetically.
    store.configureFaults(false, std::vector{K::stopCompose, K::beginCompose, K::stopRecording, K::startRecording}, true);
    EXPECT_EQ(store.faultsPayload()["dropNextEffects"],
              nlohmann::json({"beginCompose", "startRecording", "stopCompose", "stopRecording"}));
    // Clearing comes before adding: the four earlier kinds go, and the new stopRecording stays. It
    // also sets the recording flag back to false, although that argument is absent.
    const auto cleared = store.configureFaults(true, std::vector{K::stopRecording}, std::nullopt);
    EXPECT_EQ(cleared, (nlohmann::json{{"dropNextEffects", {"stopRecording"}}, {"failNextRecordingStart", false}}));
    EXPECT_EQ(store.configureFaults(false, std::nullopt, std::nullopt), cleared); // changes nothing
    store.configureFaults(false, std::vector{K::stopRecording}, std::nullopt);
    EXPECT_EQ(store.dropNextHotkeyEffects.size(), 1u); // a kind is held once
    EXPECT_EQ(hotkeyEffectFaultKindFromRawValue("beginCompose"), K::beginCompose);
    EXPECT_EQ(hotkeyEffectFaultKindFromRawValue("BeginCompose"), std::nullopt);
}

TEST(InteractionFlightRecorder, DumpsInOrderAndTrimsAt401)
{
    ManualClock clock;
    InteractionFlightRecorder recorder(clock);
    std::vector<std::string> lines;
    auto log = [&](const std::string &line) { lines.push_back(line); };
    // A dump with no entries still writes its begin and end lines, so a reader can tell an empty
    // recorder from a dump that didn't run.
    recorder.dump("r", log);
    EXPECT_EQ(lines, (std::vector<std::string>{"INTERACTION_DUMP_BEGIN reason=r count=0", "INTERACTION_DUMP_END reason=r"}));

    lines.clear();
    // The recorder keeps the line as given. The dump puts its marker and the UTC timestamp in
    // front, and the begin line carries the count.
    recorder.record("interaction.snapshot rid=1 tag=a anomaly=none x");
    recorder.dump("no_active_session_but_recorder_running", log);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "INTERACTION_DUMP_BEGIN reason=no_active_session_but_recorder_running count=1",
                         "INTERACTION_DUMP ts=2025-03-01T09:15:02.123Z interaction.snapshot rid=1 tag=a anomaly=none x",
                         "INTERACTION_DUMP_END reason=no_active_session_but_recorder_running"}));
    EXPECT_EQ(recorder.entries().size(), 1u); // a dump keeps the entries

    for (int i = 2; i <= 401; ++i)
        recorder.record("line " + std::to_string(i));
    ASSERT_EQ(recorder.entries().size(), 400u);
    EXPECT_EQ(recorder.entries().front().line, "line 2");
    // Milliseconds are padded to three digits, so 7 ms after the epoch reads .007.
    EXPECT_EQ(InteractionFlightRecorder::isoTimestamp(7), "1970-01-01T00:00:00.007Z");
}

} // namespace
} // namespace quillo::app
