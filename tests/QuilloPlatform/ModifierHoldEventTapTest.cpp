/*
 * Covers the path from a raw key or mouse event to a press or release report, and the X11 side
 * that feeds it. A table checks the decision for single events; the tests after it send sequences
 * through a fake tap and look at the queued reports and log lines, which appear once the events
 * are drained. Further tests cover the state object that owns the current tap, the mapping between
 * stored key codes and X11 keys or buttons, and the reasons given when the X11 tap cannot start.
 */
#include <gtest/gtest.h>

#include "TapTestSupport.h"
#include "quillo/async/MainThread.h"
#include "quillo/platform/HotkeyRuntimeState.h"
#include "quillo/platform/X11KeyMap.h"
#include "quillo/platform/X11ModifierHoldEventTap.h"
#include "quillo/platform/fakes/FakeModifierHoldEventTap.h"

// Last: Xlib defines macros (None, Bool, Status) that Qt headers reuse.
#include <X11/Xlib.h>

using namespace quillo;
using namespace quillo::platform;
using quillo::platform::fakes::FakeModifierHoldEventTap;
using Hotkey = ModifierHoldHotkey;
using Type = TapEventType;

namespace {

// These are separate bits, so they can be combined in one mask: command and control together give
// 0x140000.
constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kAlphaShift = 0x10000;
constexpr std::uint64_t kFn = 0x800000;

// The button is set to -1, which matches no button, so a key event cannot be taken for a mouse
// event. The helper below does the same with the key code.
TapEvent key(Type type, std::int64_t keyCode, std::uint64_t flags = 0) { return {type, keyCode, -1, flags}; }
TapEvent mouse(Type type, std::int64_t button) { return {type, -1, button, 0}; }

// ---------------------------------------------------------------- decisions

struct DecisionCase {
    const char *name;
    Hotkey::Trigger trigger;
    TapEvent event;
    // True is a press, false a release, and an empty value means the event does not concern this
    // hotkey.
    std::optional<bool> expected;
};

// Test names and failures show the row name, not the bytes of the row.
void PrintTo(const DecisionCase &c, std::ostream *os) { *os << c.name; }

class HotkeyDecisionTest : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(HotkeyDecisionTest, Decides)
{
    const auto &c = GetParam();
    EXPECT_EQ(decideHotkeyEvent(c.trigger, c.event), c.expected);
}

// The trigger holds both the key code and the flag. The code tells right from left, and the flag
// tells down from up.
const Hotkey::Trigger rightCommand = Hotkey::Modifier{54, kCommand};
const Hotkey::Trigger f5 = Hotkey::FKey{96};
// Can be decided from a flags event or from plain key down and up events, and the table covers
// both forms.
const Hotkey::Trigger caps = Hotkey::CapsLock{57, kAlphaShift};
const Hotkey::Trigger fn = Hotkey::FnGlobe{63, kFn};
const Hotkey::Trigger middle = Hotkey::MouseButton{2};

// A flags event does not say whether the key went down or up, so the flag bit decides. With a mask
// of 0x140000 and flags of 0x100000, one of the two bits is missing and the result is a release.
// Events from another key are ignored even when they carry the same flag. F5 does not react to
// flags events, and a key code of -1 matches nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, HotkeyDecisionTest,
    ::testing::Values(
        DecisionCase{"modifier_flag_set_presses", rightCommand, key(Type::flagsChanged, 54, kCommand), true},
        DecisionCase{"modifier_flag_cleared_releases", rightCommand, key(Type::flagsChanged, 54, 0), false},
        DecisionCase{"modifier_other_key_with_same_flag_is_ignored", rightCommand,
                     key(Type::flagsChanged, 55, kCommand), std::nullopt},
        DecisionCase{"modifier_other_key_clearing_flag_is_ignored", rightCommand, key(Type::flagsChanged, 55, 0),
                     std::nullopt},
        DecisionCase{"modifier_ignores_key_down_of_its_code", rightCommand, key(Type::keyDown, 54, kCommand),
                     std::nullopt},
        DecisionCase{"modifier_flag_test_needs_every_bit", Hotkey::Trigger{Hotkey::Modifier{54, kCommand | kControl}},
                     key(Type::flagsChanged, 54, kCommand), false},
        DecisionCase{"fkey_down_presses", f5, key(Type::keyDown, 96), true},
        DecisionCase{"fkey_up_releases", f5, key(Type::keyUp, 96), false},
        DecisionCase{"fkey_ignores_flags_changed", f5, key(Type::flagsChanged, 96, kCommand), std::nullopt},
        DecisionCase{"fkey_ignores_other_key", f5, key(Type::keyDown, 97), std::nullopt},
        DecisionCase{"unmapped_key_never_matches", f5, key(Type::keyDown, -1), std::nullopt},
        DecisionCase{"caps_flags_with_bit_presses", caps, key(Type::flagsChanged, 57, kAlphaShift), true},
        DecisionCase{"caps_flags_without_bit_releases", caps, key(Type::flagsChanged, 57, 0), false},
        DecisionCase{"caps_key_down_presses", caps, key(Type::keyDown, 57), true},
        DecisionCase{"caps_key_up_releases", caps, key(Type::keyUp, 57), false},
        DecisionCase{"fn_flags_with_bit_presses", fn, key(Type::flagsChanged, 63, kFn), true},
        DecisionCase{"fn_other_key_is_ignored", fn, key(Type::flagsChanged, 57, kFn), std::nullopt},
        DecisionCase{"mouse_down_presses", middle, mouse(Type::otherMouseDown, 2), true},
        DecisionCase{"mouse_up_releases", middle, mouse(Type::otherMouseUp, 2), false},
        DecisionCase{"mouse_other_button_is_ignored", middle, mouse(Type::otherMouseDown, 3), std::nullopt},
        DecisionCase{"mouse_ignores_key_events", middle, key(Type::keyDown, 2), std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

// ---------------------------------------------------------------- reports

class TapReportTest : public ::testing::Test {
protected:
    taptest::TapLog tapLog;
    taptest::Reports reports;

    std::unique_ptr<FakeModifierHoldEventTap> makeTap(Hotkey hotkey)
    {
        // The tap gets the fixture's logger and two callbacks that record "D" for a press and "U"
        // for a release.
        return std::make_unique<FakeModifierHoldEventTap>(std::move(hotkey), *tapLog.logger, reports.onDown(),
                                                          reports.onUp());
    }
};

TEST_F(TapReportTest, ReportsLaterInOrderWithTheirLogLines)
{
    auto tap = makeTap({"Right ⌘", rightCommand});
    tap->start();
    tap->send(key(Type::flagsChanged, 54, kCommand));
    tap->send(key(Type::flagsChanged, 54, 0));
    // Nothing runs inside the event handling.
    EXPECT_TRUE(reports.seen.empty());
    // The start line is queued as well, so the log is still empty although start has returned.
    EXPECT_TRUE(tapLog.lines().empty());
    async::drainEvents();
    // Draining delivers what was queued, in the order in which the events were sent.
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D", "U"}));
    EXPECT_EQ(tapLog.lines(), (std::vector<std::string>{"EventTap: started (listening for Right ⌘)",
                                                     "EventTap: Right ⌘ DOWN", "EventTap: Right ⌘ UP"}));
}

TEST_F(TapReportTest, HeldFunctionKeyRepeatsAreReportedOnce)
{
    auto tap = makeTap({"F5", f5});
    tap->start();
    // A held key repeats its down event. Only a change of state is reported, so four downs and two
    // ups come out as one press and one release.
    for (int i = 0; i < 4; ++i)
        tap->send(key(Type::keyDown, 96));
    tap->send(key(Type::keyUp, 96));
    tap->send(key(Type::keyUp, 96));
    async::drainEvents();
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D", "U"}));
}

TEST_F(TapReportTest, ReleaseWhileThePairedKeyIsHeldWaitsForTheFlagToClear)
{
    auto tap = makeTap({"Right ⌘", rightCommand});
    tap->start();
    // Both command keys share one flag bit. The left key has another code, so this event is
    // ignored.
    tap->send(key(Type::flagsChanged, 55, kCommand)); // left down
    tap->send(key(Type::flagsChanged, 54, kCommand)); // right down
    // The right key goes up, but the left one keeps the flag set, so the event reads as another
    // press and is swallowed as a repeat.
    tap->send(key(Type::flagsChanged, 54, kCommand)); // right up, left still held
    // The flag clears here, but on an event of the left key, which is ignored. The hotkey
    // therefore still counts as held.
    tap->send(key(Type::flagsChanged, 55, 0));        // left up
    async::drainEvents();
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D"}));
    // Only an event of the right key itself with the flag cleared ends the hold.
    tap->send(key(Type::flagsChanged, 54, 0));
    async::drainEvents();
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D", "U"}));
}

TEST_F(TapReportTest, RestartWhileHeldDropsTheFollowingRelease)
{
    auto tap = makeTap({"F5", f5});
    tap->start();
    tap->send(key(Type::keyDown, 96));
    // Starting again forgets that the key is held. The up event that follows then has no press to
    // end and is dropped, while the next down counts as a new press, hence two presses and no
    // release.
    tap->start();
    tap->send(key(Type::keyUp, 96));
    tap->send(key(Type::keyDown, 96));
    async::drainEvents();
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D", "D"}));
}

TEST_F(TapReportTest, ReportDecidedBeforeAStopStillArrives)
{
    auto tap = makeTap({"F5", f5});
    tap->start();
    tap->send(key(Type::keyDown, 96));
    // Destroys the tap while its report is still queued. The queued report must therefore not
    // depend on the tap being alive.
    tap.reset();
    async::drainEvents();
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D"}));
}

TEST_F(TapReportTest, LinesQueuedAfterTheLoggerWentAreDropped)
{
    auto tap = makeTap({"F5", f5});
    tap->start();
    tap->send(key(Type::keyDown, 96));
    // Log lines for the start and the press are still queued at this point. They must notice that
    // the logger is gone, and the press report has to arrive regardless.
    tapLog.logger.reset();
    async::drainEvents();
    EXPECT_EQ(reports.seen, (std::vector<std::string>{"D"}));
}

// ---------------------------------------------------------------- runtime state

TEST_F(TapReportTest, RuntimeStateRunsOnlyForAnEqualHotkey)
{
    HotkeyRuntimeState state;
    const Hotkey hotkey{"Right ⌘", rightCommand};
    // A new state has neither a tap nor a hotkey, so nothing counts as running.
    EXPECT_FALSE(state.isHotkeyListenerRunning(hotkey));
    state.startHotkeyListener(makeTap(hotkey), hotkey);
    EXPECT_TRUE(state.isHotkeyListenerRunning(hotkey));
    // Equality covers the displayed name as well as the trigger, so a renamed hotkey is treated as
    // a different one.
    EXPECT_FALSE(state.isHotkeyListenerRunning({"Command", rightCommand})) << "differs only in its name";
    EXPECT_FALSE(state.isHotkeyListenerRunning({"Right ⌘", Hotkey::Modifier{55, kCommand}}));
    // The code is 54 in both, but a function key trigger is not equal to a modifier trigger.
    EXPECT_FALSE(state.isHotkeyListenerRunning({"Right ⌘", Hotkey::FKey{54}}));
    // The tap and its hotkey remain stored. The answer changes because the tap itself is asked
    // whether it runs.
    state.modifierHoldTap()->stop();
    EXPECT_FALSE(state.isHotkeyListenerRunning(hotkey)) << "a stopped tap does not run";
}

TEST_F(TapReportTest, RuntimeStateStopsThePreviousTapAndKeepsAFailedOne)
{
    HotkeyRuntimeState state;
    const Hotkey first{"F5", f5};
    const Hotkey second{"Caps Lock", caps};
    state.startHotkeyListener(makeTap(first), first);
    // The state hands out the base type, and the cast is valid because makeTap builds fakes. The
    // pointer is good only until the next start replaces this tap.
    auto *firstTap = static_cast<FakeModifierHoldEventTap *>(state.modifierHoldTap());
    firstTap->send(key(Type::keyDown, 96));
    async::drainEvents();
    ASSERT_EQ(reports.seen, (std::vector<std::string>{"D"}));

    auto failing = makeTap(second);
    // Set before the tap is handed over, because startHotkeyListener starts it.
    failing->failStart = true;
    state.startHotkeyListener(std::move(failing), second);
    EXPECT_FALSE(state.isHotkeyListenerRunning(second));
    ASSERT_NE(state.modifierHoldTap(), nullptr) << "the failed tap stays stored";
    EXPECT_FALSE(state.modifierHoldTap()->isRunning());
    // The hotkey is stored even though its tap failed, so the state still tells which one was
    // asked for.
    EXPECT_EQ(state.hotkeyListenerConfig(), second);
    async::drainEvents();
    // Only the last line is compared, since the first tap has left its own lines before it.
    EXPECT_EQ(tapLog.lines().back(), "EventTap: failed to create. Told to fail.");

    state.clear();
    EXPECT_EQ(state.modifierHoldTap(), nullptr);
    EXPECT_FALSE(state.hotkeyListenerConfig().has_value());
}

// ---------------------------------------------------------------- X11 mapping

struct KeyMapCase {
    std::int64_t keyCode;
    const char *keysym;
    // Zero where the binding has no modifier flag. That includes Caps Lock, although its trigger
    // elsewhere carries a flag.
    std::uint64_t modifier;
};

TEST(X11KeyMapTest, StoredKeyCodesMapToTheirKeysyms)
{
    const KeyMapCase table[] = {
        {54, "Super_R", kCommand}, {55, "Super_L", kCommand}, {61, "Alt_R", 0x80000}, {58, "Alt_L", 0x80000},
        {62, "Control_R", kControl}, {59, "Control_L", kControl}, {60, "Shift_R", 0x20000}, {56, "Shift_L", 0x20000},
        {57, "Caps_Lock", 0}, {53, "Escape", 0}, {122, "F1", 0}, {120, "F2", 0}, {99, "F3", 0}, {118, "F4", 0},
        {96, "F5", 0}, {97, "F6", 0}, {98, "F7", 0}, {100, "F8", 0}, {101, "F9", 0}, {109, "F10", 0},
        {103, "F11", 0}, {111, "F12", 0}, {105, "F13", 0}, {107, "F14", 0}, {113, "F15", 0}, {106, "F16", 0},
        {64, "F17", 0}, {79, "F18", 0}, {80, "F19", 0}, {90, "F20", 0},
    };
    for (const auto &c : table) {
        const auto binding = x11BindingForKeyCode(c.keyCode);
        ASSERT_TRUE(binding) << c.keyCode;
        // Turning a keysym into its name needs no display. An unknown keysym gives a null pointer,
        // which this comparison reports as a failure without crashing.
        EXPECT_STREQ(XKeysymToString(binding->keysym), c.keysym) << c.keyCode;
        EXPECT_EQ(binding->modifier, c.modifier) << c.keyCode;
        // Looks the key up in the other direction, so two codes sharing one keysym would show up
        // here.
        const auto back = x11BindingForKeysym(binding->keysym);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->keyCode, c.keyCode);
    }
    // Together with the loop this ties the bindings to exactly these 30 rows, so a new binding
    // needs a row as well.
    EXPECT_EQ(x11KeyBindings().size(), std::size(table));
    EXPECT_FALSE(x11BindingForKeyCode(63)) << "Fn/Globe has no X11 key";
    EXPECT_FALSE(x11BindingForKeysym(XStringToKeysym("a")));
}

TEST(X11KeyMapTest, ButtonsMapToX11Buttons)
{
    // X11 uses buttons 4 to 7 for scrolling, so side buttons start at 8. Button 2 stays 2, and
    // from 3 on the number is shifted by five: 3 becomes 8 and 9 becomes 14.
    const std::pair<std::int64_t, unsigned> table[] = {{2, 2}, {3, 8}, {4, 9}, {5, 10}, {9, 14}};
    for (const auto &[number, x11] : table) {
        EXPECT_EQ(x11ButtonForButtonNumber(number), x11) << number;
        EXPECT_EQ(buttonNumberForX11Button(x11), number) << x11;
    }
    // The left and right buttons, 0 and 1, cannot serve as a hotkey, and -1 stands for no button
    // at all.
    for (std::int64_t primaryOrSecondary : {0, 1, -1})
        EXPECT_FALSE(x11ButtonForButtonNumber(primaryOrSecondary));
    // The mapping has an upper limit too and is not simply the number plus five.
    EXPECT_FALSE(x11ButtonForButtonNumber(1000));
    // The same exclusions seen from X11, where 1 is left, 3 is right and 4 to 7 are the wheel.
    for (unsigned leftRightOrWheel : {1u, 3u, 4u, 5u, 6u, 7u})
        EXPECT_FALSE(buttonNumberForX11Button(leftRightOrWheel)) << leftRightOrWheel;
}

// ---------------------------------------------------------------- X11 start failures

TEST_F(TapReportTest, X11TapWithoutADisplayFailsAndSaysWhy)
{
    // Naming a display that does not exist makes the connection fail even on a machine that has a
    // working one.
    X11ModifierHoldEventTap tap({"F5", f5}, *tapLog.logger, reports.onDown(), reports.onUp(),
                                std::string("unix:/nonexistent/quillo-test-display"));
    tap.start();
    EXPECT_FALSE(tap.isRunning());
    async::drainEvents();
    EXPECT_EQ(tapLog.lines(),
              (std::vector<std::string>{
                  "EventTap: failed to create. No X11 display: run Quillo in an X11 session and relaunch."}));
}

TEST_F(TapReportTest, X11TapInAWaylandSessionFailsAndSaysAnX11SessionIsNeeded)
{
    const char *old = std::getenv("XDG_SESSION_TYPE");
    // Copies the value, because the pointer from getenv may no longer be valid once setenv has
    // changed the variable.
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_SESSION_TYPE", "wayland", 1);
    X11ModifierHoldEventTap tap({"F5", f5}, *tapLog.logger, reports.onDown(), reports.onUp());
    tap.start();
    // The environment belongs to the whole process, so it is put back right after the start and
    // before the checks. A variable that was not set is removed again, not set to an empty string.
    if (saved)
        ::setenv("XDG_SESSION_TYPE", saved->c_str(), 1);
    else
        ::unsetenv("XDG_SESSION_TYPE");
    EXPECT_FALSE(tap.isRunning());
    async::drainEvents();
    EXPECT_EQ(tapLog.lines(), (std::vector<std::string>{
                                  "EventTap: failed to create. This is a Wayland session: global keys and text "
                                  "insertion need an X11 session. Log in to an X11 session and relaunch."}));
}

TEST_F(TapReportTest, X11TapRefusesFnGlobe)
{
    // No display or session is arranged here. The exact line expected below therefore needs the
    // key to be refused before a missing display or a Wayland session is reported.
    X11ModifierHoldEventTap tap({"Fn", fn}, *tapLog.logger, reports.onDown(), reports.onUp());
    tap.start();
    EXPECT_FALSE(tap.isRunning());
    async::drainEvents();
    EXPECT_EQ(tapLog.lines(),
              (std::vector<std::string>{"EventTap: failed to create. Fn/Globe has no X11 key: choose another hotkey."}));
}

} // namespace
