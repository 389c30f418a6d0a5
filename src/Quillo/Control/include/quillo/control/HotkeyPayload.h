#pragma once
// The hotkey as the control API shows and accepts it: the configuration's
// fields plus the older modifier name, and the reading of a hotkey object in
// its current form (with "kind") or the older one ("keyCode" and "modifier").
// Pure; any thread.
#include <nlohmann/json.hpp>

#include <optional>

#include "quillo/settings/HotkeyConfig.h"

namespace quillo::control {

// "kind", "keyCode", "displayName"; "flag" when the configuration has one;
// "modifier" when it has an older modifier name.
nlohmann::json hotkeyConfigPayload(const settings::HotkeyConfig &config);

// The configuration an object describes, read against the current one (whose
// key code stands in for a missing or non-integral "keyCode"); nothing when the
// object describes no hotkey. Key codes are clamped to 0...65535; a "flag" that
// is negative or fractional counts as absent.
std::optional<settings::HotkeyConfig> parseHotkey(const nlohmann::json &object, const settings::HotkeyConfig &current);

} // namespace quillo::control
