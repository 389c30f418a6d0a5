/*
 * Checks the rules that turn a raw key, modifier or mouse event into a recorder verdict, and the
 * mapping from a stored hotkey to the trigger a listener waits for. Two tables drive the larger
 * groups: a row goes through its parameterised test, which calls one function and compares the
 * result with the row. Plain tests cover key-downs, mouse buttons and the refusal text. The
 * functions are called directly with values and no state is shared, so the cases can run in any
 * order.
 */
#include "quillo/interaction/HotkeyRecorderRules.h"

#include <gtest/gtest.h>

#include "quillo/interaction/ListenerHotkey.h"

using namespace quillo;
using namespace quillo::interaction;
using Kind = settings::HotkeyConfig::TriggerKind;
using Verdict = RecorderVerdict::Kind;
using Hotkey = platform::ModifierHoldHotkey;

namespace {

// Each mask is a single bit, so they combine with |: kFn | kCommand is 0x900000 and means that
// both flags are set.
constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kShift = 0x20000;
constexpr std::uint64_t kAlphaShift = 0x10000;
constexpr std::uint64_t kFn = 0x800000;

struct FlagsCase {
    const char *name;
    std::int64_t keyCode;
    std::uint64_t flags;
    // The verdict decides which of the next two fields is compared; ignore rows leave both empty.
    Verdict verdict;
    settings::HotkeyConfig accepted; // for accept
    const char *label;               // for refuse
};

// Test names and failures show the row name, not the bytes of the row.
void PrintTo(const FlagsCase &c, std::ostream *os) { *os << c.name; }

class RecorderFlagsTest : public ::testing::TestWithParam<FlagsCase> {};

TEST_P(RecorderFlagsTest, Judges)
{
    const auto &c = GetParam();
    const auto verdict = judgeFlagsChanged(c.keyCode, c.flags);
    // Has to be fatal: accepted and label are compared according to the expected kind, so a wrong
    // kind would only add misleading failures.
    ASSERT_EQ(verdict.kind, c.verdict);
    if (c.verdict == Verdict::accept) {
        EXPECT_EQ(verdict.accepted, c.accepted);
        // An accepted key must already be in normal form, so that normalizing it again does not
        // change the recorded value.
        EXPECT_EQ(verdict.accepted, verdict.accepted.normalized());
    }
    if (c.verdict == Verdict::refuse) {
        EXPECT_EQ(verdict.label, c.label);
    }
}

// Order of judgement shows in the rows with two flags. Code 63 with Fn and Command is accepted as
// Fn, but code 62 with Command and Control is refused as "Left ⌘", although 62 with Control alone
// is the accepted Right Control. A key whose own flag is absent, such as 54 with flags 0, is a
// release and is ignored.
INSTANTIATE_TEST_SUITE_P(
    Table, RecorderFlagsTest,
    ::testing::Values(
        FlagsCase{"fn_is_accepted", 63, kFn, Verdict::accept, {Kind::fnGlobe, 63, kFn, "Fn"}, ""},
        FlagsCase{"fn_wins_over_a_held_command", 63, kFn | kCommand, Verdict::accept, {Kind::fnGlobe, 63, kFn, "Fn"}, ""},
        FlagsCase{"fn_release_is_ignored", 63, 0, Verdict::ignore, {}, ""},
        FlagsCase{"right_command_is_accepted", 54, kCommand, Verdict::accept,
                  {Kind::modifier, 54, kCommand, "Right ⌘"}, ""},
        FlagsCase{"left_command_is_refused", 55, kCommand, Verdict::refuse, {}, "Left ⌘"},
        FlagsCase{"right_control_is_accepted", 62, kControl, Verdict::accept,
                  {Kind::modifier, 62, kControl, "Right ⌃"}, ""},
        FlagsCase{"left_control_is_refused", 59, kControl, Verdict::refuse, {}, "Left ⌃"},
        FlagsCase{"caps_lock_on_is_accepted", 57, kAlphaShift, Verdict::accept,
                  {Kind::capsLock, 57, kAlphaShift, "Caps Lock"}, ""},
        FlagsCase{"caps_lock_off_is_ignored", 57, 0, Verdict::ignore, {}, ""},
        FlagsCase{"left_option_is_refused", 58, kOption, Verdict::refuse, {}, "Left ⌥"},
        FlagsCase{"right_option_is_refused", 61, kOption, Verdict::refuse, {}, "Right ⌥"},
        FlagsCase{"left_shift_is_refused", 56, kShift, Verdict::refuse, {}, "Left ⇧"},
        FlagsCase{"right_shift_is_refused", 60, kShift, Verdict::refuse, {}, "Right ⇧"},
        FlagsCase{"a_release_is_ignored", 54, 0, Verdict::ignore, {}, ""},
        FlagsCase{"command_is_judged_before_control", 62, kCommand | kControl, Verdict::refuse, {}, "Left ⌘"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(RecorderKeyDownTest, EscCancelsAndFunctionKeysAreAccepted)
{
    // Esc cancels by its stored code 53; the last argument is the X keycode, 9 for this key.
    EXPECT_EQ(judgeKeyDown(53, {}, 9).kind, Verdict::cancel);
    const std::pair<std::int64_t, const char *> functionKeys[] = {{122, "F1"}, {96, "F5"}, {111, "F12"}, {90, "F20"}};
    for (const auto &[code, name] : functionKeys) {
        const auto verdict = judgeKeyDown(code, {}, 0);
        ASSERT_EQ(verdict.kind, Verdict::accept) << name;
        // The table holds 64-bit codes, and a braced initialiser rejects implicit narrowing, hence
        // the cast.
        EXPECT_EQ(verdict.accepted, (settings::HotkeyConfig{Kind::fKey, static_cast<std::uint16_t>(code), {}, name}));
    }
}

TEST(RecorderKeyDownTest, OtherKeysAreRefusedByTheirCharactersOrCode)
{
    EXPECT_EQ(judgeKeyDown(std::nullopt, QStringLiteral("a"), 38).label, "A");
    // Upper-casing can lengthen the text: "ß" becomes the two letters "SS", so a label is not
    // always one character.
    EXPECT_EQ(judgeKeyDown(std::nullopt, QStringLiteral("ß"), 20).label, "SS");
    // Without characters the label falls back to the X keycode in the last argument.
    EXPECT_EQ(judgeKeyDown(std::nullopt, {}, 113).label, "Key 113");
    // An X keycode that equals a stored F-key code is not that F-key.
    EXPECT_EQ(judgeKeyDown(std::nullopt, {}, 96).kind, Verdict::refuse);
}

TEST(RecorderMouseTest, ExtraButtonsAreAcceptedOneBased)
{
    EXPECT_EQ(judgeMouseButton(0).kind, Verdict::ignore);
    EXPECT_EQ(judgeMouseButton(1).kind, Verdict::ignore);
    // Buttons arrive counted from zero and are stored counted from one, so 2 becomes 3 in both the
    // code and the name.
    EXPECT_EQ(judgeMouseButton(2).accepted, (settings::HotkeyConfig{Kind::mouseButton, 3, {}, "Mouse 3"}));
    EXPECT_EQ(judgeMouseButton(4).accepted, (settings::HotkeyConfig{Kind::mouseButton, 5, {}, "Mouse 5"}));
}

TEST(RecorderMessageTest, RefusalText)
{
    EXPECT_EQ(refusalMessage("Left ⌘"), "\"Left ⌘\" cannot be used — try a modifier, F-key, or mouse button");
}

// ---------------------------------------------------------------- listener hotkey

struct ListenerCase {
    const char *name;
    settings::HotkeyConfig config;
    Hotkey::Trigger trigger;
};

// Test names and failures show the row name, not the bytes of the row.
void PrintTo(const ListenerCase &c, std::ostream *os) { *os << c.name; }

class ListenerHotkeyTest : public ::testing::TestWithParam<ListenerCase> {};

TEST_P(ListenerHotkeyTest, Maps)
{
    const auto &c = GetParam();
    const auto hotkey = listenerHotkey(c.config);
    EXPECT_EQ(hotkey.name, c.config.displayName);
    EXPECT_EQ(hotkey.trigger, c.trigger);
}

// The Caps Lock and Fn rows store codes 0 and 1 on purpose: the trigger must still carry 57 and
// 63, so the stored code has no say there. Mouse numbers go back to counting from zero, 4 to 3,
// and a stored 1 is first raised to 3 and so gives 2, which keeps the two ordinary click buttons
// from becoming triggers.
INSTANTIATE_TEST_SUITE_P(
    Table, ListenerHotkeyTest,
    ::testing::Values(
        ListenerCase{"modifier_keeps_code_and_flag", {Kind::modifier, 62, kControl, "Right ⌃"},
                     Hotkey::Modifier{62, kControl}},
        ListenerCase{"modifier_without_flag_is_command", {Kind::modifier, 54, {}, "Right ⌘"},
                     Hotkey::Modifier{54, kCommand}},
        ListenerCase{"fkey_keeps_code", {Kind::fKey, 96, {}, "F5"}, Hotkey::FKey{96}},
        ListenerCase{"caps_lock_is_fixed", {Kind::capsLock, 0, {}, "Caps Lock"}, Hotkey::CapsLock{57, kAlphaShift}},
        ListenerCase{"fn_is_fixed", {Kind::fnGlobe, 1, {}, "Fn"}, Hotkey::FnGlobe{63, kFn}},
        ListenerCase{"mouse_is_zero_based", {Kind::mouseButton, 4, {}, "Mouse 4"}, Hotkey::MouseButton{3}},
        ListenerCase{"mouse_below_three_counts_as_three", {Kind::mouseButton, 1, {}, "Mouse 1"},
                     Hotkey::MouseButton{2}}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
