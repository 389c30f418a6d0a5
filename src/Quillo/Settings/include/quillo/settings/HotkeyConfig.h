#pragma once
// Which physical input starts push-to-talk: a modifier key held alone, a
// function key, Caps Lock, the Fn/Globe key or an extra mouse button. Pure
// data: key codes are the virtual key codes of the stored settings format and
// the flag is that format's modifier mask; the event tap maps them to the
// keyboard at hand. Any thread.
#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/Result.h"

namespace quillo::settings {

// Modifier masks of the stored format.
namespace EventFlags {
inline constexpr std::uint64_t maskCommand = 0x100000;
inline constexpr std::uint64_t maskAlternate = 0x80000; // Option
inline constexpr std::uint64_t maskControl = 0x40000;
inline constexpr std::uint64_t maskShift = 0x20000;
inline constexpr std::uint64_t maskAlphaShift = 0x10000;  // Caps Lock
inline constexpr std::uint64_t maskSecondaryFn = 0x800000; // Fn/Globe
} // namespace EventFlags

// Key codes with a fixed meaning.
namespace KeyCodes {
inline constexpr std::uint16_t rightCommand = 54;
inline constexpr std::uint16_t leftCommand = 55;
inline constexpr std::uint16_t leftShift = 56;
inline constexpr std::uint16_t capsLock = 57;
inline constexpr std::uint16_t leftOption = 58;
inline constexpr std::uint16_t leftControl = 59;
inline constexpr std::uint16_t fnGlobe = 63;
} // namespace KeyCodes

struct HotkeyConfig {
    enum class TriggerKind { modifier, fKey, capsLock, fnGlobe, mouseButton };

    TriggerKind kind = TriggerKind::modifier;
    // Keyboard kinds: the virtual key code. mouseButton: the 1-based button
    // number (3 is the first that is neither left nor right).
    std::uint16_t keyCode = 0;
    // Present for modifier, capsLock and fnGlobe; absent for fKey and
    // mouseButton once normalised.
    std::optional<std::uint64_t> flag;
    std::string displayName;

    // Right Command.
    static HotkeyConfig defaultPushToTalk();

    // The value with kind-specific fields fixed and an empty name filled in;
    // a non-empty name is kept exactly. Idempotent.
    HotkeyConfig normalized() const;
    // From the key code and modifier name of older releases ("command",
    // "option", "control", "shift", "fn", matched exactly; anything else counts
    // as "command"). Normalised.
    static HotkeyConfig fromLegacy(std::uint16_t keyCode, std::optional<std::string_view> modifierRawValue);
    // The older modifier name that describes this value, or nothing.
    std::optional<std::string> legacyModifierRawValue() const;
    // A short name for narrow labels ("R⌘", "F5", "M3").
    std::string compactDisplayName() const;

    friend bool operator==(const HotkeyConfig &, const HotkeyConfig &) = default;
};

inline constexpr std::array kAllTriggerKinds = {HotkeyConfig::TriggerKind::modifier, HotkeyConfig::TriggerKind::fKey,
                                                HotkeyConfig::TriggerKind::capsLock, HotkeyConfig::TriggerKind::fnGlobe,
                                                HotkeyConfig::TriggerKind::mouseButton};

// "modifier", "fKey", "capsLock", "fnGlobe", "mouseButton".
std::string_view rawValue(HotkeyConfig::TriggerKind kind);
std::optional<HotkeyConfig::TriggerKind> triggerKindFromRawValue(std::string_view raw);

// The function-key number of a key code (F1 to F20), else the code itself.
int functionKeyNumber(std::uint16_t keyCode);
// The full name of a modifier trigger: by the first of Command, Option,
// Control, Shift in the mask, left or right by the key code; else "Modifier".
std::string displayNameForModifier(std::optional<std::uint64_t> flag, std::uint16_t keyCode);

enum class HotkeyJsonError {
    notJSON,           // the bytes are not a JSON document
    notAnObject,       // the document is not a JSON object
    missingKey,        // "kind", "keyCode" or "displayName" is absent
    typeMismatch,      // a key holds another JSON type
    unknownKind,       // "kind" is not one of the five trigger kinds
    keyCodeOutOfRange, // "keyCode" is outside 0 to 65535
};
std::string_view describe(HotkeyJsonError error);

// The JSON object: "kind", "keyCode", "flag" (only when present), "displayName".
nlohmann::ordered_json toJson(const HotkeyConfig &config);
// The object written compactly, as stored.
std::string encodeHotkeyConfig(const HotkeyConfig &config);
// Reads the fields as they are, without normalising.
Result<HotkeyConfig, HotkeyJsonError> decodeHotkeyConfig(const nlohmann::json &json);
Result<HotkeyConfig, HotkeyJsonError> decodeHotkeyConfigBytes(std::string_view bytes);

} // namespace quillo::settings
