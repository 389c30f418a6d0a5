/*
 * Turns hotkey settings into labels, JSON and the older key code plus modifier name form, and back
 * again. A single modifier table supplies the full, compact and legacy names, so the three stay in
 * step. JSON text goes through decodeHotkeyConfigBytes into decodeHotkeyConfig, which checks
 * presence, type and range but leaves the values as stored. Making the fields of a config agree
 * with its trigger kind is the separate job of normalized(). Nothing here keeps state between
 * calls.
 */
#include "quillo/settings/HotkeyConfig.h"

#include <algorithm>
#include <utility>

#include "quillo/bridge/Unicode.h"

namespace quillo::settings {
namespace {

using Kind = HotkeyConfig::TriggerKind;

bool has(std::uint64_t mask, std::uint64_t bit) { return (mask & bit) != 0; }

// Checked in this order, so a mask with several bits is named after the first.
struct ModifierNames {
    std::uint64_t bit;
    // Only the left key is listed: a key code other than this one is named as the right key.
    std::uint16_t leftKeyCode;
    const char *left;
    const char *right;
    const char *compactLeft;
    const char *compactRight;
    // The spelling shared with the older settings form: legacyModifierRawValue() returns it and
    // fromLegacy() compares against the same words.
    const char *legacy;
};
constexpr std::array kModifierNames = {
    ModifierNames{EventFlags::maskCommand, KeyCodes::leftCommand, "Left ⌘", "Right ⌘", "L⌘", "R⌘", "command"},
    ModifierNames{EventFlags::maskAlternate, KeyCodes::leftOption, "Left ⌥", "Right ⌥", "L⌥", "R⌥", "option"},
    ModifierNames{EventFlags::maskControl, KeyCodes::leftControl, "Left ⌃", "Right ⌃", "L⌃", "R⌃", "control"},
    ModifierNames{EventFlags::maskShift, KeyCodes::leftShift, "Left ⇧", "Right ⇧", "L⇧", "R⇧", "shift"},
};

// Gives null when none of the four bits is set, as for a mask of 0, so callers need a fallback
// name.
const ModifierNames *firstModifier(std::uint64_t mask)
{
    for (const auto &names : kModifierNames) {
        if (has(mask, names.bit))
            return &names;
    }
    return nullptr;
}

// The codes do not rise with the key numbers (96 is F5, 97 is F6, but 109 is F10), so the number
// has to be looked up rather than calculated.
constexpr std::array<std::pair<std::uint16_t, int>, 20> kFunctionKeys = {{
    {122, 1}, {120, 2}, {99, 3}, {118, 4}, {96, 5}, {97, 6}, {98, 7}, {100, 8}, {101, 9}, {109, 10},
    {103, 11}, {111, 12}, {105, 13}, {107, 14}, {113, 15}, {106, 16}, {64, 17}, {79, 18}, {80, 19}, {90, 20},
}};

std::string functionKeyName(std::uint16_t keyCode) { return "F" + std::to_string(functionKeyNumber(keyCode)); }

} // namespace

// Already in normalized form: the name is the one displayNameForModifier() gives for this flag and
// key code.
HotkeyConfig HotkeyConfig::defaultPushToTalk()
{
    return {Kind::modifier, KeyCodes::rightCommand, EventFlags::maskCommand, "Right ⌘"};
}

// These words are what toJson() stores under "kind". Changing one makes settings saved with the
// old word fail to decode with unknownKind.
std::string_view rawValue(HotkeyConfig::TriggerKind kind)
{
    switch (kind) {
    case Kind::modifier: return "modifier";
    case Kind::fKey: return "fKey";
    case Kind::capsLock: return "capsLock";
    case Kind::fnGlobe: return "fnGlobe";
    case Kind::mouseButton: return "mouseButton";
    }
    return "modifier";
}

// Searches rawValue() itself, so the two directions cannot drift apart. The match is exact,
// including case, and a new kind must also be in kAllTriggerKinds to be found.
std::optional<HotkeyConfig::TriggerKind> triggerKindFromRawValue(std::string_view raw)
{
    for (const auto kind : kAllTriggerKinds) {
        if (rawValue(kind) == raw)
            return kind;
    }
    return std::nullopt;
}

int functionKeyNumber(std::uint16_t keyCode)
{
    for (const auto &[code, number] : kFunctionKeys) {
        if (code == keyCode)
            return number;
    }
    // A code outside the table stands for itself, so key code 50 is shown as "F50".
    return keyCode;
}

// A missing flag counts as an empty mask and gives the plain "Modifier".
std::string displayNameForModifier(std::optional<std::uint64_t> flag, std::uint16_t keyCode)
{
    const auto *names = firstModifier(flag.value_or(0));
    if (!names)
        return "Modifier";
    return keyCode == names->leftKeyCode ? names->left : names->right;
}

// Works on a copy and forces key code and flag into the shape the kind needs. The name is built
// last in each case, because it depends on the corrected values.
HotkeyConfig HotkeyConfig::normalized() const
{
    HotkeyConfig result = *this;
    // Fills in a name only when there is none, so a name that was stored or chosen earlier
    // survives.
    auto keepName = [&](std::string fallback) {
        if (result.displayName.empty())
            result.displayName = std::move(fallback);
    };
    switch (kind) {
    case Kind::modifier:
        // Only a missing flag becomes Command. A flag that is present but holds none of the known
        // bits is kept.
        result.flag = flag.value_or(EventFlags::maskCommand);
        keepName(displayNameForModifier(result.flag, result.keyCode));
        break;
    case Kind::fKey:
        result.flag.reset();
        keepName(functionKeyName(result.keyCode));
        break;
    case Kind::capsLock:
        // This kind has one fixed key, so whatever code and flag came in are overwritten; fnGlobe
        // below does the same.
        result.keyCode = KeyCodes::capsLock;
        result.flag = EventFlags::maskAlphaShift;
        keepName("Caps Lock");
        break;
    case Kind::fnGlobe:
        result.keyCode = KeyCodes::fnGlobe;
        result.flag = EventFlags::maskSecondaryFn;
        keepName("Fn");
        break;
    case Kind::mouseButton:
        // Button numbers 0 to 2 are raised to 3 before the name is made: button 1 becomes 3 and is
        // called "Mouse 3".
        if (result.keyCode <= 2)
            result.keyCode = 3;
        result.flag.reset();
        keepName("Mouse " + std::to_string(result.keyCode));
        break;
    }
    return result;
}

// For "fn" the given key code is ignored. A missing or unknown modifier name means Command, just
// as "command" does, and the key code then decides between left and right.
HotkeyConfig HotkeyConfig::fromLegacy(std::uint16_t keyCode, std::optional<std::string_view> modifierRawValue)
{
    const std::string_view name = modifierRawValue.value_or("");
    if (name == "fn")
        return {Kind::fnGlobe, KeyCodes::fnGlobe, EventFlags::maskSecondaryFn, "Fn"};
    std::uint64_t mask = EventFlags::maskCommand;
    if (name == "option")
        mask = EventFlags::maskAlternate;
    else if (name == "control")
        mask = EventFlags::maskControl;
    else if (name == "shift")
        mask = EventFlags::maskShift;
    return HotkeyConfig{Kind::modifier, keyCode, mask, displayNameForModifier(mask, keyCode)}.normalized();
}

// The side is not part of the result: left and right Option both give "option", and the key code
// must be kept beside it to tell them apart. Kinds the older form has no word for give nothing.
std::optional<std::string> HotkeyConfig::legacyModifierRawValue() const
{
    switch (kind) {
    case Kind::fKey:
    case Kind::capsLock:
    case Kind::mouseButton:
        return std::nullopt;
    case Kind::fnGlobe:
        return "fn";
    case Kind::modifier:
        if (!flag)
            return std::nullopt;
        if (const auto *names = firstModifier(*flag))
            return names->legacy;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string HotkeyConfig::compactDisplayName() const
{
    switch (kind) {
    case Kind::modifier: {
        const auto *names = flag ? firstModifier(*flag) : nullptr;
        if (!names)
            return "MOD";
        return keyCode == names->leftKeyCode ? names->compactLeft : names->compactRight;
    }
    case Kind::fKey: {
        // A name that is more than white space wins over the key number, so a custom label also
        // appears in the compact form.
        auto name = unicode::trimmed(displayName);
        return name.empty() ? functionKeyName(keyCode) : name;
    }
    case Kind::capsLock: return "⇪";
    case Kind::fnGlobe: return "Fn";
    // Applies the same lower limit of 3 as normalized(), so a config that was not normalized still
    // gets a matching label: 2 reads "M3".
    case Kind::mouseButton: return "M" + std::to_string(std::max<int>(keyCode, 3));
    }
    return "MOD";
}

std::string_view describe(HotkeyJsonError error)
{
    switch (error) {
    case HotkeyJsonError::notJSON: return "The hotkey setting is not valid JSON.";
    case HotkeyJsonError::notAnObject: return "The hotkey setting is not a JSON object.";
    case HotkeyJsonError::missingKey: return "The hotkey setting lacks a required key.";
    case HotkeyJsonError::typeMismatch: return "A hotkey setting value has the wrong type.";
    case HotkeyJsonError::unknownKind: return "The hotkey setting names an unknown trigger kind.";
    case HotkeyJsonError::keyCodeOutOfRange: return "The hotkey key code is outside 0 to 65535.";
    }
    return "The hotkey setting cannot be read.";
}

// An ordered object keeps the keys in the order written here. A missing flag is left out
// altogether, which decodeHotkeyConfig() reads back as no flag.
nlohmann::ordered_json toJson(const HotkeyConfig &config)
{
    nlohmann::ordered_json json;
    json["kind"] = std::string(rawValue(config.kind));
    json["keyCode"] = config.keyCode;
    if (config.flag)
        json["flag"] = *config.flag;
    json["displayName"] = config.displayName;
    return json;
}

std::string encodeHotkeyConfig(const HotkeyConfig &config)
{
    // With the replace handler, invalid UTF-8 in the display name becomes a replacement character;
    // the default handler would throw.
    return toJson(config).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<HotkeyConfig, HotkeyJsonError> decodeHotkeyConfig(const nlohmann::json &json)
{
    if (!json.is_object())
        return fail(HotkeyJsonError::notAnObject);
    // Presence is checked first because the [] operator on a const JSON object requires the key to
    // exist.
    for (const char *key : {"kind", "keyCode", "displayName"}) {
        if (!json.contains(key))
            return fail(HotkeyJsonError::missingKey);
    }
    const auto &kind = json["kind"];
    const auto &keyCode = json["keyCode"];
    const auto &name = json["displayName"];
    // A number with a fraction or exponent, such as 54.0, is not an integer to the parser and ends
    // here as a type mismatch.
    if (!kind.is_string() || !keyCode.is_number_integer() || !name.is_string())
        return fail(HotkeyJsonError::typeMismatch);
    const auto parsedKind = triggerKindFromRawValue(kind.get_ref<const std::string &>());
    if (!parsedKind)
        return fail(HotkeyJsonError::unknownKind);
    // The parser keeps non-negative integers as unsigned and negative ones as signed, so each is
    // compared in its own type. 65535 passes; 65536 and -1 fail. This must come before the cast
    // below, which would turn 65536 into 0.
    if (keyCode.is_number_unsigned() ? keyCode.get<std::uint64_t>() > 0xFFFF
                                     : (keyCode.get<std::int64_t>() < 0 || keyCode.get<std::int64_t>() > 0xFFFF))
        return fail(HotkeyJsonError::keyCodeOutOfRange);
    HotkeyConfig config{*parsedKind, static_cast<std::uint16_t>(keyCode.get<std::int64_t>()), std::nullopt,
                        name.get<std::string>()};
    // An explicit null means the same as an absent flag. Anything else has to be a non-negative
    // integer.
    if (json.contains("flag") && !json["flag"].is_null()) {
        const auto &flag = json["flag"];
        if (!flag.is_number_unsigned())
            return fail(HotkeyJsonError::typeMismatch);
        config.flag = flag.get<std::uint64_t>();
    }
    return config;
}

Result<HotkeyConfig, HotkeyJsonError> decodeHotkeyConfigBytes(std::string_view bytes)
{
    // The last argument turns exceptions off: bad text, including empty input, yields a discarded
    // value instead.
    auto json = nlohmann::json::parse(bytes, nullptr, false);
    if (json.is_discarded())
        return fail(HotkeyJsonError::notJSON);
    return decodeHotkeyConfig(json);
}

} // namespace quillo::settings
