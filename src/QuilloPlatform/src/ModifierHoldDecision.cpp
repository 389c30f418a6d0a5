/*
 * Turns one input event into pressed (true), released (false) or no decision (nullopt) for a
 * hotkey trigger. std::visit picks the rule for the trigger's kind, so a new kind of trigger needs
 * its own lambda here before the code compiles. Nothing is remembered between calls: a repeated
 * key down gives true again, and the caller has to compare the answer with the state it holds.
 */
#include "quillo/bridge/Overloaded.h"
#include "quillo/platform/ModifierHoldHotkey.h"

namespace quillo::platform {
namespace {

// Every bit of the trigger's mask must be set, not just one: a mask of 0x3 against flags of 0x1
// gives false.
bool flagTest(std::uint64_t triggerFlag, std::uint64_t eventFlags) { return (eventFlags & triggerFlag) == triggerFlag; }

// Key down and up decide directly, flags changed by the flag test.
std::optional<bool> keyWithFlag(std::int64_t keyCode, std::uint64_t flag, const TapEvent &event, bool keyEventsDecide)
{
    // The key code is checked first because the flags alone do not tell which key caused the
    // event.
    if (event.keyCode != keyCode)
        return std::nullopt;
    switch (event.type) {
    case TapEventType::keyDown: return keyEventsDecide ? std::optional(true) : std::nullopt;
    case TapEventType::keyUp: return keyEventsDecide ? std::optional(false) : std::nullopt;
    // The same event type reports both press and release, so the flag decides: still set means
    // down, gone means up.
    case TapEventType::flagsChanged: return flagTest(flag, event.flags);
    case TapEventType::otherMouseDown:
    case TapEventType::otherMouseUp: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace

std::optional<bool> decideHotkeyEvent(const ModifierHoldHotkey::Trigger &trigger, const TapEvent &event)
{
    using Hotkey = ModifierHoldHotkey;
    return std::visit(
        Overloaded{
            [&](const Hotkey::Modifier &m) { return keyWithFlag(m.keyCode, m.flag, event, false); },
            [&](const Hotkey::CapsLock &c) { return keyWithFlag(c.keyCode, c.flag, event, true); },
            [&](const Hotkey::FnGlobe &f) { return keyWithFlag(f.keyCode, f.flag, event, true); },
            [&](const Hotkey::FKey &f) -> std::optional<bool> {
                if (event.keyCode != f.keyCode)
                    return std::nullopt;
                if (event.type == TapEventType::keyDown)
                    return true;
                if (event.type == TapEventType::keyUp)
                    return false;
                return std::nullopt;
            },
            [&](const Hotkey::MouseButton &b) -> std::optional<bool> {
                // Only the button number is compared before the type, so both mouse event types
                // must carry a valid one.
                if (event.buttonNumber != b.buttonNumber)
                    return std::nullopt;
                if (event.type == TapEventType::otherMouseDown)
                    return true;
                if (event.type == TapEventType::otherMouseUp)
                    return false;
                return std::nullopt;
            },
        },
        trigger);
}

} // namespace quillo::platform
