// Interaction snapshots: what they read, the line they write, when it reaches
// the log, and what an anomaly adds (metrics, breadcrumb, flight-recorder dump).
#include <gtest/gtest.h>

#include "ModelTestFixture.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

// The panel supplies the HUD fields of a snapshot. Without it they read as nil or false.
ModelFixtureOptions withPanel()
{
    ModelFixtureOptions options;
    options.panelHUD = true;
    return options;
}

// Fixes the whole line, the order of its fields included. What does not exist reads as nil or
// false, and the task list at the end may be empty.
TEST(SnapshotDiagnosticsTest, GoldenLineWithoutCoordinatorOrPanel)
{
    ModelFixture fixture;
    // Drops whatever the construction logged, so that the empty log expected at the end speaks for
    // the snapshot alone.
    fixture.logger.clear();
    fixture.model->logInteractionSnapshot("session.clear.compose");

    const auto &entries = fixture.model->interactionFlightRecorder().entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries.back().line,
              "interaction.snapshot rid=1 tag=session.clear.compose anomaly=none hotkey_phase=nil hotkey_capture=false "
              "hotkey_sid=0 hotkey_down=false ptt_sid=0 compose_sid=0 generation=0 rec_recording=false "
              "rec_streaming=false hud_phase=nil hud_capture=false hud_compose=false hud_idle_safe=false "
              "hud_transcribing_compose=false hud_pending_rewrite=false tasks=");
    // The same snapshot also goes onto the reliability tape, as structured data beside the text
    // line in the flight recorder.
    ASSERT_FALSE(fixture.reliability.tape().isEmpty());
    const auto &event = *fixture.reliability.tape().newest();
    EXPECT_EQ(event.id, 1u);
    EXPECT_EQ(event.tag, "session.clear.compose");
    EXPECT_FALSE(event.anomaly);
    // Tracing is off and nothing is wrong: nothing is logged, nothing reported.
    EXPECT_TRUE(fixture.messages().empty());
    EXPECT_TRUE(fixture.reporting.metrics.empty());
    EXPECT_TRUE(fixture.reporting.breadcrumbs.empty());
}

// With a coordinator the hotkey phase reads idle instead of nil, and with the panel the hud fields
// are filled in.
TEST(SnapshotDiagnosticsTest, GoldenLineWithCoordinatorAndPanel)
{
    ModelFixture fixture(withPanel());
    fixture.model->ensureInteractionCoordinator();
    // Beginning the session already takes a snapshot and raises the generation, which is why the
    // line below has rid=2 and generation=1.
    fixture.model->beginPushToTalkSessionState(3, std::nullopt, std::nullopt);
    // The recorder runs while session 3 is open, so this is no anomaly. The same flag without a
    // session is one in the tests below.
    fixture.recorder.recording = true;
    fixture.recorder.streaming = true;
    fixture.panel->showListening(true, {});
    // The tag is written as it is, with its blanks and arrow, so a tag can spread over several
    // words of the line.
    fixture.model->logInteractionSnapshot("interaction.generation.bump -> 1");

    EXPECT_EQ(fixture.model->interactionFlightRecorder().entries().back().line,
              "interaction.snapshot rid=2 tag=interaction.generation.bump -> 1 anomaly=none hotkey_phase=idle "
              "hotkey_capture=false hotkey_sid=0 hotkey_down=false ptt_sid=3 compose_sid=0 generation=1 "
              "rec_recording=true rec_streaming=true hud_phase=listening hud_capture=true hud_compose=false "
              "hud_idle_safe=false hud_transcribing_compose=false hud_pending_rewrite=false tasks=");
}

// Mini is a phase in which the HUD counts as idle, whereas listening in the test above counted as
// capturing.
TEST(SnapshotDiagnosticsTest, PanelAtRestIsIdleSafe)
{
    ModelFixture fixture(withPanel());
    fixture.panel->showMini();
    fixture.model->logInteractionSnapshot("t");
    const auto &snapshot = fixture.reliability.tape().newest()->snapshot;
    EXPECT_EQ(snapshot.hudPhase, "mini");
    EXPECT_TRUE(snapshot.hudIsIdleSafe);
    EXPECT_FALSE(snapshot.hudIsCapturePhase);
}

// A disabled phase carries its reason in brackets, so a reader of the log sees why the hotkey is
// off.
TEST(SnapshotDiagnosticsTest, HotkeyPhaseNames)
{
    EXPECT_EQ(QuilloModel::hotkeyPhaseName(app::PushToTalkPhase::composeProcessing()), "composeProcessing");
    EXPECT_EQ(QuilloModel::hotkeyPhaseName(app::PushToTalkPhase::hotkeyHeld()), "hotkeyHeld");
    EXPECT_EQ(QuilloModel::hotkeyPhaseName(app::PushToTalkPhase::disabled("no permission")),
              "disabled(no permission)");
}

TEST(SnapshotDiagnosticsTest, DebugTracingWritesTheLineBehindTheTracePrefix)
{
    ModelFixture fixture;
    fixture.settingsStore.setDebugTraceEnabled(true);
    // Cleared after the switch is set, so only the line of the snapshot itself is counted.
    fixture.logger.clear();
    fixture.model->logInteractionSnapshot("hotkey.phase_changed:idle");
    const auto lines = fixture.messages();
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 can only match at the very start, so this checks the
    // beginning of the line and leaves the remaining fields open.
    EXPECT_EQ(lines[0].rfind("[TRACE] interaction.snapshot rid=1 tag=hotkey.phase_changed:idle anomaly=none ", 0), 0u)
        << lines[0];
    // Tracing only makes the line visible. Metrics need an anomaly.
    EXPECT_TRUE(fixture.reporting.metrics.empty());
}

