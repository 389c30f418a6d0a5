/*
 * Translates key codes and mouse button numbers to their X11 counterparts and back. Keys go
 * through one constant table that is searched in either direction, while buttons are computed by
 * shifting the number. Whatever has no counterpart gives nullopt, so callers have to handle that
 * case.
 */
#include "quillo/platform/X11KeyMap.h"

#include <X11/keysym.h>

#include <algorithm>
#include <array>

namespace quillo::platform {
namespace {

// Each flag is a separate bit, so flags of several held modifiers can be combined and tested on
// their own.
constexpr std::uint64_t kCommand = 0x100000;
constexpr std::uint64_t kOption = 0x80000;
constexpr std::uint64_t kControl = 0x40000;
constexpr std::uint64_t kShift = 0x20000;

// Each key code and each keysym occurs once, which keeps both lookups unambiguous; a duplicate row
// would be hidden behind the first. The left and right keys of a modifier have rows of their own
// but share one flag. Keys with flag 0, Caps Lock among them, have no modifier flag here.
constexpr std::array kBindings = {
    X11KeyBinding{54, XK_Super_R, kCommand},   X11KeyBinding{55, XK_Super_L, kCommand},
    X11KeyBinding{61, XK_Alt_R, kOption},      X11KeyBinding{58, XK_Alt_L, kOption},
    X11KeyBinding{62, XK_Control_R, kControl}, X11KeyBinding{59, XK_Control_L, kControl},
    X11KeyBinding{60, XK_Shift_R, kShift},     X11KeyBinding{56, XK_Shift_L, kShift},
    X11KeyBinding{57, XK_Caps_Lock, 0},        X11KeyBinding{53, XK_Escape, 0},
    X11KeyBinding{122, XK_F1, 0},              X11KeyBinding{120, XK_F2, 0},
    X11KeyBinding{99, XK_F3, 0},               X11KeyBinding{118, XK_F4, 0},
    X11KeyBinding{96, XK_F5, 0},               X11KeyBinding{97, XK_F6, 0},
    X11KeyBinding{98, XK_F7, 0},               X11KeyBinding{100, XK_F8, 0},
    X11KeyBinding{101, XK_F9, 0},              X11KeyBinding{109, XK_F10, 0},
    X11KeyBinding{103, XK_F11, 0},             X11KeyBinding{111, XK_F12, 0},
    X11KeyBinding{105, XK_F13, 0},             X11KeyBinding{107, XK_F14, 0},
    X11KeyBinding{113, XK_F15, 0},             X11KeyBinding{106, XK_F16, 0},
    X11KeyBinding{64, XK_F17, 0},              X11KeyBinding{79, XK_F18, 0},
    X11KeyBinding{80, XK_F19, 0},              X11KeyBinding{90, XK_F20, 0},
};

// X11 numbers the buttons 1 (primary), 2 (middle), 3 (secondary), 4 to 7
// (wheel), 8 (back), 9 (forward), then 10 onwards.
constexpr unsigned kFirstX11ExtraButton = 8;
// Together with kFirstX11ExtraButton this sets the shift between the two numberings: button 3 is
// X11 button 8, and 4 is 9.
constexpr std::int64_t kFirstExtraButtonNumber = 3;

} // namespace

std::span<const X11KeyBinding> x11KeyBindings() { return kBindings; }

// Returns a copy of the row, so the caller also gets the keysym and the modifier flag.
std::optional<X11KeyBinding> x11BindingForKeyCode(std::int64_t keyCode)
{
    const auto *found = std::find_if(kBindings.begin(), kBindings.end(),
                                     [&](const X11KeyBinding &binding) { return binding.keyCode == keyCode; });
    return found == kBindings.end() ? std::nullopt : std::optional(*found);
}

std::optional<X11KeyBinding> x11BindingForKeysym(std::uint32_t keysym)
{
    const auto *found = std::find_if(kBindings.begin(), kBindings.end(),
                                     [&](const X11KeyBinding &binding) { return binding.keysym == keysym; });
    return found == kBindings.end() ? std::nullopt : std::optional(*found);
}

// Numbers 0 and 1 are refused, and the upper bound follows from the shift of 5: 250 becomes 255,
// the largest value a byte holds.
std::optional<unsigned> x11ButtonForButtonNumber(std::int64_t buttonNumber)
{
    // X11 button numbers are single bytes.
    if (buttonNumber < 2 || buttonNumber > 250)
        return std::nullopt;
    // The middle button has the same number on both sides and lies below the shifted range, so it
    // is handled first.
    if (buttonNumber == 2)
        return 2u;
    return static_cast<unsigned>(buttonNumber - kFirstExtraButtonNumber) + kFirstX11ExtraButton;
}

// The inverse of the function above: 2 stays 2 and 9 becomes 4. The primary, secondary and wheel
// buttons give nullopt.
std::optional<std::int64_t> buttonNumberForX11Button(unsigned button)
{
    if (button == 2)
        return 2;
    // Has to come before the subtraction, which is unsigned and would wrap to a huge number for a
    // button below 8.
    if (button < kFirstX11ExtraButton)
        return std::nullopt;
    return static_cast<std::int64_t>(button - kFirstX11ExtraButton) + kFirstExtraButtonNumber;
}

} // namespace quillo::platform
