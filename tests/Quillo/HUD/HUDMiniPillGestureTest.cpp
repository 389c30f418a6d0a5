// The resting pill under the pointer: press, drag and release through the
// mouse monitors, the drag's range, the hover flag, and the toolbar's exit
// check across the gap to the compose-mode menu.
#include "HUDTestFixture.h"

#include <vector>

namespace quillo::hud::testing {
namespace {

using Type = HUDMouseEvent::Type;

class MiniPill : public HUDFixture<> {
protected:
    void showRestingPill()
    {
        hud.showMini();
        settle();
        ASSERT_EQ(frame(), QRectF(680, 831, 80, 20));
    }

    bool send(Type type, QPointF global) { return windows.sendMouse(type, windows.lastPanel().get(), global); }

    // Presses at `start`, moves by each vertical step from it, and releases
    // where the last step ended.
    void pressMoveRelease(QPointF start, const std::vector<double> &steps)
    {
        ASSERT_TRUE(send(Type::LeftDown, start));
        QPointF at = start;
        for (const double dy : steps) {
            at = start + QPointF(0, dy);
            EXPECT_TRUE(send(Type::LeftDragged, at)) << "a drag step of a press is swallowed";
        }
        EXPECT_TRUE(send(Type::LeftUp, at));
        settle();
    }

