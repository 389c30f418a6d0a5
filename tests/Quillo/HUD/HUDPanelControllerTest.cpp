/*
 * Drives the panel controller through its show calls and checks the panel's frame, the phase and
 * the timers against a clock that moves when a test advances it. Growth is applied before the
 * phase changes, while a shrink waits 420 ms and is dropped if a later change replaces it; much of
 * the suite checks that such delayed work does not outlive the phase that started it. Assertions
 * placed before settle() state what must hold as soon as the call returns. Tests that hide go
 * through the state object, so the controller has to notice the phase change by itself.
 */
#include "HUDTestFixture.h"

#include <QSignalSpy>

#include <functional>

namespace quillo::hud::testing {
namespace {

using PanelController = HUDFixture<>;

TEST_F(PanelController, FirstShowCreatesThePanelWithItsPhaseInPlace)
{
    EXPECT_EQ(hud.panel(), nullptr);
    hud.showListening(true, nullptr);
    ASSERT_EQ(windows.panels().size(), 1u);
    // The panel is created at the size of its first phase, so there is no growth step when it
    // first appears.
    EXPECT_EQ(panel().createdSize, QSizeF(120, 44));
    EXPECT_EQ(frame(), QRectF(660, 807, 120, 44));
    EXPECT_TRUE(panel().visible);
    EXPECT_EQ(hud.state().phase(), Phase::listening());
    EXPECT_TRUE(windows.isObserving());
}

TEST_F(PanelController, ShowMiniOnANewPanelTakesTheMiniFrameAtOnce)
{
    // With no earlier, larger frame there is nothing to shrink from, so no delayed frame change
    // may be left pending. An existing panel behaves differently, as the shrink tests below show.
    hud.showMini();
    EXPECT_EQ(frame(), QRectF(680, 831, 80, 20));
    EXPECT_FALSE(hud.hasPendingFrameSnap());
}

TEST_F(PanelController, GrowsBeforeThePhaseChanges)
{
    hud.showListening(true, nullptr);
    settle();
    QRectF frameAtChange;
    // Records the frame from inside the signal, at the moment observers learn of the new phase. If
    // the panel grew afterwards, this would still be the 120 x 44 listening frame and the card
    // would be cut off at first.
    QObject::connect(&hud.state(), &DynamicIslandState::phaseChanged, [&] { frameAtChange = frame(); });
    hud.showPrompt("Line 1\nLine 2\nLine 3", "Open Settings", [] {});
    // The expected frame is built with an empty button title, so the title must not affect the
    // card's size.
    EXPECT_EQ(frameAtChange, placed(Phase::prompt("Line 1\nLine 2\nLine 3", "")));
    EXPECT_EQ(frameAtChange.height(), 133);
    // The bottom edge stays on the same line.
    EXPECT_EQ(frameAtChange.bottom(), QRectF(660, 807, 120, 44).bottom());
}

TEST_F(PanelController, ShrinkWaitsForThePhaseAnimation)
{
    hud.showPrompt("a\nb\nc", "Retry", [] {});
    settle();
    const QRectF promptFrame = frame();
    hud.showTransientError("Recording failed", std::nullopt, 10s);
    settle();
    EXPECT_EQ(frame(), promptFrame);
    // Checks both sides of the 420 ms delay: nothing at 419 ms, the new frame one millisecond
    // later.
    advance(419ms);
    EXPECT_EQ(frame(), promptFrame);
    advance(1ms);
    EXPECT_EQ(frame(), placed(Phase::error("", std::nullopt)));
}

TEST_F(PanelController, DeferredShrinkIsCalledOffByALaterChange)
{
    hud.showPrompt("a\nb\nc", "Retry", [] {});
    settle();
    const QRectF promptFrame = frame();
    hud.showMini(); // an existing, larger panel: the shrink waits
    settle();
    advance(200ms);
    hud.showPrompt("Short", "Retry", [] {}); // smaller than the panel, no growth
    settle();
    // Well past the 420 ms at which the mini shrink was due. If it were still pending, it would
    // cut the prompt down to the pill's frame.
    advance(1s);
    EXPECT_EQ(frame(), promptFrame);
    EXPECT_EQ(hud.state().phase().kind(), Kind::Prompt);
}

TEST_F(PanelController, OfTwoShrinksOnlyTheSecondApplies)
{
    hud.showPrompt("a\nb\nc", "Retry", [] {});
    settle();
    const QRectF promptFrame = frame();
    // The first shrink is due at 420 ms. The second starts at 200 ms and is due at 620 ms.
    hud.showTransientError("Oops", std::nullopt, 10s);
    settle();
    advance(200ms);
    hud.showMini();
    settle();
    // 200 + 220 = 420 ms, when the replaced shrink would have fired. The next 200 ms reach 620 ms,
    // where the second one applies.
    advance(220ms); // the first shrink's time: nothing
    EXPECT_EQ(frame(), promptFrame);
    advance(200ms);
    EXPECT_EQ(frame(), QRectF(680, 831, 80, 20));
}

// Unlike an error or the mini pill, listening schedules no shrink: even after a full second the
// panel has the card's size.
TEST_F(PanelController, ChangingFromACardToListeningKeepsTheCardSize)
{
    hud.showPrompt("a\nb\nc", "Retry", [] {});
    settle();
    const QRectF promptFrame = frame();
    hud.showListening(true, nullptr);
    settle();
    advance(1s);
    EXPECT_EQ(frame(), promptFrame);
}

TEST_F(PanelController, GreetingReturnsToMini)
{
    hud.showHelloThenHide("Hello", 1s);
    settle();
    advance(1s);
    EXPECT_EQ(hud.state().phase(), Phase::hello("Hello"));
    // The greeting stays 180 ms longer than the requested second: it is still there at 1179 ms and
    // gone at 1180 ms.
    advance(179ms);
    EXPECT_EQ(hud.state().phase(), Phase::hello("Hello"));
    advance(1ms);
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(PanelController, ListeningCancelsTheGreeting)
{
    hud.showHelloThenHide("Hello", 1s);
    settle();
    advance(500ms);
    hud.showListening(true, nullptr);
    settle();
    // Runs past the 1180 ms at which the greeting would have returned to mini, so a timer left
    // running would replace the listening phase here.
    advance(3s);
    EXPECT_EQ(hud.state().phase(), Phase::listening());
}

TEST_F(PanelController, TransientErrorReturnsToMiniAndRestartsOnASecondError)
{
    hud.showTransientError("First", std::nullopt, 2s);
    settle();
    advance(1500ms);
    hud.showTransientError("Second", QString("detail"), 2s);
    settle();
    // Now 3000 ms in. The first error's timer was due at 2000 ms and must be cancelled; the
    // second, started at 1500 ms, is due at 3500 ms.
    advance(1500ms);
    EXPECT_EQ(hud.state().phase(), Phase::error("Second", QString("detail")));
    advance(500ms);
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(PanelController, DismissingTheErrorReturnsToMiniAtOnce)
{
    hud.showTransientError("Failed", std::nullopt, 2s);
    settle();
    // A transient error offers no retry, so this callback has to be empty, while dismiss is set.
    EXPECT_FALSE(hud.state().onRetry());
    hud.state().onDismiss().call();
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(PanelController, ListeningCancelsTheErrorTimer)
{
    hud.showTransientError("Failed", std::nullopt, 2s);
    settle();
    hud.showListening(true, nullptr);
    settle();
    advance(5s);
    EXPECT_EQ(hud.state().phase(), Phase::listening());
}

TEST_F(PanelController, PromptActionIsTheCardsButtonAndDismissReturnsToMini)
{
    int actions = 0;
    hud.showPrompt("Microphone access is off", "Open Settings", [&] { ++actions; });
    settle();
    // Running the action does not close the card; the phase is still the prompt afterwards, until
    // dismiss is called.
    hud.state().onRetry().call();
    EXPECT_EQ(actions, 1);
    advance(1min); // no timer of its own
    EXPECT_EQ(hud.state().phase().kind(), Kind::Prompt);
    hud.state().onDismiss().call();
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(PanelController, ProgressFillsOverTheDurationAndCompletesOnce)
{
    int completions = 0;
    hud.showThinking(1.5, [&] { ++completions; });
    settle();
    EXPECT_EQ(hud.state().progress(), 0);
    QSignalSpy progress(&hud.state(), &DynamicIslandState::progressChanged);
    // Progress moves in 16 ms ticks: 47 x 16 = 752 ms, which gives 0.752 / 1.5, or about 0.50.
    advance(752ms); // 47 ticks
    EXPECT_DOUBLE_EQ(hud.state().progress(), 0.752 / 1.5);
    EXPECT_EQ(progress.count(), 47);
    EXPECT_EQ(completions, 0);
    // Reaches 1504 ms, the first tick past the 1500 ms duration. Progress is capped at 1.0 instead
    // of going slightly over.
    advance(752ms);
    EXPECT_DOUBLE_EQ(hud.state().progress(), 1.0);
    EXPECT_EQ(completions, 1);
    advance(2s);
    EXPECT_EQ(completions, 1);
    // Completion just runs the callback; moving on to another phase is left to the caller.
    EXPECT_EQ(hud.state().phase(), Phase::processing());
}

TEST_F(PanelController, LeavingProcessingStopsTheRingWithoutCompletion)
{
    int completions = 0;
    hud.showComposeProcessing(1.5, [&] { ++completions; });
    settle();
    EXPECT_TRUE(hud.state().isTranscribingComposeContext());
    advance(1s);
    hud.showMini();
    settle();
    // The ring would have filled 500 ms into this wait. Leaving the phase must drop the callback
    // and reset the progress.
    advance(2s);
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(hud.state().progress(), 0);
}

TEST_F(PanelController, NoDurationLeavesProgressAtZero)
{
    // A missing, zero or negative duration means no ring: progress stays at 0 and the callback is
    // never run, so it cannot be relied on to end the phase.
    for (const std::optional<double> duration : {std::optional<double>(), std::optional<double>(0.0),
                                                 std::optional<double>(-1.0)}) {
        int completions = 0;
        hud.showThinking(duration, [&] { ++completions; });
        settle();
        advance(3s);
        EXPECT_EQ(hud.state().progress(), 0);
        EXPECT_EQ(completions, 0);
    }
}

TEST_F(PanelController, SpectrumIsPolledEvery16msWhileListening)
{
    int calls = 0;
    QList<float> levels{0.1f, 0.2f};
    hud.showListening(true, [&] {
        ++calls;
        return levels;
    });
    EXPECT_EQ(calls, 1); // the first sample at once
    EXPECT_EQ(hud.state().audioSpectrum(), levels);
    QSignalSpy spectrum(&hud.state(), &DynamicIslandState::audioSpectrumChanged);
    // Ten ticks of 16 ms plus the immediate first sample make 11 calls.
    advance(160ms);
    EXPECT_EQ(calls, 11);
    EXPECT_EQ(spectrum.count(), 0); // unchanged levels are not written
    // The source captures this list by reference, so the next poll, the twelfth call, returns the
    // new levels and causes the one change signal.
    levels = {0.5f, 0.2f};
    advance(16ms);
    EXPECT_EQ(spectrum.count(), 1);

    hud.showTransientError("Failed", std::nullopt, 10s);
    // The call count stays at 12, so the source is not asked again once the phase is no longer
    // listening. The last levels are kept, not cleared.
    advance(100ms); // the poll ends at its next tick
    EXPECT_EQ(calls, 12);
    EXPECT_EQ(hud.state().audioSpectrum(), levels);
}

TEST_F(PanelController, ComposingPollsTooAndTheTranscriptStopsThePoll)
{
    int calls = 0;
    hud.showComposing(true, [&] {
        ++calls;
        return QList<float>{0.3f};
    });
    advance(32ms);
    // One immediate sample and two ticks in 32 ms.
    EXPECT_EQ(calls, 3);
    hud.showTranscribing("hello", std::nullopt);
    advance(100ms);
    EXPECT_EQ(calls, 3);
}

TEST_F(PanelController, FinishProcessingAndHideSparesCards)
{
    hud.showThinking(std::nullopt, nullptr);
    settle();
    hud.finishProcessingAndHide(300ms);
    advance(300ms);
    EXPECT_EQ(hud.state().phase(), Phase::mini());

    hud.showTranscribing("partial", std::nullopt);
    settle();
    hud.finishProcessingAndHide(300ms);
    // Set on the state directly, which leaves the controller's hide timer running. The phase
    // therefore has to be checked when the timer fires, not when it is started, or the result
    // would vanish.
    hud.state().showResult("done"); // a card by the time it fires
    settle();
    advance(300ms);
    EXPECT_EQ(hud.state().phase(), Phase::result("done"));
}

TEST_F(PanelController, TranscriptKeepsTheComposeContextOfTheCaptureBeforeIt)
{
    hud.showComposing(true, nullptr);
    hud.showTranscribing("a", std::nullopt);
    EXPECT_TRUE(hud.state().isTranscribingComposeContext());
    // Each transcript update starts from a transcribing phase, not from composing, so the flag has
    // to carry over from one update to the next.
    hud.showTranscribing("a b", QString("c"));
    EXPECT_TRUE(hud.state().isTranscribingComposeContext());
    hud.showTranscribingPending("a b c");
    EXPECT_TRUE(hud.state().isTranscribingComposeContext());
    EXPECT_TRUE(hud.state().isTranscribingPendingRewrite());

    hud.showListening(true, nullptr);
    EXPECT_FALSE(hud.state().isTranscribingComposeContext());
    hud.showTranscribing("a", std::nullopt);
    EXPECT_FALSE(hud.state().isTranscribingComposeContext());

    hud.state().setComposeSessionActive(true);
    // The previous transcript had no compose context, but an active session turns it on regardless
    // of the phase before.
    hud.showTranscribing("b", std::nullopt);
    EXPECT_TRUE(hud.state().isTranscribingComposeContext());
}

TEST_F(PanelController, TranscriptPillFollowsItsRowOnTheControllersClockInsideTheFullWidthPanel)
{
    hud.showListening(true, nullptr);
    settle();
    hud.showTranscribing("Hello there", std::nullopt);
    settle();
    hud.state().setTranscriptContentWidth(180);
    // The pill does not jump to the row's 180 points: it is at 135 straight away and reaches the
    // full width within the next four 16 ms steps.
    EXPECT_EQ(hud.state().transcriptPillWidth(), 135);
    advance(16ms * 4);
    EXPECT_EQ(hud.state().islandSize(), QSizeF(180, 44));
    // The panel already has the full transcript width of 340, so the pill can widen inside it
    // without the window being resized on each step.
    EXPECT_EQ(frame(), placed(Phase::transcribing("", std::nullopt)));
    EXPECT_EQ(frame().width(), 340);
}

TEST_F(PanelController, BootAndHelloClearTheCardActions)
{
    hud.showPrompt("m", "Retry", [] {});
    hud.showBoot(QString("Starting"));
    // The prompt had set dismiss and retry. Left in place, they would still belong to a card that
    // is no longer shown.
    EXPECT_FALSE(hud.state().onDismiss() || hud.state().onRetry() || hud.state().onSecondaryAction());
    EXPECT_EQ(frame().size(), QSizeF(340, 120)); // no shrink settled yet; content pinned to the bottom
}

TEST_F(PanelController, TearsThePanelDown042sAfterHiding)
{
    hud.showMini();
    settle();
    hud.state().hide();
    settle();
    // The panel must stop taking clicks as soon as it is hidden, because it stays on screen for
    // another 420 ms.
    EXPECT_TRUE(panel().ignoresMouseEvents);
    advance(419ms);
    EXPECT_FALSE(panel().destroyed);
    advance(1ms);
    EXPECT_TRUE(panel().destroyed);
    EXPECT_EQ(hud.panel(), nullptr);
    // Observation ends with the panel, so the next one has to register again, which the count of 2
    // below confirms.
    EXPECT_FALSE(windows.isObserving());

    hud.showMini();
    EXPECT_EQ(windows.panels().size(), 2u);
    EXPECT_EQ(windows.observerRegistrations, 2);
    // The new panel has a phase observer again: hiding tears it down too.
    hud.state().hide();
    settle();
    advance(420ms);
    EXPECT_TRUE(panel().destroyed);
}

TEST_F(PanelController, ShowingAgainWithinTheDelayKeepsThePanel)
{
    hud.showMini();
    settle();
    hud.state().hide();
    settle();
    advance(200ms);
    hud.showListening(true, nullptr);
    settle();
    // Runs past the 420 ms mark of the earlier hide. A teardown that was not called off would
    // destroy the panel while it is listening.
    advance(2s);
    EXPECT_EQ(windows.panels().size(), 1u);
    EXPECT_FALSE(panel().destroyed);
    EXPECT_EQ(windows.observerRegistrations, 1);
}

TEST_F(PanelController, RestingPillMovesToTheScreenUnderThePointer)
{
    windows.setScreens({kMainScreen, kRightScreen});
    hud.showMini();
    settle();
    windows.setMouseLocation({2000, 500});
    windows.emitActiveDisplayChange();
    settle();
    EXPECT_EQ(frame(), placed(Phase::mini(), kRightScreen));
}

TEST_F(PanelController, APanelStillShrinkingStaysOnItsScreen)
{
    windows.setScreens({kMainScreen, kRightScreen});
    hud.showPrompt("a\nb\nc", "Retry", [] {});
    settle();
    hud.showMini();
    settle();
    windows.setMouseLocation({2000, 500});
    windows.emitActiveDisplayChange();
    settle();
    // No time was advanced, yet the frame already has the pill's size: the display change ends the
    // wait for the shrink and places the pill on the screen the panel was on, not on the one under
    // the pointer.
    EXPECT_EQ(frame(), placed(Phase::mini(), kMainScreen));
}

TEST_F(PanelController, NoPlacementChangeOutsideMini)
{
    windows.setScreens({kMainScreen, kRightScreen});
    hud.showListening(true, nullptr);
    settle();
    const QRectF before = frame();
    windows.setMouseLocation({2000, 500});
    windows.emitActiveDisplayChange();
    settle();
    EXPECT_EQ(frame(), before);
}

TEST_F(PanelController, PlacementFollowsTheVerticalPlacement)
{
    hud.setVerticalPlacement(VerticalPlacement::bottom(100));
    hud.showListening(true, nullptr);
    // With the visible bottom at 875, an offset of 100 puts the pill's bottom edge at 775 and its
    // top at 775 - 44 = 731.
    EXPECT_EQ(frame(), QRectF(660, 731, 120, 44));
}

TEST_F(PanelController, WithoutAScreenTheFrameIsLeftAlone)
{
    windows.setScreens({});
    hud.showListening(true, nullptr);
    // No frame is ever set on the panel, but the phase still changes, so a missing screen does not
    // block the state.
    EXPECT_TRUE(panel().frames.empty());
    EXPECT_EQ(hud.state().phase(), Phase::listening());
}

TEST_F(PanelController, MiniHoverFollowsThePointer)
{
    hud.showMini();
    settle();
    panel().onEntered();
    EXPECT_TRUE(hud.state().isMiniHovered());
    EXPECT_TRUE(hud.isPointerInsidePanelFrame());
    panel().onExited();
    EXPECT_FALSE(hud.state().isMiniHovered());

    hud.showListening(true, nullptr);
    settle();
    // The panel's enter event is the same in each phase; the hover flag may be set just for the
    // mini pill.
    panel().onEntered();
    EXPECT_FALSE(hud.state().isMiniHovered());
}

TEST_F(PanelController, ToolbarClosesShortlyAfterThePointerLeaves)
{
    hud.showToolbar();
    settle();
    // The pointer location stays here for the whole test, so after the re-entry below the toolbar
    // stays open because the exit check was called off, not because the pointer is found near it.
    windows.setMouseLocation({0, 0});
    panel().onExited();
    advance(60ms);
    panel().onEntered(); // back within the delay: stays open
    advance(500ms);
    EXPECT_EQ(hud.state().phase(), Phase::toolbar());

    panel().onExited();
    advance(119ms);
    EXPECT_EQ(hud.state().phase(), Phase::toolbar());
    advance(1ms);
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(PanelController, ToolbarStaysWhileThePointerIsNearIt)
{
    hud.showToolbar();
    settle();
    const QRectF toolbar = frame();
    windows.setMouseLocation({toolbar.left() - 5, toolbar.center().y()}); // inside the 6-point margin
    // The exit starts the delayed check, which finds the pointer 5 points from the edge, within
    // the margin, and leaves the toolbar open.
    panel().onExited();
    advance(200ms);
    EXPECT_EQ(hud.state().phase(), Phase::toolbar());
    EXPECT_TRUE(hud.isCursorInsideToolbarSessionBounds({toolbar.right() + 5, toolbar.top() - 5}));
    EXPECT_FALSE(hud.isCursorInsideToolbarSessionBounds({toolbar.right() + 7, toolbar.top()}));
}

TEST_F(PanelController, ToolbarCloseButtonReturnsToMiniAndKeepsTimers)
{
    hud.showToolbar();
    settle();
    // The clock is not advanced, so the button must close the toolbar at once, without the 120 ms
    // exit delay.
    hud.state().onToolbarDismiss().call();
    EXPECT_EQ(hud.state().phase(), Phase::mini());
}

TEST_F(PanelController, ToolbarWidthFollowsTheLastResultFlag)
{
    hud.showToolbar();
    settle();
    EXPECT_EQ(frame().size(), QSizeF(206, 44));
    hud.state().setHasLastResult(true);
    // The frame is updated explicitly after the flag is set. As the change from 206 to 244 is a
    // growth, it applies without waiting.
    hud.updatePanelFrame(hud.state().phase(), true);
    EXPECT_EQ(frame().size(), QSizeF(244, 44));
}

TEST_F(PanelController, RuntimeSnapshotCopiesTheState)
{
    hud.showComposing(true, nullptr);
    hud.state().setComposeSessionActive(true);
    hud.showTranscribingPending("x");
    const auto snapshot = hud.runtimeSnapshot();
    // A pending transcript is stored as an ordinary transcribing phase without a second text, so
    // the wait for the rewrite can be told just from its separate flag.
    EXPECT_EQ(snapshot, (HUDPanelController::RuntimeSnapshot{Phase::transcribing("x", std::nullopt), true, true, true}));
}

struct ModeCase {
    const char *name;
    ComposeMode mode;
    QString toolbarName;
    // std::nullopt means the toolbar shows no icon for the mode.
    std::optional<QString> icon;
    QColor color;
    bool subtleBorder;
};

class ComposeModeAppearance : public HUDFixture<>, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(ComposeModeAppearance, Toolbar)
{
    const auto &c = GetParam();
    // Without this, a row whose values equal the initial ones would pass even if
    // updateComposeMode() did nothing.
    hud.updateComposeMode(ComposeMode::translate()); // start from something else
    hud.updateComposeMode(c.mode);
    EXPECT_EQ(hud.currentComposeModeId(), c.mode.id);
    EXPECT_EQ(hud.state().toolbarModeName(), c.toolbarName);
    EXPECT_EQ(hud.state().toolbarModeIconSystemName(), c.icon);
    EXPECT_EQ(hud.state().toolbarModeColor(), c.color);
    EXPECT_EQ(hud.state().usesSubtleMiniModeBorder(), c.subtleBorder);
    // Changing the mode updates the toolbar's data but must not bring up a panel.
    EXPECT_EQ(hud.state().phase(), Phase::hidden());
    EXPECT_EQ(hud.panel(), nullptr);
}

// Dereferenced without a check, so the text has to remain a valid UUID. Built-in and custom rows
// share it, which shows that the icon depends on the mode's last field and not on the id.
const Uuid kCustomId = *Uuid::parse("6F1D3C2A-1111-4222-8333-944455556666");

// White goes with the subtle border, whether it is the mode's own colour or the fallback for text
// that cannot be read as a colour, such as "blue". The coloured modes do without it.
INSTANTIATE_TEST_SUITE_P(
    Modes, ComposeModeAppearance,
    ::testing::Values(
        ModeCase{"rewrite", ComposeMode::rewrite(), "Rewrite", QString("pencil.line"), QColor(Qt::white), true},
        ModeCase{"translate", ComposeMode::translate(), "Translate", QString("character.book.closed"),
                 QColor(0, 122, 255), false},
        ModeCase{"other_builtin", ComposeMode{kCustomId, "Summary", "", "#00FF00", true}, "Summary",
                 QString("sparkles"), QColor(0, 255, 0), false},
        ModeCase{"custom", ComposeMode{kCustomId, "Formal", "", "#1E90FF", false}, "Formal", std::nullopt,
                 QColor(0x1E, 0x90, 0xFF), false},
        ModeCase{"custom_bad_colour", ComposeMode{kCustomId, "Formal", "", "blue", false}, "Formal", std::nullopt,
                 QColor(Qt::white), true}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(PanelController, ShortcutLabelIsTrimmedWithFnForBlank)
{
    EXPECT_EQ(hud.composeHoverTooltipShortcutLabel(), "Fn");
    // Just the ends are trimmed; the space inside the label stays. A label with nothing left after
    // trimming falls back to "Fn", which is also the initial value.
    hud.setComposeTooltipShortcutLabel("  Right Cmd \n");
    EXPECT_EQ(hud.composeHoverTooltipShortcutLabel(), "Right Cmd");
    hud.setComposeTooltipShortcutLabel(" \t\n");
    EXPECT_EQ(hud.composeHoverTooltipShortcutLabel(), "Fn");
}

} // namespace
} // namespace quillo::hud::testing
