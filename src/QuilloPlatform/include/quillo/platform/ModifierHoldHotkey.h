#pragma once
// The push-to-talk trigger the global listener watches, and the pure decision
// that turns one input event into "pressed", "released" or nothing. Key codes,
// flags and button numbers are in the stored settings' units (virtual key
// codes, the modifier masks, zero-based mouse buttons); the event source maps
// the keyboard at hand onto them. Plain values; any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace quillo::platform {

struct ModifierHoldHotkey {
    // A modifier key (Command, Option, Control, Shift, left or right), told
    // apart by its key code; `flag` is the mask both keys of its pair share.
    struct Modifier {
        std::int64_t keyCode = 0;
        std::uint64_t flag = 0;
        friend bool operator==(const Modifier &, const Modifier &) = default;
    };
    // An ordinary key, normally a function key.
    struct FKey {
        std::int64_t keyCode = 0;
        friend bool operator==(const FKey &, const FKey &) = default;
    };
    struct CapsLock {
        std::int64_t keyCode = 0;
        std::uint64_t flag = 0;
        friend bool operator==(const CapsLock &, const CapsLock &) = default;
    };
    struct FnGlobe {
        std::int64_t keyCode = 0;
        std::uint64_t flag = 0;
        friend bool operator==(const FnGlobe &, const FnGlobe &) = default;
    };
    // An extra mouse button; zero-based (2 is the middle button).
    struct MouseButton {
        std::int64_t buttonNumber = 0;
        friend bool operator==(const MouseButton &, const MouseButton &) = default;
    };
    using Trigger = std::variant<Modifier, FKey, CapsLock, FnGlobe, MouseButton>;

    // The key's display name; only log lines use it.
    std::string name;
    Trigger trigger;

    friend bool operator==(const ModifierHoldHotkey &, const ModifierHoldHotkey &) = default;
};

// The input events a listener examines, numbered as the stored format numbers
// event types.
enum class TapEventType : int {
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,
    otherMouseDown = 25,
    otherMouseUp = 26,
};

struct TapEvent {
    TapEventType type = TapEventType::keyDown;
    // The event's key code; -1 for a key without one in the stored format.
    std::int64_t keyCode = -1;
    // The event's zero-based mouse button; -1 for key events.
    std::int64_t buttonNumber = -1;
    // The modifier flags in effect after the event.
    std::uint64_t flags = 0;
};

// True for pressed, false for released, nothing when the event says nothing
// about the trigger (another key or button, or an event type the trigger
// ignores). A flag test is pressed when every bit of the trigger's flag is set.
std::optional<bool> decideHotkeyEvent(const ModifierHoldHotkey::Trigger &trigger, const TapEvent &event);

} // namespace quillo::platform