    static constexpr QPointF kPillCentre{720, 841};
};

struct GestureCase {
    const char *name;
    std::vector<double> steps;
    bool opensToolbar;
    // The bottom offset afterwards (24 at rest).
    double offset;
};

class MiniPillGesture : public MiniPill, public ::testing::WithParamInterface<GestureCase> {};

TEST_P(MiniPillGesture, ClickOpensTheToolbarAndADragMovesThePill)
{
    const auto &c = GetParam();
    showRestingPill();
    pressMoveRelease(kPillCentre, c.steps);
    EXPECT_EQ(hud.state().phase().kind() == Kind::Toolbar, c.opensToolbar);
    EXPECT_EQ(hud.verticalPlacement(), VerticalPlacement::bottom(c.offset));
    EXPECT_FALSE(hud.miniDragState());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, MiniPillGesture,
    ::testing::Values(GestureCase{"no_move", {}, true, 24}, GestureCase{"two_points_up", {-2}, true, 24},
                      GestureCase{"two_points_down", {2}, true, 24},
                      GestureCase{"three_points_up", {-3}, false, 27},
                      GestureCase{"three_points_down", {3}, false, 21},
                      GestureCase{"fifty_up_in_steps", {-1, -10, -30, -50}, false, 74},
                      GestureCase{"past_threshold_and_back", {-5, -1, 0}, false, 24}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MiniPill, DragMovesThePanelAtOnceAndEveryLaterPhaseKeepsTheHeight)
{
    showRestingPill();
    ASSERT_TRUE(send(Type::LeftDown, kPillCentre));
    ASSERT_TRUE(send(Type::LeftDragged, kPillCentre + QPointF(0, -100)));
    EXPECT_EQ(frame(), QRectF(680, 731, 80, 20)) << "bottom edge 124 above the visible bottom";
    ASSERT_TRUE(send(Type::LeftUp, kPillCentre + QPointF(0, -100)));
    settle();

    hud.showListening(true, nullptr);
    settle();
    EXPECT_EQ(frame().bottom(), 875 - 124);
    hud.showPrompt("Allow", "Open", [] {});
    settle();
    EXPECT_EQ(frame().bottom(), 875 - 124);

    // Also after the panel was torn down and made again.
    hud.state().hide();
    settle();
    advance(HUDPanelController::kPhaseAnimationDuration);
    hud.showMini();
    settle();
    EXPECT_EQ(frame(), QRectF(680, 731, 80, 20));
}

struct RangeCase {
    const char *name;
    QRectF visibleFrame;
    double dy;
    double offset;
};

class MiniPillDragRange : public MiniPill, public ::testing::WithParamInterface<RangeCase> {};

TEST_P(MiniPillDragRange, ClampsTheBottomOffset)
{
    const auto &c = GetParam();
    windows.setScreens({HUDScreen{"main", c.visibleFrame, c.visibleFrame}});
    hud.showMini();
    settle();
    const QPointF start = frame().center();
    windows.setMouseLocation(start);
    ASSERT_TRUE(send(Type::LeftDown, start));
    ASSERT_TRUE(send(Type::LeftDragged, start + QPointF(0, c.dy)));
    EXPECT_EQ(hud.verticalPlacement(), VerticalPlacement::bottom(c.offset));
    EXPECT_DOUBLE_EQ(frame().bottom(), c.visibleFrame.bottom() - c.offset);
}

INSTANTIATE_TEST_SUITE_P(
    Screens, MiniPillDragRange,
    ::testing::Values(
        // Up to 260 above the lowest place on a tall screen.
        RangeCase{"tall_far_up", QRectF(0, 0, 1440, 875), -5000, 272},
        RangeCase{"tall_far_down", QRectF(0, 0, 1440, 875), 5000, 12},
        // The pill's top edge stays 12 below the middle: 400 / 2 - 32.
        RangeCase{"low_far_up", QRectF(0, 100, 800, 400), -5000, 168},
        // 88 points or less: both bounds are 12.
        RangeCase{"tiny_far_up", QRectF(0, 0, 800, 88), -5000, 12},
        RangeCase{"tiny_far_down", QRectF(0, 0, 800, 60), 5000, 12}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(MiniPill, OnlyAPressOnThePillAreaOfALargerPanelCounts)
{
    // A larger panel while the mini pill waits for its deferred shrink.
    hud.showTransientError("Failed", std::nullopt, 5s);
    settle();
    hud.showMini();
    settle();
    ASSERT_EQ(frame().size(), QSizeF(340, 120));
    EXPECT_FALSE(send(Type::LeftDown, frame().topLeft() + QPointF(20, 20)));
    EXPECT_FALSE(hud.miniDragState());
    EXPECT_FALSE(send(Type::LeftUp, frame().topLeft() + QPointF(20, 20)));
    EXPECT_EQ(hud.state().phase().kind(), Kind::Mini);

    const QPointF pill = frame().topLeft() + QPointF(170, 110); // bottom centre
    EXPECT_TRUE(send(Type::LeftDown, pill));
    EXPECT_TRUE(send(Type::LeftUp, pill));
    EXPECT_EQ(hud.state().phase().kind(), Kind::Toolbar);
}

TEST_F(MiniPill, EventsForOtherWindowsOrPhasesArePassedOn)
{
    showRestingPill();
    EXPECT_FALSE(windows.sendMouse(Type::LeftDown, nullptr, kPillCentre)) << "another window of the application";
    EXPECT_FALSE(send(Type::LeftUp, kPillCentre)) << "a release without a press";
    EXPECT_FALSE(send(Type::LeftDragged, kPillCentre));
    EXPECT_FALSE(send(Type::RightDown, kPillCentre));
    EXPECT_EQ(hud.state().phase().kind(), Kind::Mini);

    hud.showListening(true, nullptr);
    settle();
    EXPECT_FALSE(send(Type::LeftDown, frame().center()));
    EXPECT_FALSE(hud.miniDragState());
}

TEST_F(MiniPill, APhaseChangeDuringThePressEndsIt)
{
    showRestingPill();
    ASSERT_TRUE(send(Type::LeftDown, kPillCentre));
    hud.showListening(true, nullptr);
    EXPECT_FALSE(send(Type::LeftDragged, kPillCentre + QPointF(0, -40)));
    EXPECT_FALSE(hud.miniDragState());
    EXPECT_EQ(hud.verticalPlacement(), VerticalPlacement::bottom(24));
    EXPECT_FALSE(send(Type::LeftUp, kPillCentre + QPointF(0, -40)));
    settle();
    EXPECT_EQ(hud.state().phase().kind(), Kind::Listening);
}

TEST_F(MiniPill, HoverHoldsThroughThePressAndFollowsThePointerAfterADrag)
{
    showRestingPill();
    panel().onEntered();
    EXPECT_TRUE(hud.state().isMiniHovered());
    ASSERT_TRUE(send(Type::LeftDown, kPillCentre));
    panel().onExited(); // the pointer runs ahead of the pill
    EXPECT_TRUE(hud.state().isMiniHovered());
    // Dragged down as far as it goes and released well above the pill.
    ASSERT_TRUE(send(Type::LeftDragged, kPillCentre + QPointF(0, 40)));
    ASSERT_TRUE(send(Type::LeftUp, QPointF(720, 700)));
    EXPECT_FALSE(hud.state().isMiniHovered());
}

TEST_F(MiniPill, ActiveDisplayChangesLeaveAPressedPillWhereItIs)
{
    windows.setScreens({kMainScreen, kRightScreen});
    showRestingPill();
    ASSERT_TRUE(send(Type::LeftDown, kPillCentre));
    windows.setMouseLocation({2000, 500});
    windows.emitActiveDisplayChange();
    settle();
    EXPECT_EQ(frame(), QRectF(680, 831, 80, 20));
}

// The toolbar, opened by a click: the exit check, and the menu above it.
class ToolbarExit : public MiniPill {
protected:
    void openToolbar()
    {
        showRestingPill();
        pressMoveRelease(kPillCentre, {});
        ASSERT_EQ(hud.state().phase().kind(), Kind::Toolbar);
        ASSERT_EQ(frame(), QRectF(617, 807, 206, 44));
        panel().onEntered();
    }

    void leaveTo(QPointF point)
    {
        windows.setMouseLocation(point);
        panel().onExited();
    }

    Kind afterExitDelay()
    {
        advance(HUDPanelController::kToolbarHoverExitDelay);
        settle();
        return hud.state().phase().kind();
    }
};

TEST_F(ToolbarExit, ClosesShortlyAfterThePointerLeaves)
{
    openToolbar();
    leaveTo({720, 600});
    advance(119ms);
    EXPECT_EQ(hud.state().phase().kind(), Kind::Toolbar);
    EXPECT_EQ(afterExitDelay(), Kind::Mini);
}

TEST_F(ToolbarExit, ComingBackInTimeKeepsItOpen)
{
    openToolbar();
    leaveTo({720, 600});
    advance(60ms);
    panel().onEntered();
    EXPECT_EQ(afterExitDelay(), Kind::Toolbar);
    advance(1s);
    EXPECT_EQ(hud.state().phase().kind(), Kind::Toolbar);
}

TEST_F(ToolbarExit, TheToolbarGrownBySixPointsCountsAsInside)
{
    openToolbar();
    leaveTo({617 - 6, 807 - 6});
    EXPECT_EQ(afterExitDelay(), Kind::Toolbar);
    leaveTo({617 - 7, 830});
    EXPECT_EQ(afterExitDelay(), Kind::Mini);
}

TEST_F(ToolbarExit, StaysOpenOnTheWayUpIntoTheMenu)
{
    openToolbar();
    hud.state().onComposeSelect().call();
    ASSERT_NE(hud.dropdownPanel(), nullptr);
    // 220 x 120, centred, its bottom edge 4 above the toolbar's top edge.
    ASSERT_EQ(windows.lastDropdown()->frame(), QRectF(610, 683, 220, 120));

    // Out of the toolbar, through the 4-point gap, into the menu.
    leaveTo({720, 805});
    advance(50ms);
    windows.lastDropdown()->onEntered();
    EXPECT_EQ(afterExitDelay(), Kind::Toolbar);

    // Anywhere in the menu's frame grown by 6, also after its own exit check.
    windows.setMouseLocation({610 - 5, 683 - 5});
    windows.lastDropdown()->onExited();
    EXPECT_EQ(afterExitDelay(), Kind::Toolbar);

    // Out of both: the toolbar closes, and the menu with it.
    windows.setMouseLocation({400, 600});
    windows.lastDropdown()->onExited();
    EXPECT_EQ(afterExitDelay(), Kind::Mini);
    EXPECT_EQ(hud.dropdownPanel(), nullptr);
    EXPECT_TRUE(windows.lastDropdown()->destroyed);
}

TEST_F(ToolbarExit, ABoundsCheckWithoutAPanelIsOutside)
{
    EXPECT_FALSE(hud.isCursorInsideToolbarSessionBounds({720, 830}));
}

} // namespace
} // namespace quillo::hud::testing
