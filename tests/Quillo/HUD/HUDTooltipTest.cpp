// The two hint cards: when they show, their 0.4 s delay, the fades, their
// place above the HUD panel, the label, and their windows' lifetime.
#include "HUDTestFixture.h"

namespace quillo::hud::testing {
namespace {

using Type = HUDMouseEvent::Type;

class Tooltips : public HUDFixture<> {
protected:
    // Puts the pointer on the pill and starts the hover delay. The phase handler has to run before
    // the frame is read, or the pointer would be placed by a frame that isn't final yet.
    void restOnPill()
    {
        hud.showMini();
        settle();
        windows.setMouseLocation(frame().center());
        panel().onEntered();
    }

    // Enters a compose phase and reports the pointer as inside, which starts the compose card's
    // delay.
    void composeWithPointerInside()
    {
        hud.showComposing(true, nullptr);
        settle();
        panel().onEntered();
    }

    // Looks up a card window by order of creation. Null means that no such window was made, which
    // is stronger than a hidden one; records of destroyed windows stay in the list and keep their
    // index.
    FakeTooltipRecord *tooltip(std::size_t index = 0)
    {
        return index < windows.tooltips().size() ? windows.tooltips()[index].get() : nullptr;
    }
};

TEST_F(Tooltips, MiniCardShowsAfterRestingOnThePillForFourTenths)
{
    restOnPill();
    // One millisecond short of the delay, so the next step of 1 ms pins the limit at exactly 400.
    advance(399ms);
    EXPECT_EQ(tooltip(), nullptr);
    advance(1ms);
    ASSERT_NE(tooltip(), nullptr);
    EXPECT_EQ(tooltip()->card, HUDTooltipCard::MiniHover);
    EXPECT_EQ(tooltip()->label, "Fn");
    EXPECT_TRUE(tooltip()->visible);
    EXPECT_EQ(tooltip()->fadeIns, 1);
    EXPECT_TRUE(hud.isMiniHoverTooltipVisible());
    // Centred on the panel (680, 831, 80 x 20), its bottom edge 4 above the panel's top.
    EXPECT_EQ(tooltip()->frame(), QRectF(630, 801, 180, 26));
}

TEST_F(Tooltips, LeavingBeforeTheDelayShowsNothing)
{
    restOnPill();
    advance(300ms);
    // The exit comes 100 ms before the delay ends and must cancel it; the further second would
    // otherwise let the card appear.
    panel().onExited();
    advance(1s);
    EXPECT_EQ(tooltip(), nullptr);
    EXPECT_FALSE(hud.isMiniHoverTooltipVisible());
}

TEST_F(Tooltips, PressingThePillHidesTheCardAndADragEndingOnItBringsItBack)
{
    restOnPill();
    advance(400ms);
    ASSERT_TRUE(tooltip() && tooltip()->visible);

    const QPointF start = frame().center();
    ASSERT_TRUE(windows.sendMouse(Type::LeftDown, windows.lastPanel().get(), start));
    EXPECT_FALSE(tooltip()->visible);
    EXPECT_EQ(tooltip()->fadeOuts, 1);
    EXPECT_FALSE(hud.isMiniHoverTooltipVisible());

    ASSERT_TRUE(windows.sendMouse(Type::LeftDragged, windows.lastPanel().get(), start + QPointF(0, -30)));
    // The drag has moved the panel, so the release point is read from the new frame; the old
    // centre could lie outside the pill. The delay starts again in full at the release.
    const QPointF onPill = frame().center();
    ASSERT_TRUE(windows.sendMouse(Type::LeftUp, windows.lastPanel().get(), onPill));
    advance(399ms);
    EXPECT_FALSE(tooltip()->visible);
    advance(1ms);
    EXPECT_TRUE(tooltip()->visible);
    EXPECT_EQ(windows.tooltips().size(), 1u) << "the window is made once and reused";
    EXPECT_EQ(tooltip()->frame().bottom(), frame().top() - 4) << "placed above the moved pill";
}

TEST_F(Tooltips, ComposeCardNeedsAComposePhaseAndThePointerOverTheHUD)
{
    composeWithPointerInside();
    advance(400ms);
    ASSERT_NE(tooltip(), nullptr);
    EXPECT_EQ(tooltip()->card, HUDTooltipCard::ComposeHover);
    EXPECT_TRUE(hud.isComposeHoverTooltipVisible());
    panel().onExited();
    EXPECT_FALSE(hud.isComposeHoverTooltipVisible());

    // A plain transcript is no compose phase.
    hud.showTranscribing("hello", std::nullopt);
    settle();
    // Composing came just before, so the compose context is switched off by hand to make this a
    // plain transcript. The pointer is inside for a whole second, which leaves the phase as the
    // reason that no card shows.
    hud.state().setTranscribingComposeContext(false);
    panel().onEntered();
    advance(1s);
    EXPECT_FALSE(hud.isComposeHoverTooltipVisible());
    panel().onExited();

    // A transcript of a compose session is.
    hud.state().setComposeSessionActive(true);
    hud.showTranscribing("hello", std::nullopt);
    settle();
    panel().onEntered();
    advance(400ms);
    EXPECT_TRUE(hud.isComposeHoverTooltipVisible());
}

TEST_F(Tooltips, LeavingComposeDismissesTheCardAtOnce)
{
    composeWithPointerInside();
    advance(400ms);
    ASSERT_TRUE(hud.isComposeHoverTooltipVisible());
    // Leaving compose for a non-compose phase dismisses it at once.
    hud.showThinking(1.0, nullptr);
    // Neither the event queue nor the clock has moved since the phase change, so the dismissal has
    // to happen within showThinking itself.
    EXPECT_FALSE(hud.isComposeHoverTooltipVisible());
    EXPECT_FALSE(tooltip()->visible);
}

TEST_F(Tooltips, ALabelChangeReachesTheNextShowNotTheVisibleCard)
{
    composeWithPointerInside();
    advance(400ms);
    ASSERT_TRUE(hud.isComposeHoverTooltipVisible());
    // The label is stored trimmed. The visible card still says Fn a second later, and leaving and
    // entering again makes a new show that picks up the stored text. The new label is 8 characters
    // longer than Fn, at 6 points each, so the card grows from 180 to 228. A label of white space
    // alone falls back to Fn.
    hud.setComposeTooltipShortcutLabel("  Right Ctrl \n");
    EXPECT_EQ(hud.composeHoverTooltipShortcutLabel(), "Right Ctrl");
    advance(1s);
    EXPECT_EQ(tooltip()->label, "Fn");

    panel().onExited();
    panel().onEntered();
    advance(400ms);
    EXPECT_EQ(tooltip()->label, "Right Ctrl");
    // The window is resized to the card for the new label.
    EXPECT_EQ(tooltip()->frame().size(), QSizeF(180 + 6 * 8, 26));

    hud.setComposeTooltipShortcutLabel(" \t ");
    EXPECT_EQ(hud.composeHoverTooltipShortcutLabel(), "Fn");
}

TEST_F(Tooltips, ALabelChangeOutsideTheHUDDismissesTheCard)
{
    composeWithPointerInside();
    // The pointer leaves halfway through the delay, so a pending request has to be dropped, not a
    // visible card. Setting the label, even to the same text, must not bring it back.
    advance(200ms);
    panel().onExited();
    hud.setComposeTooltipShortcutLabel("Fn");
    advance(1s);
    EXPECT_EQ(tooltip(), nullptr);
}

TEST_F(Tooltips, ARequestThatRanWithoutShowingBlocksTheNextUntilADismiss)
{
    restOnPill();
    hud.state().setMiniHovered(false); // the condition fails when the delay ends
    advance(400ms);
    EXPECT_EQ(tooltip(), nullptr);

    // The hover condition holds again, yet the earlier request still counts as made, so this one
    // is ignored. The dismiss clears that mark, and the same call then works after the usual
    // delay.
    hud.state().setMiniHovered(true);
    hud.showMiniHoverTooltip();
    advance(1s);
    EXPECT_EQ(tooltip(), nullptr);

    hud.dismissMiniHoverTooltip();
    hud.showMiniHoverTooltip();
    advance(400ms);
    EXPECT_TRUE(hud.isMiniHoverTooltipVisible());
}

TEST_F(Tooltips, KeptInsideTheScreenNearItsTopEdge)
{
    windows.panelsReportScreens = true;
    // The panel's top is at 2, so the usual place for the card would be 2 - 4 - 26 = -28.
    hud.setVerticalPlacement(VerticalPlacement::top(2));
    composeWithPointerInside();
    advance(400ms);
    ASSERT_NE(tooltip(), nullptr);
    // 4 above the panel would be off the screen: 6 below the visible top instead.
    EXPECT_EQ(frame().top(), 2);
    EXPECT_EQ(tooltip()->frame(), QRectF(630, 6, 180, 26));
    EXPECT_EQ(frame().top(), 2) << "the HUD panel is never moved for the card";
}

TEST_F(Tooltips, HidingTheHUDDismissesAndThenTearsTheWindowsDown)
{
    composeWithPointerInside();
    advance(400ms);
    ASSERT_TRUE(hud.isComposeHoverTooltipVisible());
    // Hiding works in two stages: the card is dismissed when the phase handler runs, while the
    // panel, the card's window and the mouse monitors last until the phase animation is over.
    hud.state().hide();
    settle();
    EXPECT_FALSE(hud.isComposeHoverTooltipVisible());
    advance(HUDPanelController::kPhaseAnimationDuration);
    EXPECT_EQ(hud.panel(), nullptr);
    EXPECT_TRUE(tooltip()->destroyed);
    EXPECT_EQ(hud.composeHoverTooltipPanel(), nullptr);
    EXPECT_EQ(windows.monitorCount(), 0u);

    // The next show makes a new window.
    composeWithPointerInside();
    advance(400ms);
    // The destroyed window's record is still counted, so two means one old window and one new.
    EXPECT_EQ(windows.tooltips().size(), 2u);
}

} // namespace
} // namespace quillo::hud::testing
