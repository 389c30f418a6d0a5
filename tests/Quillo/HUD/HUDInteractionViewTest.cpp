// The pointer's side of the HUD on a real X display: real mouse events
// through the application's monitors open the toolbar and drag the pill; the
// toolbar's controls as rendered at both widths; the compose-mode menu's rows,
// hover and clicks, closed by a press in another window; the hint cards.
// Writes screenshots of each. Skips without a display.
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickView>
#include <QQuickWindow>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "HUDViewTestSupport.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/QuickHUDWindowSystem.h"

namespace quillo::hud {
namespace {

using namespace std::chrono_literals;
using namespace viewtest;

const ComposeMode kFormal{*Uuid::parse("6E1B6A0C-3F4D-4F53-9A59-3E0C2C1D9A01"), "Formal", "Be formal.", "#30D158",
                          false};
// Long enough to be cut both in the toolbar and in its menu row.
const ComposeMode kLongName{*Uuid::parse("6E1B6A0C-3F4D-4F53-9A59-3E0C2C1D9A02"),
                            "A mode with a name far too long for its row", "p", "#FF9F0A", false};

// The visible window whose root view has `objectName`, or null.
QQuickView *viewWithRoot(const QString &objectName)
{
    // Goes through all top-level windows because the controller doesn't hand out its views. Hidden
    // ones are passed over: a closed window may linger until it is deleted in a later turn of the
    // event loop.
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        auto *view = qobject_cast<QQuickView *>(window);
        if (view && view->isVisible() && view->rootObject() && view->rootObject()->objectName() == objectName)
            return view;
    }
    return nullptr;
}

// The visible compose-mode menu other than `besides`, once it is there, or null.
QQuickView *openMenuView(const QWindow *besides)
{
    using namespace std::chrono_literals;
    QQuickView *menu = nullptr;
    // The result isn't needed: on a timeout menu is still null, and that is what the caller tests
    // for.
    pumpUntil(
        [&] {
            for (QWindow *candidate : QGuiApplication::topLevelWindows()) {
                auto *view = qobject_cast<QQuickView *>(candidate);
                // The menu is recognised by an item inside it. A view just closed is no longer
                // visible, so reopening can't return the old one.
                if (view && view != besides && view->isVisible() && findItem(view, QStringLiteral("dropdownPlate")))
                    menu = view;
            }
            return menu != nullptr;
        },
        5000ms);
    return menu;
}

// Maps the item's own rectangle to window coordinates, so items with different parents can be
// compared and clicked.
QRectF sceneRect(const QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// Colours may be rounded on their way through QML. The tolerance of 0.003 is below one step of an
// 8-bit channel (1/255 is about 0.0039), so a neighbouring 8-bit value still fails.
bool near(const QColor &a, const QColor &b)
{
    return std::abs(a.redF() - b.redF()) < 3e-3 && std::abs(a.greenF() - b.greenF()) < 3e-3 &&
           std::abs(a.blueF() - b.blueF()) < 3e-3 && std::abs(a.alphaF() - b.alphaF()) < 3e-3;
}

// Runs the real controller with the real window system and a hand-driven clock. Window and mouse
// events need the event loop to turn, hence the pumping; the controller's delays pass only when a
// test advances the clock.
class InteractionView : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Leaves before anything is built, so both pointers stay null. TearDown still runs after a
        // skip and copes with that.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        windows = std::make_unique<QuickHUDWindowSystem>();
        hud = std::make_unique<HUDPanelController>(*windows, clock);
        hud->setComposeModes({ComposeMode::rewrite(), ComposeMode::translate(), kFormal, kLongName});
        hud->onComposeModeSelected = [this](const Uuid &id) { picked.push_back(id); };
    }

    void TearDown() override
    {
        // The controller goes first because it was built on the window system.
        hud.reset();
        windows.reset();
        async::drainEvents(); // windows are deleted in a later turn
    }