// Two reasons meet in one snapshot: one that the model finds in the state and one that the caller
// passes in. Each gets a metric of its own, while the breadcrumb and the dump come once with both.
TEST(SnapshotDiagnosticsTest, CallerAnomalyAndViolationGiveTwoCountsOneBreadcrumbOneDump)
{
    ModelFixture fixture;
    // A snapshot without an anomaly is not logged, but it stays in the recorder and comes out
    // later as the first entry of the dump.
    fixture.model->logInteractionSnapshot("earlier");
    fixture.recorder.recording = true; // no session, yet the recorder runs
    fixture.logger.clear();
    fixture.model->logInteractionSnapshot("stop.recording", "stop_without_active_recorder");

    // Both reasons are joined by a comma without a blank, here the one found in the state before
    // the caller's. The same text returns in the event, the breadcrumb and the log lines.
    const std::string reason = "no_active_session_but_recorder_running,stop_without_active_recorder";
    const auto &event = *fixture.reliability.tape().newest();
    EXPECT_EQ(event.id, 2u);
    EXPECT_EQ(event.anomaly, reason);

    using Metric = fakes::RecordingErrorReporting::Metric;
    // The metrics take the single reasons and not the joined text, so each reason can be counted
    // separately.
    const std::vector<Metric> metrics{
        {"count", "quillo.interaction.anomaly.count", 1, {{"reason", "no_active_session_but_recorder_running"}}},
        {"count", "quillo.interaction.anomaly.count", 1, {{"reason", "stop_without_active_recorder"}}}};
    EXPECT_EQ(fixture.reporting.metrics, metrics);
    const std::vector<fakes::RecordingErrorReporting::Breadcrumb> breadcrumbs{
        {"info", "interaction", "anomaly rid=2 reason=" + reason}};
    EXPECT_EQ(fixture.reporting.breadcrumbs, breadcrumbs);

    const auto lines = fixture.messages();
    // The snapshot line, the anomaly line, the beginning of the dump, its two entries and its end
    // make six. Tracing is off, so it is the anomaly that brings the first two into the log.
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("[TRACE] interaction.snapshot rid=2 tag=stop.recording anomaly=" + reason + " ", 0), 0u);
    EXPECT_EQ(lines[1], "[TRACE] INTERACTION_ANOMALY rid=2 reason=" + reason);
    EXPECT_EQ(lines[2], "INTERACTION_DUMP_BEGIN reason=" + reason + " count=2");
    // The entry is searched for inside the line, because other text stands in front of it in a
    // dump.
    EXPECT_NE(lines[3].find(" interaction.snapshot rid=1 tag=earlier "), std::string::npos);
    EXPECT_NE(lines[4].find(" interaction.snapshot rid=2 tag=stop.recording "), std::string::npos);
    EXPECT_EQ(lines[5], "INTERACTION_DUMP_END reason=" + reason);
    EXPECT_EQ(fixture.messagesStartingWith("INTERACTION_DUMP_BEGIN").size(), 1u);
}

// The reasons are merged before they are counted, so naming a violation that the model also finds
// gives one metric, not two.
TEST(SnapshotDiagnosticsTest, ACallerAnomalyEqualToAViolationIsListedOnce)
{
    ModelFixture fixture;
    fixture.recorder.recording = true;
    fixture.model->logInteractionSnapshot("t", "no_active_session_but_recorder_running");
    EXPECT_EQ(fixture.reliability.tape().newest()->anomaly, "no_active_session_but_recorder_running");
    EXPECT_EQ(fixture.reporting.metrics.size(), 1u);
}

// An empty reason is treated like none at all. Otherwise it would set off metrics, a breadcrumb
// and a dump without a name.
TEST(SnapshotDiagnosticsTest, AnEmptyCallerAnomalyIsNone)
{
    ModelFixture fixture;
    fixture.logger.clear();
    fixture.model->logInteractionSnapshot("t", "");
    EXPECT_FALSE(fixture.reliability.tape().newest()->anomaly);
    EXPECT_TRUE(fixture.messages().empty());
    EXPECT_TRUE(fixture.reporting.breadcrumbs.empty());
}

TEST(SnapshotDiagnosticsTest, AComposeSessionWithoutTheHUDFlagIsAViolation)
{
    ModelFixture fixture(withPanel());
    fixture.model->beginComposeSessionState(4, std::nullopt, std::nullopt); // sets the flag: fine
    EXPECT_FALSE(fixture.reliability.tape().newest()->anomaly);
    // The flag is taken away on the panel alone while the model keeps session 4, which creates the
    // disagreement that the check looks for.
    fixture.hud().state().setComposeSessionActive(false);
    fixture.model->logInteractionSnapshot("t");
    EXPECT_EQ(fixture.reliability.tape().newest()->anomaly, "compose_session_without_compose_hud_flag");
}

TEST(SnapshotDiagnosticsTest, AnotherHUDReadsAsNoComposeFlag)
{
    // Without the panel every HUD field is absent or false, so a compose
    // session always shows as missing its flag.
    ModelFixture fixture;
    fixture.model->beginComposeSessionState(4, std::nullopt, std::nullopt);
    // The snapshot examined here is the one that beginning the session took by itself.
    const auto &event = *fixture.reliability.tape().newest();
    EXPECT_FALSE(event.snapshot.hudPhase);
    EXPECT_FALSE(event.snapshot.hudIsIdleSafe);
    EXPECT_EQ(event.anomaly, "compose_session_without_compose_hud_flag");
}

} // namespace
