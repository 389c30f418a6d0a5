#include "XkbTypingKeymap.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <bit>
#include <memory>

namespace quillo::platform {
namespace {

struct FreeKeyboard {
    void operator()(XkbDescPtr xkb) const { XkbFreeKeyboard(xkb, 0, True); }
};

// The level a key type selects with the modifiers `mods` in effect.
int levelOf(const XkbKeyTypeRec &type, unsigned mods)
{
    const unsigned relevant = mods & type.mods.mask;
    for (int i = 0; i < type.map_count; ++i) {
        const XkbKTMapEntryRec &entry = type.map[i];
        if (entry.active && entry.mods.mask == relevant)
            return entry.level;
    }
    return 0;
}

// Keys that shift a level while held; locks and the shortcut modifiers
// (Control, Alt, Super) are never held to type a character.
bool isLevelShift(KeySym keysym)
{
    switch (keysym) {
    case XK_Shift_L:
    case XK_Shift_R:
    case XK_ISO_Level3_Shift:
    case XK_ISO_Level5_Shift:
    case XK_Mode_switch:
        return true;
    default:
        return false;
    }
}

} // namespace

std::optional<TypingKeymap> readTypingKeymap(Display *display, const std::set<KeyCodeValue> &ownCodes,
                                             std::map<KeyCodeValue, KeySymbol> &current)
{
    std::unique_ptr<XkbDescRec, FreeKeyboard> xkb(
        XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd));
    if (!xkb || !xkb->map)
        return std::nullopt;
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) != Success)
        return std::nullopt;
    const unsigned locked = state.locked_mods;
    const int group = state.group;

    TypingKeymap keymap;
    current.clear();
    // The key that sets each modifier bit, from the modifier map.
    for (int code = xkb->min_key_code; code <= xkb->max_key_code; ++code) {
        const unsigned mods = xkb->map->modmap[code];
        if (!mods || XkbKeyNumSyms(xkb.get(), code) == 0)
            continue;
        const KeySym first = XkbKeySymEntry(xkb.get(), code, 0, 0);
        if (!isLevelShift(first))
            continue;
        // A lock is never held to reach a level, even where a shift key also
        // carries it (Neo locks with both shift keys).
        for (unsigned bit = 1; bit <= 0x80; bit <<= 1)
            if ((mods & bit) && bit != LockMask && !keymap.modifierKeys.count(bit))
                keymap.modifierKeys[bit] = static_cast<KeyCodeValue>(code);
    }
    unsigned pressable = 0;
    for (const auto &[bit, code] : keymap.modifierKeys)
        pressable |= bit;

    for (int code = xkb->min_key_code; code <= xkb->max_key_code && code <= 255; ++code) {
        const auto keycode = static_cast<KeyCodeValue>(code);
        const int groups = XkbKeyNumGroups(xkb.get(), code);
        bool empty = true;
        for (int i = 0; i < XkbKeyNumSyms(xkb.get(), code); ++i)
            empty = empty && XkbKeySymsPtr(xkb.get(), code)[i] == NoSymbol;
        if (empty || groups == 0) {
            keymap.spareCodes.push_back(keycode);
            continue;
        }
        current[keycode] = static_cast<KeySymbol>(XkbKeySymEntry(xkb.get(), code, 0, 0));
        if (ownCodes.count(keycode)) {
            keymap.spareCodes.push_back(keycode);
            continue;
        }
        const int g = group < groups ? group : group % groups;
        const XkbKeyTypeRec &type = *XkbKeyKeyType(xkb.get(), code, g);
        const unsigned candidates = type.mods.mask & pressable & ~locked;
        for (int level = 0; level < type.num_levels; ++level) {
            const KeySym keysym = XkbKeySymEntry(xkb.get(), code, level, g);
            if (keysym == NoSymbol || !codePointOfKeysym(static_cast<KeySymbol>(keysym)))
                continue;
            // The fewest modifiers that reach this level with the locks as they are.
            std::optional<unsigned> best;
            for (unsigned held = candidates;; held = (held - 1) & candidates) {
                if (levelOf(type, held | locked) == level
                    && (!best || std::popcount(held) < std::popcount(*best)))
                    best = held;
                if (held == 0)
                    break;
            }
            if (!best)
                continue;
            const KeyStroke stroke{keycode, *best};
            auto [found, inserted] = keymap.strokes.emplace(static_cast<KeySymbol>(keysym), stroke);
            if (!inserted && std::popcount(stroke.modifiers) < std::popcount(found->second.modifiers))
                found->second = stroke;
        }
    }
    return keymap;
}

} // namespace quillo::platform