    // Returns the mini pill's window once it is exposed, in place and settled, so that a test can
    // send it mouse events. It may return null.
    QQuickWindow *showPill()
    {
        hud->showMini();
        QQuickWindow *window = panelWindow();
        // An ASSERT can't be used in a function that returns a value, so this only records the
        // failure and callers assert on the pointer again.
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            EXPECT_TRUE(waitForFrame(window, hud->panel()->frame()));
            // The window has the size of the hovered pill, 80 by 20, although the pill at rest
            // draws just 55 by 10; hovering needs no larger window.
            EXPECT_EQ(window->geometry().size(), QSize(80, 20));
            EXPECT_TRUE(settle(window));
        }
        return window;
    }

    // Sets the last-result flag before showing, since it decides whether the toolbar is 206 or 244
    // wide. Waits in the same way as showPill().
    QQuickWindow *showToolbar(bool hasLastResult)
    {
        hud->state().setHasLastResult(hasLastResult);
        hud->showMini();
        hud->showToolbar();
        QQuickWindow *window = panelWindow();
        EXPECT_NE(window, nullptr);
        if (window) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
            EXPECT_TRUE(waitForFrame(window, hud->panel()->frame()));
            EXPECT_TRUE(settle(window));
        }
        return window;
    }

    // Declared before the controller and thus destroyed after it, as the controller is given this
    // clock.
    async::ManualClock clock;
    std::unique_ptr<QuickHUDWindowSystem> windows;
    std::unique_ptr<HUDPanelController> hud;
    std::vector<Uuid> picked;
};

TEST_F(InteractionView, AClickOnThePillOpensTheToolbarAndADragMovesIt)
{
    QQuickWindow *window = showPill();
    ASSERT_NE(window, nullptr);
    const QRect rest = window->geometry();

    // Press, move 40 up in small steps, release: a drag. The pointer moves on
    // the screen while the window moves under it.
    const QPoint centre(40, 10);
    // Kept in screen coordinates because the window moves during the drag, which would make a
    // point relative to it drift.
    const QPoint start = window->mapToGlobal(centre);
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
    // Eight steps of 5, up to 40. The screen position is mapped back into the window at each step,
    // as the window may have moved since the last one.
    for (int dy = -5; dy >= -40; dy -= 5)
        QTest::mouseMove(window, window->mapFromGlobal(start + QPoint(0, dy)));
    // The window follows in a later turn of the event loop, so its new place is waited for.
    EXPECT_TRUE(pumpUntil([&] { return window->geometry().bottom() == rest.bottom() - 40; }, 5000ms));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, window->mapFromGlobal(start + QPoint(0, -40)));
    async::drainEvents();
    // Checked after draining the events: a drag that was also taken for a click would have opened
    // the toolbar by now.
    EXPECT_EQ(hud->state().phase().kind(), DynamicIslandPhase::Kind::Mini);
    // The pill rests 24 above the bottom, and a drag of 40 up is remembered as 64.
    EXPECT_EQ(hud->verticalPlacement(), VerticalPlacement::bottom(24 + 40));

    // A press that moves 2 points is a click.
    EXPECT_TRUE(pumpUntil([&] { return window->geometry().size() == QSize(80, 20); }, 5000ms));
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseMove(window, centre + QPoint(0, -2));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, centre + QPoint(0, -2));
    EXPECT_TRUE(
        pumpUntil([&] { return hud->state().phase().kind() == DynamicIslandPhase::Kind::Toolbar; }, 5000ms));
}

struct ToolbarCase {
    const char *name;
    bool hasLastResult;
    // Left and right edges of each control inside the row.
    std::vector<std::pair<const char *, std::pair<double, double>>> controls;
};

// Runs once for each width. The expected edges are relative to the row, so the toolbar's place on
// the screen doesn't matter.
class ToolbarView : public InteractionView, public ::testing::WithParamInterface<ToolbarCase> {};

