/*
 * Checks the state object behind the HUD's island: its phase, the values shown with it, the action
 * slots and the island size derived from them. Tests write through the setters or the show
 * operations and watch the change signals with QSignalSpy, since the rule under test is mostly who
 * gets notified and when. An equal write to a value field must stay silent, while an action slot
 * notifies on each write. Hiding and returning to mini clear the transient fields and leave the
 * lasting ones. Spies count from their construction, so where they are created in a test decides
 * what they see.
 */
#include "quillo/hud/DynamicIslandState.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace quillo::hud {
namespace {

using Phase = DynamicIslandPhase;
using Kind = Phase::Kind;

TEST(DynamicIslandState, StartsHiddenWithItsInitialValues)
{
    DynamicIslandState state;
    EXPECT_EQ(state.phase(), Phase::hidden());
    EXPECT_TRUE(state.audioSpectrum().isEmpty());
    EXPECT_EQ(state.progress(), 0);
    // All action slots start unset. They are joined with || so that a single set one fails the
    // check.
    EXPECT_FALSE(state.onDismiss() || state.onCopy() || state.onRetry() || state.onAskAI() ||
                 state.onSecondaryAction() || state.onComposeSelect() || state.onTeleprompter() ||
                 state.onCopyLastResult() || state.onToolbarDismiss());
    EXPECT_FALSE(state.isTranscribingPendingRewrite() || state.hasLastResult() || state.isMiniHovered() ||
                 state.isComposeSessionActive() || state.isTranscribingComposeContext());
    // The toolbar fields already hold the Rewrite mode's looks, so there is something to show
    // before a mode is chosen.
    EXPECT_EQ(state.toolbarModeName(), "Rewrite");
    EXPECT_EQ(state.toolbarModeIconSystemName(), QString("pencil.line"));
    EXPECT_EQ(state.toolbarModeColor(), QColor(Qt::white));
}

// name serves twice: as the suffix of the generated test and as the expected text of
// Phase::name(), so it can't be changed freely.
struct FlagCase {
    const char *name;
    Phase phase;
    bool compact, visible, interactive, capture;
};

class PhaseFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(PhaseFlags, DerivedFlags)
{
    const auto &c = GetParam();
    EXPECT_EQ(c.phase.isCompact(), c.compact);
    EXPECT_EQ(c.phase.isVisible(), c.visible);
    EXPECT_EQ(c.phase.isInteractive(), c.interactive);
    EXPECT_EQ(c.phase.isCapturePhase(), c.capture);
    EXPECT_EQ(c.phase.name(), QString::fromLatin1(c.name));
}

// Only hidden is invisible, though it still counts as compact. The four cards (result, prompt,
// error, errorReport) are the phases that aren't compact. Those four and the toolbar are
// interactive, and the five phases from listening to composeProcessing are capture phases. A new
// phase needs a row here.
INSTANTIATE_TEST_SUITE_P(
    AllFourteen, PhaseFlags,
    ::testing::Values(FlagCase{"hidden", Phase::hidden(), true, false, false, false},
                      FlagCase{"mini", Phase::mini(), true, true, false, false},
                      FlagCase{"boot", Phase::boot(std::nullopt), true, true, false, false},
                      FlagCase{"hello", Phase::hello("Hi"), true, true, false, false},
                      FlagCase{"listening", Phase::listening(), true, true, false, true},
                      FlagCase{"composing", Phase::composing(), true, true, false, true},
                      FlagCase{"transcribing", Phase::transcribing("a", "b"), true, true, false, true},
                      FlagCase{"processing", Phase::processing(), true, true, false, true},
                      FlagCase{"composeProcessing", Phase::composeProcessing(), true, true, false, true},
                      FlagCase{"result", Phase::result("x"), false, true, true, false},
                      FlagCase{"prompt", Phase::prompt("m", "Retry"), false, true, true, false},
                      FlagCase{"error", Phase::error("t", std::nullopt), false, true, true, false},
                      FlagCase{"errorReport", Phase::errorReport("t", "d", false), false, true, true, false},
                      FlagCase{"toolbar", Phase::toolbar(), true, true, true, false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DynamicIslandPhase, EqualityComparesCaseAndEveryPayloadField)
{
    EXPECT_EQ(Phase::transcribing("a", std::nullopt), Phase::transcribing("a", std::nullopt));
    // An absent second text and an empty one are different phases, so moving between them is a
    // real change.
    EXPECT_NE(Phase::transcribing("a", std::nullopt), Phase::transcribing("a", QString("")));
    // A null QString inside the optional still counts as present; only nullopt is absent.
    EXPECT_NE(Phase::boot(std::nullopt), Phase::boot(QString()));
    EXPECT_NE(Phase::errorReport("t", "d", true), Phase::errorReport("t", "d", false));
    // The same text under another kind is not equal, so the kind has to take part in the
    // comparison.
    EXPECT_NE(Phase::result("a"), Phase::hello("a"));
    EXPECT_NE(Phase::prompt("m", "A"), Phase::prompt("m", "B"));
    EXPECT_EQ(Phase::listening(), Phase::listening());
    EXPECT_NE(Phase::processing(), Phase::composeProcessing());
}

// One spy per signal of the state, so a test can check which fired.
struct Spies {
    // Create it after the set-up writes of a test, because signals sent earlier aren't counted.
    explicit Spies(DynamicIslandState &s)
        : phase(&s, &DynamicIslandState::phaseChanged),
          spectrum(&s, &DynamicIslandState::audioSpectrumChanged),
          progress(&s, &DynamicIslandState::progressChanged),
          pending(&s, &DynamicIslandState::isTranscribingPendingRewriteChanged),
          hovered(&s, &DynamicIslandState::isMiniHoveredChanged),
          composeContext(&s, &DynamicIslandState::isTranscribingComposeContextChanged),
          composeSession(&s, &DynamicIslandState::isComposeSessionActiveChanged),
          lastResult(&s, &DynamicIslandState::hasLastResultChanged),
          dismiss(&s, &DynamicIslandState::onDismissChanged)
    {
    }
    // Members are constructed in this order, whatever the initialiser list says, so keep the two
    // in step when adding a spy.
    QSignalSpy phase, spectrum, progress, pending, hovered, composeContext, composeSession, lastResult, dismiss;
};

// write is run twice on one state by the test. It must therefore store the same value each time
// and, to mean anything, a value other than the initial one.
struct WriteCase {
    const char *name;
    std::function<void(DynamicIslandState &)> write;
    // The text made by SIGNAL(), which QSignalSpy resolves at run time, so one table can name
    // different signals.
    const char *signal;
};

class EqualWrites : public ::testing::TestWithParam<WriteCase> {};

TEST_P(EqualWrites, SecondEqualWriteNotifiesNobody)
{
    DynamicIslandState state;
    const auto &c = GetParam();
    c.write(state);
    // Attached between the two writes: the first is a real change and would be counted otherwise.
    QSignalSpy spy(&state, c.signal);
    c.write(state);
    EXPECT_EQ(spy.count(), 0);
}

// Each value differs from what a new state holds. The absent icon, for example, replaces
// "pencil.line", and "Translate" replaces "Rewrite", so the first write does change something and
// the second is the equal one.
INSTANTIATE_TEST_SUITE_P(
    ValueFields, EqualWrites,
    ::testing::Values(
        WriteCase{"phase_with_payload", [](auto &s) { s.setPhase(Phase::prompt("m", "Retry")); }, SIGNAL(phaseChanged())},
        WriteCase{"spectrum", [](auto &s) { s.setAudioSpectrum({0.1f, 0.5f}); }, SIGNAL(audioSpectrumChanged())},
        WriteCase{"progress", [](auto &s) { s.setProgress(0.25); }, SIGNAL(progressChanged())},
        WriteCase{"last_result", [](auto &s) { s.setHasLastResult(true); }, SIGNAL(hasLastResultChanged())},
        WriteCase{"mode_name", [](auto &s) { s.setToolbarModeName("Translate"); }, SIGNAL(toolbarModeNameChanged())},
        WriteCase{"mode_icon_absent", [](auto &s) { s.setToolbarModeIconSystemName(std::nullopt); },
                  SIGNAL(toolbarModeIconSystemNameChanged())},
        WriteCase{"mode_colour", [](auto &s) { s.setToolbarModeColor(QColor(0, 122, 255)); },
                  SIGNAL(toolbarModeColorChanged())},
        WriteCase{"compose_session", [](auto &s) { s.setComposeSessionActive(true); },
                  SIGNAL(isComposeSessionActiveChanged())}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(DynamicIslandState, ChangedValuesNotifyOnce)
{
    DynamicIslandState state;
    Spies spies(state);
    state.setPhase(Phase::transcribing("a", QString("")));
    state.setPhase(Phase::transcribing("a", std::nullopt)); // absent differs from empty
    state.setAudioSpectrum({0.1f});
    // The first element is unchanged and the added one is zero, but the lists differ in length, so
    // this notifies.
    state.setAudioSpectrum({0.1f, 0.0f}); // other length
    EXPECT_EQ(spies.phase.count(), 2);
    EXPECT_EQ(spies.spectrum.count(), 2);
}

// The signal count is checked along with the sizes, because a write that leaves the size as it was
// must not announce one. The five announcements are hover, toolbar, last result, transcript and
// pill width.
TEST(DynamicIslandState, IslandSizeFollowsPhaseHoverLastResultAndPillWidth)
{
    DynamicIslandState state;
    QSignalSpy sizes(&state, &DynamicIslandState::islandSizeChanged);
    EXPECT_EQ(state.islandSize(), QSizeF(55, 10));
    state.returnToMini();
    EXPECT_EQ(sizes.count(), 0); // mini at rest is as large as hidden
    state.setMiniHovered(true);
    EXPECT_EQ(state.islandSize(), QSizeF(80, 20));
    // The hover set above is still on, yet the toolbar has its own size: hover matters to the size
    // in mini only.
    state.showToolbar();
    EXPECT_EQ(state.islandSize(), QSizeF(206, 44));
    // The copy button appears with a last result and widens the toolbar by 38, from 206 to 244.
    state.setHasLastResult(true);
    EXPECT_EQ(state.islandSize(), QSizeF(244, 44));
    // A new transcript starts at a pill width of 120; the last result no longer affects the size
    // here.
    state.showTranscribing("Hello", std::nullopt);
    EXPECT_EQ(state.islandSize(), QSizeF(120, 44));
    state.setTranscriptPillWidth(200);
    EXPECT_EQ(state.islandSize(), QSizeF(200, 44));
    EXPECT_EQ(sizes.count(), 5);
    // An equal width is silent, and so is the new text that follows, which leaves the count at 5.
    state.setTranscriptPillWidth(200);
    state.showTranscribing("Hello there", std::nullopt); // same case: the pill keeps its width
    EXPECT_EQ(sizes.count(), 5);
}

// Listeners read islandSize() inside their slot, so the new size must already be in place when the
// phase or hover signal is sent. The list also fixes the order: the cause is announced first, then
// the size.
TEST(DynamicIslandState, IslandSizeIsCurrentWhenTheChangeIsAnnouncedAndItsSignalFollows)
{
    DynamicIslandState state;
    std::vector<std::pair<std::string, QSizeF>> seen;
    // Direct connections in one thread run during the emit, so each entry records the size as a
    // listener sees it at that moment.
    QObject::connect(&state, &DynamicIslandState::phaseChanged,
                     [&] { seen.emplace_back("phase", state.islandSize()); });
    QObject::connect(&state, &DynamicIslandState::isMiniHoveredChanged,
                     [&] { seen.emplace_back("hover", state.islandSize()); });
    QObject::connect(&state, &DynamicIslandState::islandSizeChanged,
                     [&] { seen.emplace_back("size", state.islandSize()); });
    state.showResult("Done.");
    state.returnToMini();
    state.setMiniHovered(true);
    // Three changes give six entries: hidden to the card at 340 by 180, back to mini at 55 by 10,
    // then hovered at 80 by 20. Both entries of a pair carry the same size.
    const std::vector<std::pair<std::string, QSizeF>> expected{
        {"phase", {340, 180}}, {"size", {340, 180}}, {"phase", {55, 10}}, {"size", {55, 10}},
        {"hover", {80, 20}},   {"size", {80, 20}}};
    EXPECT_EQ(seen, expected);
}

// The content width is the measured row and the pill width is what the island uses. Both belong to
// one transcript, so they survive text updates and are reset only on entering a transcript from
// another phase.
TEST(DynamicIslandState, EnteringATranscriptStartsThePillAgainAndForgetsTheRow)
{
    DynamicIslandState state;
    state.showTranscribing("Hello", std::nullopt);
    state.setTranscriptContentWidth(260);
    state.setTranscriptPillWidth(260);
    // The pending variant sets the same kind of phase, so it doesn't count as entering again.
    state.showTranscribingPending("Hello there"); // still the same transcript
    EXPECT_EQ(state.transcriptContentWidth(), 260);
    EXPECT_EQ(state.transcriptPillWidth(), 260);

    state.showProcessing();
    EXPECT_EQ(state.transcriptPillWidth(), 260); // kept until the next transcript
    // Filled inside the slot, because reading after the call wouldn't show whether the reset came
    // before or after the announcement.
    std::pair<double, double> widthsAtChange;
    QObject::connect(&state, &DynamicIslandState::phaseChanged, [&] {
        widthsAtChange = {state.transcriptContentWidth(), state.transcriptPillWidth()};
    });
    state.showTranscribing("Next", std::nullopt);
    // The content width is forgotten (0) and the pill is back at its starting 120 by the time
    // listeners hear of the phase.
    EXPECT_EQ(widthsAtChange, std::make_pair(0.0, 120.0));
    EXPECT_EQ(state.islandSize(), QSizeF(120, 44));
}

// Zero and negative widths must neither replace the last good measurement nor notify.
TEST(DynamicIslandState, NonPositiveRowWidthsAreIgnored)
{
    DynamicIslandState state;
    state.showTranscribing("Hello", std::nullopt);
    state.setTranscriptContentWidth(180);
    QSignalSpy spy(&state, &DynamicIslandState::transcriptContentWidthChanged);
    state.setTranscriptContentWidth(0);
    state.setTranscriptContentWidth(-5);
    EXPECT_EQ(state.transcriptContentWidth(), 180);
    EXPECT_EQ(spy.count(), 0);
}

// Unlike the value fields, action slots aren't compared with what they hold. Writing the same
// action twice and then the unset one twice gives four signals.
TEST(DynamicIslandState, ActionsNotifyOnEveryWrite)
{
    DynamicIslandState state;
    QSignalSpy spy(&state, &DynamicIslandState::onDismissChanged);
    HUDAction action([] {});
    state.setOnDismiss(action);
    state.setOnDismiss(action);
    state.setOnDismiss({});
    state.setOnDismiss({});
    EXPECT_EQ(spy.count(), 4);
    EXPECT_FALSE(state.onDismiss());
}

TEST(DynamicIslandState, UnsetActionDoesNothingWhenCalled)
{
    int calls = 0;
    HUDAction set([&] { ++calls; });
    HUDAction unset;
    // Calling an unset action is allowed, so callers needn't test it first.
    unset.call();
    set.call();
    EXPECT_EQ(calls, 1);
}

// Gives five transient and three lasting fields values other than their initial ones, so both a
// missed clearing and one that goes too far show up. Keep it in step with
// expectTransientFieldsCleared when a field is added.
void makeTransientFieldsDirty(DynamicIslandState &state)
{
    state.setAudioSpectrum({0.3f});
    state.setProgress(0.7);
    state.setMiniHovered(true);
    state.setTranscribingPendingRewrite(true);
    state.setTranscribingComposeContext(true);
    state.setHasLastResult(true);
    state.setComposeSessionActive(true);
    state.setOnDismiss(HUDAction([] {}));
}

// The transient five must be back at their initial values. The last result, the compose session
// and the dismiss action must still be as makeTransientFieldsDirty left them.
void expectTransientFieldsCleared(const DynamicIslandState &state)
{
    EXPECT_TRUE(state.audioSpectrum().isEmpty());
    EXPECT_EQ(state.progress(), 0);
    EXPECT_FALSE(state.isMiniHovered());
    EXPECT_FALSE(state.isTranscribingPendingRewrite());
    EXPECT_FALSE(state.isTranscribingComposeContext());
    // Lasting fields stay.
    EXPECT_TRUE(state.hasLastResult());
    EXPECT_TRUE(state.isComposeSessionActive());
    EXPECT_TRUE(state.onDismiss());
}

// The phase write is an equal one here and stays silent, so clearing can't depend on the phase
// having changed. The second half repeats it from listening, where the phase does change.
TEST(DynamicIslandState, HideClearsTheTransientFieldsEvenWhenAlreadyHidden)
{
    DynamicIslandState state;
    makeTransientFieldsDirty(state);
    Spies spies(state);
    state.hide(); // already hidden
    EXPECT_EQ(spies.phase.count(), 0);
    EXPECT_EQ(spies.spectrum.count(), 1);
    EXPECT_EQ(spies.composeContext.count(), 1);
    // The session flag and the action stay untouched, so they send nothing; only fields that were
    // really cleared do.
    EXPECT_EQ(spies.composeSession.count(), 0);
    EXPECT_EQ(spies.dismiss.count(), 0);
    expectTransientFieldsCleared(state);

    state.setPhase(Phase::listening());
    makeTransientFieldsDirty(state);
    state.hide();
    EXPECT_EQ(state.phase(), Phase::hidden());
    expectTransientFieldsCleared(state);
}

TEST(DynamicIslandState, ReturnToMiniClearsTheTransientFields)
{
    DynamicIslandState state;
    // Puts the state in mini first, so that returning to it is no change of phase.
    state.setPhase(Phase::mini());
    makeTransientFieldsDirty(state);
    Spies spies(state);
    state.returnToMini();
    EXPECT_EQ(spies.phase.count(), 0);
    expectTransientFieldsCleared(state);

    // Clearing fields that are already clear notifies nobody.
    Spies again(state);
    // A fresh set of spies, since the first one already counted the clearing above.
    state.returnToMini();
    EXPECT_EQ(again.spectrum.count() + again.progress.count() + again.hovered.count() + again.pending.count() +
                  again.composeContext.count(),
              0);

    // The same clearing from a card, this time with a real change of phase.
    state.showResult("done");
    makeTransientFieldsDirty(state);
    state.returnToMini();
    EXPECT_EQ(state.phase(), Phase::mini());
    expectTransientFieldsCleared(state);
}

// Entering listening starts a new recording and empties the spectrum. Processing keeps the last
// bars and resets progress to 0, and going from listening to a transcript leaves the spectrum in
// place.
TEST(DynamicIslandState, RecordingPillsEmptyTheSpectrumButProcessingKeepsIt)
{
    DynamicIslandState state;
    state.showListening();
    state.setAudioSpectrum({0.2f, 0.4f});
    state.setProgress(0.5);
    state.showProcessing();
    // The extra parentheses keep the comma between the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(state.audioSpectrum(), (QList<float>{0.2f, 0.4f}));
    EXPECT_EQ(state.progress(), 0);
    state.showListening();
    EXPECT_TRUE(state.audioSpectrum().isEmpty());
    state.setAudioSpectrum({0.9f});
    state.showTranscribing("a", std::nullopt);
    EXPECT_EQ(state.audioSpectrum(), QList<float>{0.9f});
}

// The pending mark is a flag beside the phase and not part of it. Showing the same text as final
// therefore leaves the phase equal and silent, and sends one signal for the flag.
TEST(DynamicIslandState, PendingTranscriptThenTheSameTranscriptOnlyClearsTheFlag)
{
    DynamicIslandState state;
    state.showTranscribingPending("x");
    EXPECT_EQ(state.phase(), Phase::transcribing("x", std::nullopt));
    EXPECT_TRUE(state.isTranscribingPendingRewrite());
    Spies spies(state);
    state.showTranscribing("x", std::nullopt);
    EXPECT_EQ(spies.phase.count(), 0);
    EXPECT_EQ(spies.pending.count(), 1);
    EXPECT_FALSE(state.isTranscribingPendingRewrite());
}

// Every field is dirty beforehand, so a card operation that reset one of the watched fields would
// be counted. The five operations give five different phases and thus five phase signals.
TEST(DynamicIslandState, CardOperationsLeaveActionsAndFlagsAlone)
{
    DynamicIslandState state;
    makeTransientFieldsDirty(state);
    Spies spies(state);
    state.showResult("r");
    state.showPrompt("m", "Retry");
    state.showError("t", std::nullopt);
    state.showErrorReport("t", "d", true);
    state.showToolbar();
    EXPECT_EQ(spies.phase.count(), 5);
    EXPECT_EQ(spies.spectrum.count() + spies.progress.count() + spies.dismiss.count() + spies.hovered.count(), 0);
}

} // namespace
} // namespace quillo::hud
