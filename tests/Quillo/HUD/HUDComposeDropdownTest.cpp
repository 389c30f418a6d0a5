// The compose-mode menu above the toolbar: the trigger's toggle, what the menu
// is given and where it stands, a pick, "Add mode", and everything that
// closes it, a press in another window of the application among them.
#include "HUDTestFixture.h"

namespace quillo::hud::testing {
namespace {

using Type = HUDMouseEvent::Type;

// Uuid::parse gives an optional that is dereferenced at once, so the text has to be a valid Uuid.
const ComposeMode kFormal{*Uuid::parse("6E1B6A0C-3F4D-4F53-9A59-3E0C2C1D9A01"), "Formal", "Be formal.", "#30D158",
                          false};

// Gives the controller two built-in modes and one of the user's own, and records each pick it
// reports. Tests open the toolbar with openToolbar(), press the trigger and then act on the fake
// menu's record.
class ComposeDropdown : public HUDFixture<> {
protected:
    ComposeDropdown()
    {
        hud.setComposeModes({ComposeMode::rewrite(), ComposeMode::translate(), kFormal});
        hud.onComposeModeSelected = [this](const Uuid &id) { selected.push_back(id); };
    }

    // Goes through mini as a user would, settling after each step. The last-result flag is set
    // first because it decides the toolbar's width. The pointer ends up over the toolbar; tests
    // about leaving it move the pointer away themselves.
    void openToolbar(bool hasLastResult = false)
    {
        hud.state().setHasLastResult(hasLastResult);
        hud.showMini();
        settle();
        hud.showToolbar();
        settle();
        windows.setMouseLocation(frame().center());
    }

    // Runs the action stored in the state directly, so no click or rendering is involved.
    void pressTrigger() { hud.state().onComposeSelect().call(); }
    // The record of the newest menu. It outlives the menu, which is how tests can read destroyed
    // after closing; don't call it before a menu was opened.
    FakeDropdownRecord &menu() { return *windows.lastDropdown(); }