TEST_P(ToolbarView, ControlsFillTheRowBetweenTheirPadding)
{
    const auto &c = GetParam();
    QQuickWindow *window = showToolbar(c.hasLastResult);
    ASSERT_NE(window, nullptr);
    // The row has no lookup of its own here; it is reached as the parent of its first control.
    QQuickItem *row = findItem(window, QStringLiteral("composeSelectButton"))->parentItem();
    const double rowLeft = sceneRect(row).left();
    EXPECT_EQ(sceneRect(row).width(), c.hasLastResult ? 244 : 206);
    for (const auto &[name, edges] : c.controls) {
        QQuickItem *control = findItem(window, QString::fromLatin1(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_TRUE(control->isVisible()) << name;
        const QRectF rect = sceneRect(control);
        EXPECT_DOUBLE_EQ(rect.left() - rowLeft, edges.first) << name;
        EXPECT_DOUBLE_EQ(rect.right() - rowLeft, edges.second) << name;
        EXPECT_NEAR(rect.center().y(), sceneRect(row).center().y(), 0.5) << name;
    }
    // The copy button exists at both widths and is only hidden without a last result, so it can be
    // looked up either way.
    EXPECT_EQ(findItem(window, QStringLiteral("copyLastResultButton"))->isVisible(), c.hasLastResult);
    EXPECT_TRUE(saveScreenshot(window, QStringLiteral("toolbar-%1").arg(QString::fromLatin1(c.name))));
}

// At 206 the row is 4 padding, 126 trigger, 4 gap, 34, 4 gap, 30 and 4 padding. A last result adds
// the copy button of 34 and one gap of 4, which gives 244 and moves the close button from 172 to
// 210.
INSTANTIATE_TEST_SUITE_P(
    Widths, ToolbarView,
    ::testing::Values(ToolbarCase{"206",
                                  false,
                                  {{"composeSelectButton", {4, 130}},
                                   {"teleprompterButton", {134, 168}},
                                   {"closeButton", {172, 202}}}},
                      ToolbarCase{"244",
                                  true,
                                  {{"composeSelectButton", {4, 130}},
                                   {"teleprompterButton", {134, 168}},
                                   {"copyLastResultButton", {172, 206}},
                                   {"closeButton", {210, 240}}}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST_F(InteractionView, ACustomModeShowsADotAndALongNameIsCutBeforeTheChevron)
{
    // Set before the toolbar is shown, so its first frame already has the custom mode.
    hud->updateComposeMode(kLongName);
    QQuickWindow *window = showToolbar(false);
    ASSERT_NE(window, nullptr);
    // The icon and the dot take turns: a mode without an icon shows a dot in its own colour.
    EXPECT_FALSE(findItem(window, QStringLiteral("toolbarModeIcon"))->isVisible());
    QQuickItem *dot = findItem(window, QStringLiteral("toolbarModeDot"));
    EXPECT_TRUE(dot->isVisible());
    EXPECT_TRUE(near(dot->property("color").value<QColor>(), QColor(0xFF, 0x9F, 0x0A)));
    QQuickItem *name = findItem(window, QStringLiteral("toolbarModeName"));
    EXPECT_TRUE(name->property("truncated").toBool());
    // At least 8 must remain between the cut name and the chevron; the 0.5 allows for fractional
    // positions.
    EXPECT_LE(sceneRect(name).right() + 8, sceneRect(findItem(window, QStringLiteral("toolbarChevron"))).left() + 0.5);
    EXPECT_TRUE(saveScreenshot(window, QStringLiteral("toolbar-custom-mode")));
}

TEST_F(InteractionView, TheTriggerOpensTheMenuAndAPressInAnotherWindowClosesIt)
{
    hud->updateComposeMode(kFormal);
    QQuickWindow *window = showToolbar(true);
    ASSERT_NE(window, nullptr);
    // A real click at the middle of the trigger, so the path from the button through the state's
    // action to the controller is covered.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                      sceneRect(findItem(window, QStringLiteral("composeSelectButton"))).center().toPoint());
    // The controller's panel is waited for first and the view on the screen after it, as the
    // window may take longer to appear.
    ASSERT_TRUE(pumpUntil([&] { return hud->dropdownPanel() != nullptr; }, 5000ms));
    QQuickView *menu = openMenuView(window);
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));

    // Centred on the HUD panel, 48 above its bottom edge; the window never takes the focus.
    const QRect panel = window->geometry();
    EXPECT_EQ(menu->geometry().width(), 220);
    EXPECT_EQ(menu->geometry().center().x(), panel.center().x());
    // QRect::bottom() is the last row inside the rectangle, one less than top plus height, so 1 is
    // added on both sides to compare true edges.
    EXPECT_EQ(menu->geometry().bottom() + 1, panel.bottom() + 1 - 48);
    EXPECT_TRUE(menu->flags().testFlag(Qt::WindowDoesNotAcceptFocus));

    // Rewrite, Translate, -, Formal, the long one, -, Add mode; Formal is marked.
    QStringList names;
    for (QQuickItem *name : findItems(menu, QStringLiteral("modeRowName")))
        names << name->property("text").toString();
    EXPECT_EQ(names, (QStringList{"Rewrite", QString::fromUtf8("Translate (\u2192 EN)"), "Formal",
                                  QString::fromStdString(kLongName.name)}));
    // Each of the seven rows has a separator item, which is shown only in separator rows. That is
    // why the items are counted first and the visible ones after.
    EXPECT_EQ(findItems(menu, QStringLiteral("dropdownSeparator")).size(), 7);
    int visibleSeparators = 0;
    for (QQuickItem *separator : findItems(menu, QStringLiteral("dropdownSeparator")))
        visibleSeparators += separator->isVisible() ? 1 : 0;
    EXPECT_EQ(visibleSeparators, 2);
    const auto checks = findItems(menu, QStringLiteral("modeRowCheck"));
    // One check item for each of the four modes. The selected Formal is the third, index 2.
    ASSERT_EQ(checks.size(), 4);
    for (int i = 0; i < checks.size(); ++i)
        EXPECT_EQ(checks[i]->isVisible(), i == 2) << i;
    EXPECT_TRUE(findItems(menu, QStringLiteral("modeRowName"))[3]->property("truncated").toBool());
    ASSERT_NE(findItem(menu, QStringLiteral("addModeLabel")), nullptr);
    // The window is exactly as high as its content asks for, so no row is cut off and no empty
    // strip is left.
    EXPECT_EQ(menu->rootObject()->implicitHeight(), menu->geometry().height());

    // Hovering the Rewrite row lights it up.
    QQuickItem *rewrite = findItems(menu, QStringLiteral("modeRow"))[0];
    // A move without a button pressed, sent to the menu's own window, is what makes the row report
    // the hover.
    QTest::mouseMove(menu, sceneRect(rewrite).center().toPoint());
    EXPECT_TRUE(pumpUntil([&] { return rewrite->property("isHovered").toBool(); }, 5000ms));
    // The highlight fades in.
    EXPECT_TRUE(pumpUntil(
        [&] {
            // White at 0.08 is the background of a hovered row that isn't selected; Rewrite isn't,
            // since Formal is current. The colour is polled because it passes through values in
            // between.
            return near(findItems(menu, QStringLiteral("modeRowBackground"))[0]->property("color").value<QColor>(),
                        QColor::fromRgbF(1, 1, 1, 0.08f));
        },
        5000ms));

    EXPECT_TRUE(saveScreenshot(menu, QStringLiteral("compose-dropdown")));
    // The menu over the toolbar, as the user sees them together.
    if (QScreen *screen = window->screen()) {
        // Covers both windows plus a margin of 20 on each side. The picture is taken from the
        // screen, as neither window could show the other.
        const QRect area = panel.united(menu->geometry()).adjusted(-20, -20, 20, 20);
        const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
        EXPECT_TRUE(shot.save(QStringLiteral(QUILLO_SCREENSHOT_DIR "/toolbar-with-dropdown.png")));
    }

    // A press on the toolbar keeps it open; one in the application's main window closes it.
    QTest::mousePress(window, Qt::RightButton, Qt::NoModifier, QPoint(200, 22));
    QTest::mouseRelease(window, Qt::RightButton, Qt::NoModifier, QPoint(200, 22));
    // Gives a wrong closing the chance to happen before the check that the menu is still there.
    async::drainEvents();
    EXPECT_NE(hud->dropdownPanel(), nullptr);
    // A plain window of this application that the HUD knows nothing about. It lives on the stack
    // and is gone before TearDown.
    QQuickWindow other;
    other.setGeometry(50, 50, 200, 150);
    other.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&other));
    QTest::mouseClick(&other, Qt::LeftButton, Qt::NoModifier, QPoint(100, 75));
    EXPECT_TRUE(pumpUntil([&] { return hud->dropdownPanel() == nullptr; }, 5000ms));
    // Closing by a press elsewhere must not report a mode.
    EXPECT_TRUE(picked.empty());
}

TEST_F(InteractionView, ClickingAModeRowPicksItAndAddModeOnlyCloses)
{
    QQuickWindow *window = showToolbar(false);
    ASSERT_NE(window, nullptr);
    // Opens the menu through the controller; the click on the trigger has its own test. The HUD's
    // window is passed along so that it can't be taken for the menu.
    const auto openMenu = [&]() -> QQuickView * {
        hud->showComposeDropdownMenu();
        return openMenuView(window);
    };
    QQuickView *menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    // Row 1 is Translate, the second of the built-ins.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                      sceneRect(findItems(menu, QStringLiteral("modeRow"))[1]).center().toPoint());
    EXPECT_TRUE(pumpUntil([&] { return !picked.empty(); }, 5000ms));
    EXPECT_EQ(picked, std::vector<Uuid>{ComposeMode::translate().id});
    // Not waited for: once the pick has been reported, the menu has to be closed already.
    EXPECT_EQ(hud->dropdownPanel(), nullptr);
    EXPECT_EQ(hud->state().toolbarModeName(), "Translate");

    // The first view is gone after the pick, so the pointer has to be fetched again.
    menu = openMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier,
                      sceneRect(findItem(menu, QStringLiteral("addModeRow"))).center().toPoint());
    EXPECT_TRUE(pumpUntil([&] { return hud->dropdownPanel() == nullptr; }, 5000ms));
    // Still just the earlier pick: "Add mode" closes the menu without reporting one.
    EXPECT_EQ(picked.size(), 1u);
}

