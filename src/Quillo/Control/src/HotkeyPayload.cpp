/*
 * Turns a hotkey setting into JSON and back. Reading accepts a form with a "kind" and an older one
 * with only a key code and modifier; writing includes the older "modifier" whenever the setting
 * has one.
 */
#include "quillo/control/HotkeyPayload.h"

#include <cstdint>
#include <string>

#include "quillo/control/JsonRequestBody.h"

namespace quillo::control {

using settings::HotkeyConfig;

nlohmann::json hotkeyConfigPayload(const HotkeyConfig &config)
{
    nlohmann::json payload = {
        {"kind", std::string(settings::rawValue(config.kind))},
        {"keyCode", config.keyCode},
        {"displayName", config.displayName},
    };
    if (config.flag)
        payload["flag"] = *config.flag;
    if (const auto modifier = config.legacyModifierRawValue())
        payload["modifier"] = *modifier;
    return payload;
}

std::optional<HotkeyConfig> parseHotkey(const nlohmann::json &object, const HotkeyConfig &current)
{
    // Out-of-range codes are clamped, so 70000 becomes 65535; a missing or fractional one leaves
    // the current code.
    const auto keyCode = static_cast<std::uint16_t>(
        clampedIntegerMember(object, "keyCode", 0, 65535).value_or(current.keyCode));
    const auto kindName = stringMember(object, "kind");
    // An unknown kind counts as a missing one and falls through to the older form.
    if (const auto kind = kindName ? settings::triggerKindFromRawValue(*kindName) : std::nullopt) {
        HotkeyConfig config{*kind, keyCode, unsignedMember(object, "flag"),
                            stringMember(object, "displayName").value_or(std::string())};
        return config.normalized();
    }
    const auto modifier = stringMember(object, "modifier");
    // A modifier alone is enough and keeps the current key code; with neither member there is no
    // hotkey to read.
    if (!object.contains("keyCode") && !modifier)
        return std::nullopt;
    return HotkeyConfig::fromLegacy(keyCode, modifier ? std::optional<std::string_view>(*modifier) : std::nullopt);
}

} // namespace quillo::control