    std::vector<Uuid> selected;
};

TEST_F(ComposeDropdown, TheTriggerTogglesAndEveryOpeningShowsTheSelectionOfTheMoment)
{
    openToolbar();
    hud.updateComposeMode(ComposeMode::translate());
    pressTrigger();
    ASSERT_EQ(windows.dropdowns().size(), 1u);
    EXPECT_TRUE(menu().visible);
    EXPECT_EQ(menu().content.modes, hud.composeModes());
    EXPECT_EQ(menu().content.selectedId, ComposeMode::translate().id);
    EXPECT_EQ(windows.monitorCount(), 2u) << "the pill's monitor and the menu's";

    pressTrigger();
    // Closing also takes the menu's own monitor away, leaving the pill's.
    EXPECT_TRUE(windows.dropdowns()[0]->destroyed);
    EXPECT_EQ(hud.dropdownPanel(), nullptr);
    EXPECT_EQ(windows.monitorCount(), 1u);

    // The mode changes while the menu is closed, so the second menu must read the selection afresh
    // when it opens.
    hud.updateComposeMode(kFormal);
    pressTrigger();
    ASSERT_EQ(windows.dropdowns().size(), 2u);
    EXPECT_EQ(menu().content.selectedId, kFormal.id);
}

struct PlacementCase {
    const char *name;
    bool hasLastResult;
    QRectF toolbar;
};

class DropdownPlacement : public ComposeDropdown, public ::testing::WithParamInterface<PlacementCase> {};

TEST_P(DropdownPlacement, CentredOnThePanelFortyEightAboveItsBottom)
{
    openToolbar(GetParam().hasLastResult);
    ASSERT_EQ(frame(), GetParam().toolbar);
    pressTrigger();
    // Both toolbars are centred on x 720 (617 + 103 and 598 + 122), so a menu 220 wide starts at
    // 610 in either case. The toolbar's bottom is 807 + 44 = 851; 48 above it is 803, and a height
    // of 120 puts the top at 683.
    EXPECT_EQ(menu().frame(), QRectF(610, 851 - 48 - 120, 220, 120));
}

INSTANTIATE_TEST_SUITE_P(Toolbars, DropdownPlacement,
                         ::testing::Values(PlacementCase{"without_last_result", false, QRectF(617, 807, 206, 44)},
                                           PlacementCase{"with_last_result", true, QRectF(598, 807, 244, 44)}),
                         [](const auto &row) { return std::string(row.param.name); });

TEST_F(ComposeDropdown, PickingAModeMakesItCurrentAndTellsTheApplication)
{
    openToolbar();
    pressTrigger();
    // The menu's own callback, called as a picked row would call it.
    menu().content.onSelect(kFormal.id);
    EXPECT_TRUE(menu().destroyed);
    EXPECT_EQ(hud.currentComposeModeId(), kFormal.id);
    EXPECT_EQ(hud.state().toolbarModeName(), "Formal");
    // A mode of the user's own has no icon, so the field becomes absent and only the colour is
    // set.
    EXPECT_EQ(hud.state().toolbarModeIconSystemName(), std::nullopt);
    EXPECT_EQ(hud.state().toolbarModeColor(), QColor(0x30, 0xD1, 0x58));
    EXPECT_EQ(selected, std::vector<Uuid>{kFormal.id});
}

// An id outside the mode list is stored as current and reported, but with no mode to read from,
// the toolbar's name can't follow.
TEST_F(ComposeDropdown, AnUnknownPickIsOnlyRecordedAndStillReported)
{
    openToolbar();
    pressTrigger();
    const Uuid unknown = *Uuid::parse("00000000-0000-4000-8000-000000000042");
    menu().content.onSelect(unknown);
    EXPECT_EQ(hud.currentComposeModeId(), unknown);
    EXPECT_EQ(hud.state().toolbarModeName(), "Rewrite") << "the toolbar keeps what it showed";
    EXPECT_EQ(selected, std::vector<Uuid>{unknown});
}

// The pick closes the menu while the pointer is over it, outside the toolbar. What counts is where
// the pointer is when the exit delay has run out: back on the toolbar it stays open, otherwise it
// falls back to mini.
TEST_F(ComposeDropdown, AfterAPickTheToolbarClosesUnlessThePointerIsBackOnIt)
{
    openToolbar();
    pressTrigger();
    windows.setMouseLocation({720, 700}); // over the menu
    menu().content.onSelect(ComposeMode::translate().id);
    windows.setMouseLocation(frame().center());
    advance(HUDPanelController::kToolbarHoverExitDelay);
    EXPECT_EQ(hud.state().phase().kind(), Kind::Toolbar);

    pressTrigger();
    windows.setMouseLocation({720, 700});
    menu().content.onSelect(ComposeMode::rewrite().id);
    advance(HUDPanelController::kToolbarHoverExitDelay);
    EXPECT_EQ(hud.state().phase().kind(), Kind::Mini);
}

TEST_F(ComposeDropdown, AddModeClosesTheMenuWithoutAPick)
{
    openToolbar();
    pressTrigger();
    menu().content.onDismiss();
    EXPECT_TRUE(menu().destroyed);
    EXPECT_TRUE(selected.empty());
    // No mode was ever chosen in this test, so the current id is still absent.
    EXPECT_EQ(hud.currentComposeModeId(), std::nullopt);
}

TEST_F(ComposeDropdown, APressInAnotherWindowClosesItAndGoesOn)
{
    openToolbar();
    pressTrigger();
    // Used only to say which window a press lands in; nullptr below stands for a window that isn't
    // the HUD's. sendMouse returning false means the event was not swallowed.
    FakeWindowRecord *hudPanel = windows.lastPanel().get();
    FakeWindowRecord *dropdown = windows.lastDropdown().get();

    // Presses in the menu or on the toolbar keep it open.
    EXPECT_FALSE(windows.sendMouse(Type::LeftDown, dropdown, {700, 700}));
    EXPECT_FALSE(windows.sendMouse(Type::RightDown, hudPanel, {700, 830}));
    EXPECT_FALSE(menu().destroyed);
    // A drag or release elsewhere is no press.
    EXPECT_FALSE(windows.sendMouse(Type::LeftUp, nullptr, {100, 100}));
    EXPECT_FALSE(menu().destroyed);

    EXPECT_FALSE(windows.sendMouse(Type::LeftDown, nullptr, {100, 100})) << "the press reaches its window";
    EXPECT_TRUE(menu().destroyed);
    EXPECT_EQ(windows.monitorCount(), 1u);

    // Opens a second menu, as the first is gone, to show that a right press closes it just like a
    // left one.
    pressTrigger();
    EXPECT_FALSE(windows.sendMouse(Type::RightDown, nullptr, {100, 100}));
    EXPECT_TRUE(menu().destroyed);
}

struct CloseCase {
    const char *name;
    std::function<void(HUDPanelController &)> close;
};

class DropdownCloses : public ComposeDropdown, public ::testing::WithParamInterface<CloseCase> {};

// The monitor must go with the menu in each case. One monitor remains for the pill while there is
// a panel, and none after a teardown.
TEST_P(DropdownCloses, WithTheToolbar)
{
    openToolbar();
    pressTrigger();
    GetParam().close(hud);
    settle();
    EXPECT_TRUE(menu().destroyed);
    EXPECT_EQ(hud.dropdownPanel(), nullptr);
    EXPECT_EQ(windows.monitorCount(), hud.panel() ? 1u : 0u);
}

// "show_toolbar_again" closes the menu although the phase stays the toolbar. "phase_set_directly"
// goes past the controller's own show methods, so the closing has to follow the state's phase as
// well.
INSTANTIATE_TEST_SUITE_P(
    Ways, DropdownCloses,
    ::testing::Values(CloseCase{"close_button", [](auto &hud) { hud.state().onToolbarDismiss().call(); }},
                      CloseCase{"show_mini", [](auto &hud) { hud.showMini(); }},
                      CloseCase{"show_toolbar_again", [](auto &hud) { hud.showToolbar(); }},
                      CloseCase{"phase_change", [](auto &hud) { hud.showListening(true, nullptr); }},
                      CloseCase{"phase_set_directly", [](auto &hud) { hud.state().showResult("done"); }},
                      CloseCase{"tear_down", [](auto &hud) { hud.teardownPanel(); }}),
    [](const auto &row) { return std::string(row.param.name); });

// Without a panel there is nothing to place the menu on, so the request is dropped. Dismissing
// with no menu open must be allowed too.
TEST_F(ComposeDropdown, NothingOpensWithoutAPanel)
{
    hud.showComposeDropdownMenu();
    EXPECT_TRUE(windows.dropdowns().empty());
    hud.dismissComposeDropdown(); // harmless
}

} // namespace
} // namespace quillo::hud::testing