// compose chooses between the two cards, which are reached in different ways; label is the key
// shown in the cap and lead the text before it.
struct CardCase {
    const char *name;
    bool compose;
    QString label;
    QString lead;
};

class TooltipCardView : public InteractionView, public ::testing::WithParamInterface<CardCase> {};

// Brings up one of the two hint cards, then checks its texts, its size and its place against the
// HUD panel's window.
TEST_P(TooltipCardView, ShowsAboveTheHUDClickThroughAndAtItsOwnSize)
{
    const auto &c = GetParam();
    // Set before the card is built, and used by both cards despite the name.
    hud->setComposeTooltipShortcutLabel(c.label);
    QQuickWindow *window = nullptr;
    if (c.compose) {
        hud->showComposing(true, nullptr);
        window = panelWindow();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // The pointer over the HUD: the panel reports it as the real hover would.
        QCursor::setPos(window->geometry().center());
        QTest::mouseMove(window, QPoint(window->width() / 2, window->height() - 22));
        // The compose card depends on the pointer really being over the panel. Some X servers
        // don't report a pointer moved by a program, and then there is nothing to test.
        if (!pumpUntil([&] { return hud->isPointerInsidePanelFrame(); }, 5000ms))
            GTEST_SKIP() << "The X server did not report the pointer entering the panel";
        hud->showComposeHoverTooltip();
    } else {
        window = showPill();
        ASSERT_NE(window, nullptr);
        // For the mini card the hover flag is set directly, so no real pointer is needed.
        hud->state().setMiniHovered(true);
        hud->showMiniHoverTooltip();
    }
    // The card appears only after this delay, which passes on the test's clock and not in real
    // time.
    clock.advance(HUDPanelController::kTooltipShowDelay);
    const QString root = c.compose ? QStringLiteral("composeHoverTooltipCard") : QStringLiteral("miniHoverTooltipCard");
    QQuickView *card = nullptr;
    // The predicate also stores the view, so card is set once the wait succeeds.
    ASSERT_TRUE(pumpUntil([&] { return (card = viewWithRoot(root)) != nullptr; }, 5000ms));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(card));

    EXPECT_EQ(findItem(card, QStringLiteral("tooltipLeadText"))->property("text").toString(), c.lead);
    EXPECT_EQ(findItem(card, QStringLiteral("keyCapLabel"))->property("text").toString(), c.label);
    // The card's own size, in whole pixels: no text is cut.
    const QSizeF own(std::ceil(card->rootObject()->implicitWidth()), std::ceil(card->rootObject()->implicitHeight()));
    EXPECT_EQ(QSizeF(card->geometry().size()), own);
    EXPECT_TRUE(card->flags().testFlag(Qt::WindowTransparentForInput));
    // 4 above the HUD panel, centred on it.
    EXPECT_EQ(card->geometry().bottom() + 1 + 4, window->geometry().top());
    // One pixel of difference is allowed, because an odd and an even width can't share an exact
    // centre in whole pixels.
    EXPECT_LE(std::abs(card->geometry().center().x() - window->geometry().center().x()), 1);
    EXPECT_TRUE(saveScreenshot(card, QStringLiteral("tooltip-%1").arg(QString::fromLatin1(c.name))));
}

