#pragma once
// How a text is typed on an X keyboard: each character by the key and
// modifiers of the active keymap that produce it, and the characters the
// keymap lacks on spare key codes (codes the keymap leaves empty) that are
// mapped to them for the time of the typing. A spare code is never mapped
// anew while a character queued on it waits to be pressed: the batch is
// pressed and synced first. Spare codes are reused least recently used first,
// so a code gets a new character as late as possible. Pure values and
// functions; any thread.
#include <cstdint>
#include <map>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace quillo::platform {

using KeySymbol = std::uint32_t;
using KeyCodeValue = std::uint8_t;

// One key of the active keymap and the real modifiers (X modifier mask) that
// must be held for it to produce the wanted symbol.
struct KeyStroke {
    KeyCodeValue keycode = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const KeyStroke &, const KeyStroke &) = default;
};

// The active keymap as typing sees it: the symbols it produces in the active
// group with the locked modifiers it has now, the key that sets each real
// modifier bit (only Shift and the level shifts count; none for the others),
// and the spare codes.
struct TypingKeymap {
    std::map<KeySymbol, KeyStroke> strokes;
    std::map<std::uint32_t, KeyCodeValue> modifierKeys; // by single modifier bit
    std::vector<KeyCodeValue> spareCodes;
};

// What the spare codes hold now, and in which order they were last used.
struct SparePool {
    struct Slot {
        KeyCodeValue keycode = 0;
        std::optional<KeySymbol> symbol; // none: empty
        std::uint64_t lastUse = 0;
        friend bool operator==(const Slot &, const Slot &) = default;
    };
    std::vector<Slot> slots;
    std::uint64_t uses = 0;

    // The pool for `spareCodes`, keeping what the slots of codes still spare
    // hold when `current` says they still hold it.
    static SparePool reconcile(const SparePool &previous, const std::vector<KeyCodeValue> &spareCodes,
                               const std::map<KeyCodeValue, KeySymbol> &current);
};

namespace typing {
// Maps a spare code to a symbol (both levels), or empties it.
struct MapSpare {
    KeyCodeValue keycode = 0;
    std::optional<KeySymbol> symbol;
    friend bool operator==(const MapSpare &, const MapSpare &) = default;
};
// Holds the modifiers' keys, presses and releases the key, lets them go.
struct Press {
    KeyCodeValue keycode = 0;
    std::uint32_t modifiers = 0;
    friend bool operator==(const Press &, const Press &) = default;
};
// Waits until the server has handled everything sent so far.
struct Sync {
    friend bool operator==(const Sync &, const Sync &) = default;
};
using Step = std::variant<MapSpare, Press, Sync>;
} // namespace typing

struct TypingPlan {
    std::vector<typing::Step> steps;
    SparePool pool;    // after the steps
    bool complete = true; // false: a symbol had neither a key nor a spare code
};

// The keysym that types a Unicode code point: Latin-1 by itself, line breaks
// as Return, tab as Tab, the rest in the Unicode keysym range.
KeySymbol keysymForCodePoint(char32_t codePoint);
// The code point a keysym of a keymap stands for, when it is a character.
std::optional<char32_t> codePointOfKeysym(KeySymbol keysym);

// The steps that type `symbols` in order; ends with a sync. Stops before the
// first symbol it cannot type (complete false).
TypingPlan planTyping(const TypingKeymap &keymap, SparePool pool, const std::vector<KeySymbol> &symbols);
// The steps that empty every slot that holds a symbol.
TypingPlan planClearing(SparePool pool);

} // namespace quillo::platform
