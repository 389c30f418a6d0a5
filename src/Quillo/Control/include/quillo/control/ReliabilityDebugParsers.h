#pragma once
// Readers of the reliability debug requests: numbers that may come as JSON
// numbers or decimal text, fault lists, capture policies, push-to-talk events
// and machine configurations. A value passed by pointer may be absent (null
// pointer). Pure; any thread.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <vector>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/app/PushToTalkHotkeyConfig.h"
#include "quillo/app/PushToTalkHotkeyEvent.h"
#include "quillo/app/SessionCapturePolicy.h"

namespace quillo::control {

// A member that may be missing, JSON null, or a number.
struct NullableUInt64Value {
    enum class Kind { missing, null, value };
    Kind kind = Kind::missing;
    std::uint64_t number = 0; // for `value` only

    static NullableUInt64Value missing() { return {}; }
    static NullableUInt64Value null() { return {Kind::null, 0}; }
    static NullableUInt64Value value(std::uint64_t number) { return {Kind::value, number}; }
    friend bool operator==(const NullableUInt64Value &, const NullableUInt64Value &) = default;
};

// A non-negative JSON number (its integer part when it has a fraction) or a
// text of decimal digits with an optional leading "+", within 64 bits;
// nothing for anything else.
std::optional<std::uint64_t> parseUInt64(const nlohmann::json *value);
// Absent: missing; null: null; else parseUInt64, a rejected value counting
// as missing.
NullableUInt64Value parseNullableUInt64(const nlohmann::json *value);
// An array of effect-kind names, in order with repeats kept; nothing for
// anything else (a non-string element or an unknown name included).
std::optional<std::vector<app::InteractionReliabilityStore::HotkeyEffectFaultKind>>
parseFaultEffects(const nlohmann::json *value);
// "pushToTalkWatchdogMs" (required) and "composeWatchdogMs" (unlimited when
// missing or null); nothing when `object` is not an object.
std::optional<app::SessionCapturePolicy> parseCapturePolicy(const nlohmann::json *object);
// The event named by "type" with its members; nothing for an unknown type or
// a missing required member.
std::optional<app::PushToTalkHotkeyEvent> parseHotkeyEvent(const nlohmann::json &object);
// The machine's timings; nothing when `object` is not an object or has no
// usable "holdThresholdMs".
std::optional<app::PushToTalkHotkeyConfig> parseHotkeyStoreConfig(const nlohmann::json *object);

} // namespace quillo::control
