/*
 * Turns loosely typed JSON into hotkey events, configurations and capture policies. The parsers
 * look a key up with find, which yields a null pointer for an absent one, and hand that pointer to
 * the value parsers, which accept null. Numbers pass through parseUInt64, so integers, floats and
 * decimal strings follow the same rules everywhere. Essential fields that cannot be read make the
 * whole result empty, while optional ones fall back to a default.
 */
#include "quillo/control/ReliabilityDebugParsers.h"

#include <cmath>
#include <limits>
#include <string>

namespace quillo::control {
namespace {

using nlohmann::json;
namespace ev = app::hotkey_event;

// This is 2^64, which a double holds exactly. The largest std::uint64_t does not fit a double
// exactly, so the range check compares against this bound with >= instead.
constexpr double kTwoTo64 = 18446744073709551616.0;

const json *find(const json &object, const char *key)
{
    // Anything but an object is treated as lacking the key. The returned pointer refers into the
    // caller's object and must not outlive it.
    if (!object.is_object())
        return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

std::optional<std::uint64_t> decimalText(const std::string &text)
{
    // One leading "+" is allowed, but "+" alone and empty text have no digits and give nothing.
    std::size_t i = !text.empty() && text[0] == '+' ? 1 : 0;
    if (i == text.size())
        return std::nullopt;
    std::uint64_t number = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9')
            return std::nullopt;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, because unsigned arithmetic would wrap silently. With number
        // 1844674407370955161, a digit 5 gives a limit of 1844674407370955161 and passes as the
        // largest value; a digit 6 lowers the limit to 1844674407370955160 and is refused.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return std::nullopt;
        number = number * 10 + digit;
    }
    return number;
}

std::optional<std::uint64_t> session(const json &object)
{
    // The shorter key is consulted when "sessionID" is absent and also when it is present but
    // unreadable.
    if (auto id = parseUInt64(find(object, "sessionID")))
        return id;
    return parseUInt64(find(object, "sid"));
}

bool boolOr(const json &object, const char *key, bool fallback)
{
    const auto *value = find(object, key);
    // There is no coercion: 1 or "true" yields the fallback just as an absent key does.
    return value && value->is_boolean() ? value->get<bool>() : fallback;
}

std::uint64_t nowMs(const json &object)
{
    return parseUInt64(find(object, "nowMs")).value_or(0);
}

} // namespace

std::optional<std::uint64_t> parseUInt64(const json *value)
{
    if (!value)
        return std::nullopt;
    // This test has to precede the signed one, since is_number_integer is also true for unsigned
    // values and reading those above the signed maximum as std::int64_t would not preserve them.
    if (value->is_number_unsigned())
        return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        return number >= 0 ? std::optional(static_cast<std::uint64_t>(number)) : std::nullopt;
    }
    if (value->is_number_float()) {
        const double whole = std::trunc(value->get<double>());
        // The negated comparison also turns away NaN, for which a plain "whole < 0" would be
        // false. The fraction is already gone here, so 12.9 becomes 12 and -0.5 becomes 0, while
        // -1.5 is refused. The upper bound is needed because converting an out-of-range double is
        // undefined.
        if (!(whole >= 0) || whole >= kTwoTo64)
            return std::nullopt;
        return static_cast<std::uint64_t>(whole);
    }
    if (value->is_string())
        return decimalText(value->get<std::string>());
    return std::nullopt;
}

NullableUInt64Value parseNullableUInt64(const json *value)
{
    if (!value)
        return NullableUInt64Value::missing();
    if (value->is_null())
        return NullableUInt64Value::null();
    const auto number = parseUInt64(value);
    // A value that is present but unreadable counts as missing, not as null, so callers that tell
    // the two apart give it their default.
    return number ? NullableUInt64Value::value(*number) : NullableUInt64Value::missing();
}

std::optional<std::vector<app::InteractionReliabilityStore::HotkeyEffectFaultKind>> parseFaultEffects(const json *value)
{
    if (!value || !value->is_array())
        return std::nullopt;
    std::vector<app::InteractionReliabilityStore::HotkeyEffectFaultKind> kinds;
    for (const auto &element : *value) {
        // The list is taken whole or not at all: one element that is not a string, or not a known
        // kind, discards those already collected. An empty array is valid and gives an empty list.
        if (!element.is_string())
            return std::nullopt;
        const auto kind = app::hotkeyEffectFaultKindFromRawValue(element.get<std::string>());
        if (!kind)
            return std::nullopt;
        kinds.push_back(*kind);
    }
    return kinds;
}

