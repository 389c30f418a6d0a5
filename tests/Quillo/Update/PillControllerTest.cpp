// The update pill's controller: when the panel is made, kept and removed as
// the phase changes, on a manual clock, and where it is placed. Runs on the
// X display when there is one, else on the offscreen platform.
#include <QGuiApplication>
#include <QQuickWindow>
#include <QScreen>

#include <gtest/gtest.h>

#include "PillTestSupport.h"

namespace quillo::update {
namespace {

using namespace std::chrono_literals;
using pilltest::PillFixture;

class PillControllerTest : public PillFixture {};

// Checking counts as a hidden phase. Advancing the clock by a second also rules out a panel that
// is made late by a timer.
TEST_F(PillControllerTest, NoPanelUntilTheFirstVisiblePhase)
{
    EXPECT_EQ(controller->panel(), nullptr);
    enter(UpdatePhase::Checking{});
    clock.advance(1s);
    EXPECT_EQ(controller->panel(), nullptr);

    enter(UpdatePhase::Available{"1.4.2"});
    QQuickWindow *panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    EXPECT_TRUE(panel->isVisible());
    EXPECT_EQ(panel->size(), QSize(400, 60));
}

// The pointer is compared, not just the visibility: a panel rebuilt on a phase change would also
// be visible but would fail here.
TEST_F(PillControllerTest, EveryVisiblePhaseKeepsTheSamePanel)
{
    enter(UpdatePhase::Available{"1.4.2"});
    QQuickWindow *panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    for (const UpdatePhase &phase : {UpdatePhase(UpdatePhase::Downloading{"1.4.2"}),
                                     UpdatePhase(UpdatePhase::Extracting{"1.4.2"}),
                                     UpdatePhase(UpdatePhase::ReadyToInstall{"1.4.2"}),
                                     UpdatePhase(UpdatePhase::Error{"The disk is full."})}) {
        enter(phase);
        EXPECT_EQ(controller->panel(), panel);
        EXPECT_TRUE(panel->isVisible());
    }
}

// The removal is due 350 ms after the hidden phase. The steps of 349 and 1 ms pin that limit from
// both sides, and until then the old panel must stay alive for its animation.
TEST_F(PillControllerTest, AHiddenPhaseRemovesThePanelAfterTheExitAnimation)
{
    enter(UpdatePhase::ReadyToInstall{"1.4.2"});
    enter(UpdatePhase::Idle{});
    EXPECT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->hasPendingRemoval());
    clock.advance(349ms);
    EXPECT_NE(controller->panel(), nullptr);
    clock.advance(1ms);
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_FALSE(controller->hasPendingRemoval());
}

// Idle starts a removal at 0 ms that would be due at 350. Checking at 100 ms takes the panel away
// immediately and starts a fresh delay, due at 450, which then runs out with no panel left.
TEST_F(PillControllerTest, ASecondHiddenPhaseRemovesThePanelAtOnce)
{
    enter(UpdatePhase::Available{"1.4.2"});
    enter(UpdatePhase::Idle{});
    clock.advance(100ms);
    enter(UpdatePhase::Checking{});
    EXPECT_EQ(controller->panel(), nullptr);
    // The new removal finds nothing to remove.
    EXPECT_TRUE(controller->hasPendingRemoval());
    // Reaches 450 ms on the clock, exactly when the second delay ends.
    clock.advance(350ms);
    EXPECT_EQ(controller->panel(), nullptr);
    EXPECT_FALSE(controller->hasPendingRemoval());
}

// The visible phase arrives at 200 ms, before the removal is due, and must cancel it.
TEST_F(PillControllerTest, AVisiblePhaseWithinTheDelayKeepsThePanel)
{
    enter(UpdatePhase::ReadyToInstall{"1.4.2"});
    QQuickWindow *panel = controller->panel();
    enter(UpdatePhase::Idle{});
    clock.advance(200ms);
    enter(UpdatePhase::Available{"1.4.3"});
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_FALSE(controller->hasPendingRemoval());
    // Goes well past the 350 ms mark, so a removal that was only forgotten by the flag but still
    // on the clock would show up as a missing panel.
    clock.advance(1s);
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_TRUE(panel->isVisible());
}

// An ASSERT guards the middle step: without a real removal the later checks would pass on the old
// panel and prove nothing.
TEST_F(PillControllerTest, AfterARemovalTheNextVisiblePhaseBuildsANewPanel)
{
    enter(UpdatePhase::Error{"No network."});
    enter(UpdatePhase::Idle{});
    clock.advance(350ms);
    ASSERT_EQ(controller->panel(), nullptr);
    enter(UpdatePhase::Available{"1.5.0"});
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_TRUE(controller->panel()->isVisible());
}

TEST_F(PillControllerTest, QuickChangesAreHandledOnceWithThePhaseOfThatTime)
{
    // Shown and hidden again before the handling: nothing to show.
    state.setPhase(UpdatePhase::Available{"1.4.2"});
    state.setPhase(UpdatePhase::Idle{});
    // Both assignments are done by now, so the handling sees only Idle, the phase of this moment,
    // and not Available.
    handle();
    EXPECT_EQ(controller->panel(), nullptr);

    // Hidden and shown again before the handling: no removal starts.
    enter(UpdatePhase::Downloading{"1.4.2"});
    QQuickWindow *panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    state.setPhase(UpdatePhase::Idle{});
    state.setPhase(UpdatePhase::Extracting{"1.4.2"});
    handle();
    EXPECT_EQ(controller->panel(), panel);
    EXPECT_FALSE(controller->hasPendingRemoval());
}

// The handling is queued as a posted event, so code that sets the phase does not have a window
// made inside its own call. Tests must therefore call handle(), or use enter(), before they look
// at the panel.
TEST_F(PillControllerTest, TheChangeIsHandledOnALaterTurnNotInsideTheAssignment)
{
    state.setPhase(UpdatePhase::Available{"1.4.2"});
    EXPECT_EQ(controller->panel(), nullptr);
    handle();
    EXPECT_NE(controller->panel(), nullptr);
}

// Destroying the controller has to take its timer off the clock. Advancing past the delay
// afterwards would otherwise run a callback on a destroyed object.
TEST_F(PillControllerTest, AReleasedControllerIgnoresItsPendingRemoval)
{
    enter(UpdatePhase::Available{"1.4.2"});
    enter(UpdatePhase::Idle{});
    controller.reset();
    EXPECT_EQ(clock.pendingTimers(), 0u);
    clock.advance(1s);
}

// The flags together keep the user's typing where it is while the pill is on top: the window
// refuses the focus, yet it is not transparent for input, since its buttons need the clicks.
TEST_F(PillControllerTest, ThePanelFloatsWithoutTakingTheFocusAndTakesClicks)
{
    enter(UpdatePhase::Available{"1.4.2"});
    QQuickWindow *panel = controller->panel();
    ASSERT_NE(panel, nullptr);
    const Qt::WindowFlags flags = panel->flags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(flags.testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(panel->color(), QColor(Qt::transparent));
}

// Where the panel goes: centred under the tray icon when the tray reports
// where it is, else centred on the screen; its top 4 below the desktop's top
// bar (what the screen's available area leaves out at the top).
TEST_F(PillControllerTest, ThePanelIsCentredUnderTheTrayIconOrElseOnTheScreen)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    const QRect frame = screen->geometry();
    // The two frame.top() terms cancel, so this equals the top of the available area plus 4: with
    // a bar of 30 on a screen that starts at 0, the panel's top is 34.
    const int top = frame.top() + (screen->availableGeometry().top() - frame.top()) + 4;
    // The icon is placed relative to the screen's corner, so the expected values hold for any
    // screen size and origin.
    const QPoint trayCentre = frame.topLeft() + QPoint(frame.width() - 120, 12);
    struct Case {
        const char *name;
        QRect tray;
        int expectedX;
    };
    // 200 is half the panel's width of 400. With a screen 1920 wide starting at 0, the icon's
    // centre is 1800 and the panel starts at 1600; without an icon it starts at 960 - 200 = 760.
    // The last row has a position but no size, and counts as no icon.
    const Case cases[] = {
        {"tray icon", QRect(trayCentre - QPoint(12, 12), QSize(24, 24)), trayCentre.x() - 200},
        {"no tray geometry", QRect(), frame.left() + frame.width() / 2 - 200},
        {"empty tray geometry", QRect(trayCentre, QSize(0, 0)), frame.left() + frame.width() / 2 - 200},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        trayGeometry = c.tray;
        // The comparison is exact to the pixel, so the centre has to be left plus half the width.
        // QRect::center() of the 24 wide icon would give left + 11 and miss by one.
        EXPECT_EQ(controller->panelFrame(), QRect(c.expectedX, top, 400, 60));
    }

    // From here the real window is checked, not only the computed frame.
    trayGeometry = cases[0].tray;
    enter(UpdatePhase::Available{"1.4.2"});
    ASSERT_NE(controller->panel(), nullptr);
    EXPECT_EQ(controller->panel()->geometry(), QRect(cases[0].expectedX, top, 400, 60));

    // A later phase places it again where the tray icon now is.
    trayGeometry = QRect();
    enter(UpdatePhase::Downloading{"1.4.2"});
    EXPECT_EQ(controller->panel()->geometry(), QRect(frame.left() + frame.width() / 2 - 200, top, 400, 60));
}

} // namespace
} // namespace quillo::update