// The long label checks that the card grows with its text. The lead text differs by card and not
// by label.
INSTANTIATE_TEST_SUITE_P(
    Cards, TooltipCardView,
    ::testing::Values(CardCase{"mini", false, QStringLiteral("Fn"), QStringLiteral("Hold")},
                      CardCase{"mini_long_label", false, QStringLiteral("Right Command"), QStringLiteral("Hold")},
                      CardCase{"compose", true, QStringLiteral("Fn"), QStringLiteral("Done? Press again to finish")}),
    [](const auto &row) { return std::string(row.param.name); });

// Compares two widths instead of fixed numbers, since those depend on the fonts of the machine.
TEST_F(InteractionView, ALongerLabelWidensTheCard)
{
    QQuickWindow *window = showPill();
    ASSERT_NE(window, nullptr);
    const auto cardWidth = [&](const QString &label) {
        hud->setComposeTooltipShortcutLabel(label);
        // Takes away the card of the previous call; otherwise the search below could find it and
        // measure the old label.
        hud->dismissMiniHoverTooltip();
        hud->state().setMiniHovered(true);
        hud->showMiniHoverTooltip();
        clock.advance(HUDPanelController::kTooltipShowDelay);
        QQuickView *card = nullptr;
        pumpUntil([&] { return (card = viewWithRoot(QStringLiteral("miniHoverTooltipCard"))) != nullptr; }, 5000ms);
        // A card that never came gives -1, which fails the checks on the widths below.
        return card ? card->geometry().width() : -1;
    };
    const int shortWidth = cardWidth(QStringLiteral("Fn"));
    const int longWidth = cardWidth(QStringLiteral("Right Command"));
    EXPECT_GT(shortWidth, 0);
    // A margin of 30 makes sure that the width follows the text and isn't just a rounding
    // difference.
    EXPECT_GT(longWidth, shortWidth + 30);
}

} // namespace
} // namespace quillo::hud