std::optional<app::SessionCapturePolicy> parseCapturePolicy(const json *object)
{
    if (!object || !object->is_object())
        return std::nullopt;
    const auto pushToTalk = parseUInt64(find(*object, "pushToTalkWatchdogMs"));
    if (!pushToTalk)
        return std::nullopt;
    const auto compose = parseNullableUInt64(find(*object, "composeWatchdogMs"));
    // Only a readable number bounds the compose watchdog; null, absent and malformed values all
    // leave it unlimited. The push-to-talk bound has no such fallback, and without it there is no
    // policy.
    return app::SessionCapturePolicy{app::CaptureWatchdogPolicy::bounded(*pushToTalk),
                                     compose.kind == NullableUInt64Value::Kind::value
                                         ? app::CaptureWatchdogPolicy::bounded(compose.number)
                                         : app::CaptureWatchdogPolicy::unlimited()};
}

std::optional<app::PushToTalkHotkeyEvent> parseHotkeyEvent(const json &object)
{
    const auto *typeValue = find(object, "type");
    if (!typeValue || !typeValue->is_string())
        return std::nullopt;
    const auto type = typeValue->get<std::string>();
    if (type == "hotkeyDown") {
        const auto *policy = find(object, "capturePolicy");
        // A missing or unusable policy does not reject the event; it is passed on as an empty
        // optional.
        return ev::HotkeyDown{boolOr(object, "isRepeat", false), nowMs(object), parseCapturePolicy(policy), {}};
    }
    if (type == "hotkeyUp")
        return ev::HotkeyUp{nowMs(object)};
    if (type == "composeTapToggle")
        return ev::ComposeTapToggle{nowMs(object)};
    if (type == "inferenceCompleted")
        return ev::InferenceCompleted{nowMs(object)};
    if (type == "holdThresholdElapsed" || type == "interactionFinished") {
        const auto id = session(object);
        if (!id)
            return std::nullopt;
        if (type == "holdThresholdElapsed")
            return ev::HoldThresholdElapsed{*id};
        return ev::InteractionFinished{*id};
    }
    if (type == "timeout") {
        const auto id = session(object);
        // Read directly instead of through nowMs, so a timeout without a readable time is refused
        // and not dated 0 like the other timed events.
        const auto now = parseUInt64(find(object, "nowMs"));
        if (!id || !now)
            return std::nullopt;
        return ev::Timeout{*id, *now};
    }
    if (type == "setHotkeyEnabled")
        return ev::SetHotkeyEnabled{boolOr(object, "enabled", false)};
    if (type == "setCanStartInteraction")
        return ev::SetCanStartInteraction{boolOr(object, "canStart", false)};
    if (type == "appWillResignActive")
        return ev::AppWillResignActive{};
    if (type == "cancelAll") {
        const auto *reason = find(object, "reason");
        return ev::CancelAll{reason && reason->is_string() ? reason->get<std::string>() : std::string("debug")};
    }
    return std::nullopt;
}

std::optional<app::PushToTalkHotkeyConfig> parseHotkeyStoreConfig(const json *object)
{
    if (!object || !object->is_object())
        return std::nullopt;
    const auto hold = parseUInt64(find(*object, "holdThresholdMs"));
    if (!hold)
        return std::nullopt;
    app::PushToTalkHotkeyConfig config;
    config.holdThresholdMs = *hold;
    config.watchdogMs = parseUInt64(find(*object, "watchdogMs")).value_or(app::PushToTalkHotkeyConfig::defaultWatchdogMs);
    const auto compose = parseNullableUInt64(find(*object, "composeWatchdogMs"));
    config.composeWatchdogMs =
        compose.kind == NullableUInt64Value::Kind::value ? std::optional(compose.number) : std::nullopt;
    const auto safety = parseNullableUInt64(find(*object, "composeSafetyWatchdogMs"));
    // Here absent and null differ: leaving the key out, or giving an unreadable value, selects the
    // default, while an explicit null leaves the setting without a value. For composeWatchdogMs
    // above, both end up empty.
    switch (safety.kind) {
    case NullableUInt64Value::Kind::missing:
        config.composeSafetyWatchdogMs = app::PushToTalkHotkeyConfig::defaultComposeSafetyWatchdogMs;
        break;
    case NullableUInt64Value::Kind::null:
        config.composeSafetyWatchdogMs = std::nullopt;
        break;
    case NullableUInt64Value::Kind::value:
        config.composeSafetyWatchdogMs = safety.number;
        break;
    }
    config.watchdogIdleExtensionMs = parseUInt64(find(*object, "watchdogIdleExtensionMs"))
                                         .value_or(app::PushToTalkHotkeyConfig::defaultWatchdogIdleExtensionMs);
    config.idleThresholdMs =
        parseUInt64(find(*object, "idleThresholdMs")).value_or(app::PushToTalkHotkeyConfig::defaultIdleThresholdMs);
    return config;
}

} // namespace quillo::control
