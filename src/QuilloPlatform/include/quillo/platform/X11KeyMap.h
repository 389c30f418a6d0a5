#pragma once
// How the stored key codes and mouse-button numbers meet X11: the keysym of
// each key code the hotkey can name (Command is Super, Option is Alt; left and
// right kept apart), the modifier mask a modifier key carries, and the X11
// button of each zero-based mouse button (middle, back, forward are 2, 8, 9;
// 4 to 7 are the scroll wheel). Pure tables; any thread.
#include <cstdint>
#include <optional>
#include <span>

namespace quillo::platform {

struct X11KeyBinding {
    std::int64_t keyCode;  // stored key code
    std::uint32_t keysym;  // X11 keysym
    std::uint64_t modifier; // the stored modifier mask the key sets while held, or 0
};

// Every key of the table: the eight modifier keys, Caps Lock, Escape and F1 to F20.
std::span<const X11KeyBinding> x11KeyBindings();
std::optional<X11KeyBinding> x11BindingForKeyCode(std::int64_t keyCode);
std::optional<X11KeyBinding> x11BindingForKeysym(std::uint32_t keysym);

// Nothing for the primary and secondary buttons (0 and 1), which a hotkey never uses.
std::optional<unsigned> x11ButtonForButtonNumber(std::int64_t buttonNumber);
// Nothing for the primary and secondary buttons and the wheel.
std::optional<std::int64_t> buttonNumberForX11Button(unsigned button);

} // namespace quillo::platform
