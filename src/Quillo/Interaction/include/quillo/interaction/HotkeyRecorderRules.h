#pragma once
// What the hotkey recorder makes of one input while it listens: accept it as
// the new hotkey, refuse it with the key's label, cancel (Esc), or ignore it.
// Only inputs the global listener can watch are accepted: right Command, right
// Control, Fn/Globe, Caps Lock, F1 to F20 and mouse buttons other than the
// primary and secondary. Key codes and flags are the stored settings' units.
// Pure; any thread.
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/settings/HotkeyConfig.h"

namespace quillo::interaction {

struct RecorderVerdict {
    enum class Kind { ignore, accept, refuse, cancel };
    Kind kind = Kind::ignore;
    settings::HotkeyConfig accepted; // for accept
    std::string label;               // for refuse: the refused key's label

    static RecorderVerdict ignore() { return {}; }
    static RecorderVerdict cancel() { return {Kind::cancel, {}, {}}; }
    static RecorderVerdict accept(settings::HotkeyConfig config) { return {Kind::accept, std::move(config), {}}; }
    static RecorderVerdict refuse(std::string label) { return {Kind::refuse, {}, std::move(label)}; }
};

// A change of the modifier flags: `flags` as they are after the change.
RecorderVerdict judgeFlagsChanged(std::int64_t keyCode, std::uint64_t flags);
// A key going down. `keyCode` is the stored key code when the key has one;
// a refusal is labelled with `characters` upper-cased, or "Key " and
// `rawKeyCode` when the key types nothing.
RecorderVerdict judgeKeyDown(std::optional<std::int64_t> keyCode, const QString &characters, std::int64_t rawKeyCode);
// A mouse button going down; zero-based (0 primary, 1 secondary, 2 middle).
RecorderVerdict judgeMouseButton(std::int64_t buttonNumber);

// The refusal banner's text for a refused key's label.
std::string refusalMessage(std::string_view label);

} // namespace quillo::interaction
