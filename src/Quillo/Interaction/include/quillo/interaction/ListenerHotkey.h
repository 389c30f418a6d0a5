#pragma once
// The hotkey the global listener is started for, made from the user's hotkey
// setting: the display name, and the trigger of the setting's kind with its
// key code, flag or (zero-based) mouse button. Pure; any thread.
#include "quillo/platform/ModifierHoldHotkey.h"
#include "quillo/settings/HotkeyConfig.h"

namespace quillo::interaction {

// Modifier: the configured key code and flag (Command when none); F-key: the
// key code; Caps Lock 57 with the alpha-shift mask; Fn/Globe 63 with the
// secondary-Fn mask; mouse: the configured button number, at least 3, less one.
platform::ModifierHoldHotkey listenerHotkey(const settings::HotkeyConfig &config);

} // namespace quillo::interaction
