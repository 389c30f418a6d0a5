/*
 * Turns a stored hotkey configuration into the platform's hotkey, choosing the trigger variant by
 * the configured kind.
 */
#include "quillo/interaction/ListenerHotkey.h"

#include <algorithm>

namespace quillo::interaction {

platform::ModifierHoldHotkey listenerHotkey(const settings::HotkeyConfig &config)
{
    using Kind = settings::HotkeyConfig::TriggerKind;
    using Hotkey = platform::ModifierHoldHotkey;
    namespace flags = settings::EventFlags;
    // Starts with an empty modifier trigger, which stays if the kind matches no case below.
    Hotkey hotkey{config.displayName, Hotkey::Modifier{}};
    switch (config.kind) {
    case Kind::modifier:
        hotkey.trigger = Hotkey::Modifier{config.keyCode, config.flag.value_or(flags::maskCommand)};
        break;
    case Kind::fKey: hotkey.trigger = Hotkey::FKey{config.keyCode}; break;
    case Kind::capsLock: hotkey.trigger = Hotkey::CapsLock{settings::KeyCodes::capsLock, flags::maskAlphaShift}; break;
    case Kind::fnGlobe: hotkey.trigger = Hotkey::FnGlobe{settings::KeyCodes::fnGlobe, flags::maskSecondaryFn}; break;
    case Kind::mouseButton:
        // Raised to at least 3, then lowered by one: 5 becomes 4, while 0 to 3 all give 2.
        hotkey.trigger = Hotkey::MouseButton{std::max<std::int64_t>(config.keyCode, 3) - 1};
        break;
    }
    return hotkey;
}

} // namespace quillo::interaction
