/*
 * Checks how a hotkey setting is brought into a consistent form, shortened for display, converted
 * from and to the older key code and modifier pair, and stored as JSON. Normalisation ties key
 * code, flag and name to the trigger kind, and the legacy conversion yields configs that are
 * already in that form. Decoding and the compact name work on the fields as they stand, so a
 * caller that needs consistent fields has to normalise separately. Apart from the encoding checks,
 * the tests are mainly tables of input and expected result.
 */
#include "quillo/settings/HotkeyConfig.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::settings;
using Kind = HotkeyConfig::TriggerKind;
namespace F = EventFlags;

TEST(HotkeyConfig, NormalisationByKind)
{
    struct Case {
        const char *name;
        HotkeyConfig input;
        HotkeyConfig expected;
    };
    // For modifiers the flag picks the symbol and the key code picks the side: 58 with
    // maskAlternate is the left key, 61 the right one. A missing flag becomes Command, but a flag
    // that is present without a modifier bit stays and gives the plain name "Modifier". Caps lock
    // and fn overwrite code and flag, while function keys and mouse buttons lose the flag. Mouse
    // button 1 is raised to 3, and 5 is left alone. A stored name is never replaced, not even one
    // of two blanks.
    const Case cases[] = {
        {"modifier without flag gets Command", {Kind::modifier, 54, std::nullopt, ""}, {Kind::modifier, 54, F::maskCommand, "Right ⌘"}},
        {"left option by key code", {Kind::modifier, 58, F::maskAlternate, ""}, {Kind::modifier, 58, F::maskAlternate, "Left ⌥"}},
        {"other key code is the right one", {Kind::modifier, 61, F::maskAlternate, ""}, {Kind::modifier, 61, F::maskAlternate, "Right ⌥"}},
        {"control is tested before shift", {Kind::modifier, 62, F::maskControl | F::maskShift, ""}, {Kind::modifier, 62, F::maskControl | F::maskShift, "Right ⌃"}},
        {"left shift", {Kind::modifier, 56, F::maskShift, ""}, {Kind::modifier, 56, F::maskShift, "Left ⇧"}},
        {"no modifier bit", {Kind::modifier, 54, F::maskAlphaShift, ""}, {Kind::modifier, 54, F::maskAlphaShift, "Modifier"}},
        {"caps lock fixes code and flag", {Kind::capsLock, 0, std::nullopt, ""}, {Kind::capsLock, 57, F::maskAlphaShift, "Caps Lock"}},
        {"fn fixes code and flag", {Kind::fnGlobe, 12, F::maskCommand, ""}, {Kind::fnGlobe, 63, F::maskSecondaryFn, "Fn"}},
        {"function key drops flag", {Kind::fKey, 96, F::maskCommand, ""}, {Kind::fKey, 96, std::nullopt, "F5"}},
        {"unknown function key code is its own number", {Kind::fKey, 50, std::nullopt, ""}, {Kind::fKey, 50, std::nullopt, "F50"}},
        {"mouse button 1 becomes 3", {Kind::mouseButton, 1, F::maskShift, ""}, {Kind::mouseButton, 3, std::nullopt, "Mouse 3"}},
        {"mouse button 5 stays", {Kind::mouseButton, 5, std::nullopt, ""}, {Kind::mouseButton, 5, std::nullopt, "Mouse 5"}},
        {"a stored name survives even if it fits no kind", {Kind::capsLock, 57, std::nullopt, "Right ⌘"}, {Kind::capsLock, 57, F::maskAlphaShift, "Right ⌘"}},
        {"a blank name is kept as stored", {Kind::fKey, 122, std::nullopt, "  "}, {Kind::fKey, 122, std::nullopt, "  "}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto normalized = c.input.normalized();
        EXPECT_EQ(normalized, c.expected);
        // The first pass fills in the name, so the second one sees a stored name and has to leave
        // it and the corrected fields alone.
        EXPECT_EQ(normalized.normalized(), normalized) << "idempotent";
    }
}

TEST(HotkeyConfig, CompactNames)
{
    struct Case {
        HotkeyConfig config;
        const char *compact;
    };
    // Modifier, caps lock and fn ignore the stored name, hence the "x" entries. Function keys use
    // the trimmed name and go back to the key code when nothing is left: three blanks with code
    // 122 give "F1", while "Help" stays. Nothing is normalised first, so code 54 without a flag
    // gives "MOD" and not the Command form. Mouse button 0 is shown as 3, as normalisation would
    // have it.
    const Case cases[] = {
        {HotkeyConfig::defaultPushToTalk(), "R⌘"},
        {{Kind::modifier, 55, F::maskCommand, "x"}, "L⌘"},
        {{Kind::modifier, 59, F::maskControl, "x"}, "L⌃"},
        {{Kind::modifier, 54, std::nullopt, "x"}, "MOD"},
        {{Kind::modifier, 54, F::maskAlphaShift, "Modifier"}, "MOD"},
        {{Kind::fKey, 122, std::nullopt, "   "}, "F1"},
        {{Kind::fKey, 122, std::nullopt, " F1 \n"}, "F1"},
        {{Kind::fKey, 122, std::nullopt, "Help"}, "Help"},
        {{Kind::mouseButton, 0, std::nullopt, ""}, "M3"},
        {{Kind::mouseButton, 7, std::nullopt, ""}, "M7"},
        {{Kind::capsLock, 57, F::maskAlphaShift, "Caps Lock"}, "⇪"},
        {{Kind::fnGlobe, 63, F::maskSecondaryFn, "Globe"}, "Fn"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.config.compactDisplayName(), c.compact) << c.config.displayName;
}

TEST(HotkeyConfig, LegacyConversionBothWays)
{
    struct Case {
        std::uint16_t keyCode;
        std::optional<std::string_view> modifier;
        HotkeyConfig expected;
    };
    // The key code is kept except for "fn", which replaces 54 by 63. A missing or unknown modifier
    // means Command, and the side is then judged for Command: code 58 is a left key only as
    // Option, so "Option" with a capital gives "Right ⌘".
    const Case cases[] = {
        {55, std::nullopt, {Kind::modifier, 55, F::maskCommand, "Left ⌘"}},
        {54, "command", {Kind::modifier, 54, F::maskCommand, "Right ⌘"}},
        {58, "Option", {Kind::modifier, 58, F::maskCommand, "Right ⌘"}}, // case-sensitive: unknown counts as command
        {58, "option", {Kind::modifier, 58, F::maskAlternate, "Left ⌥"}},
        {59, "control", {Kind::modifier, 59, F::maskControl, "Left ⌃"}},
        {60, "shift", {Kind::modifier, 60, F::maskShift, "Right ⇧"}},
        {54, "fn", {Kind::fnGlobe, 63, F::maskSecondaryFn, "Fn"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(HotkeyConfig::fromLegacy(c.keyCode, c.modifier), c.expected) << c.modifier.value_or("(none)");

    EXPECT_EQ(HotkeyConfig::defaultPushToTalk().legacyModifierRawValue(), "command");
    // With two modifier bits set only one name can be returned, and Option is tested before Shift.
    EXPECT_EQ((HotkeyConfig{Kind::modifier, 1, F::maskShift | F::maskAlternate, "x"}.legacyModifierRawValue()), "option");
    // A missing flag is not read as Command here, unlike in normalized().
    EXPECT_EQ((HotkeyConfig{Kind::modifier, 1, std::nullopt, "x"}.legacyModifierRawValue()), std::nullopt);
    EXPECT_EQ((HotkeyConfig{Kind::modifier, 1, F::maskAlphaShift, "x"}.legacyModifierRawValue()), std::nullopt);
    // For fn the kind decides, so the result does not depend on a flag bit of a modifier.
    EXPECT_EQ(HotkeyConfig::fromLegacy(1, "fn").legacyModifierRawValue(), "fn");
    // Normalising gives caps lock a flag, which still must not be reported as a legacy modifier.
    for (const auto kind : {Kind::fKey, Kind::capsLock, Kind::mouseButton})
        EXPECT_EQ((HotkeyConfig{kind, 3, std::nullopt, "x"}.normalized().legacyModifierRawValue()), std::nullopt);
}

TEST(HotkeyConfigJson, EncodesTheStoredForm)
{
    // The text is compared as a whole, so the order of the keys is part of the stored form. The
    // flag is written as a number, here 1 << 20.
    EXPECT_EQ(encodeHotkeyConfig(HotkeyConfig::defaultPushToTalk()),
              R"({"kind":"modifier","keyCode":54,"flag":1048576,"displayName":"Right ⌘"})");
    // A config without a flag leaves the key out instead of writing null.
    EXPECT_EQ(encodeHotkeyConfig({Kind::fKey, 96, std::nullopt, "F5"}), R"({"kind":"fKey","keyCode":96,"displayName":"F5"})");
    // 65535 is the largest key code that fits in 16 bits. The table of failures below rejects
    // 65536.
    for (const auto &config : {HotkeyConfig::defaultPushToTalk(), HotkeyConfig{Kind::mouseButton, 65535, std::nullopt, ""}}) {
        const auto decoded = decodeHotkeyConfigBytes(encodeHotkeyConfig(config));
        ASSERT_TRUE(decoded);
        EXPECT_EQ(*decoded, config) << "decoding keeps the fields as they are";
    }
}

TEST(HotkeyConfigJson, DecodingFailures)
{
    struct Case {
        const char *json;
        std::optional<HotkeyJsonError> error;
    };
    // Only the flag may be absent or null; the other three keys are required. A key code that is a
    // number outside 0 to 65535 has an error of its own, but a negative flag is a type mismatch,
    // as is a number written as a string. The kind is matched with its case. A row without an
    // error must decode, even fn with key code 0, because decoding does not correct fields.
    const Case cases[] = {
        {R"({"kind":"fnGlobe","keyCode":63,"displayName":"Fn"})", std::nullopt},
        {R"({"kind":"fnGlobe","keyCode":63,"flag":null,"displayName":"Fn"})", std::nullopt},
        {R"({"kind":"fnGlobe","keyCode":0,"displayName":""})", std::nullopt},
        {"not json", HotkeyJsonError::notJSON},
        {"[]", HotkeyJsonError::notAnObject},
        {R"({"keyCode":54,"displayName":"x"})", HotkeyJsonError::missingKey},
        {R"({"kind":"modifier","displayName":"x"})", HotkeyJsonError::missingKey},
        {R"({"kind":"modifier","keyCode":54})", HotkeyJsonError::missingKey},
        {R"({"kind":"Modifier","keyCode":54,"displayName":"x"})", HotkeyJsonError::unknownKind},
        {R"({"kind":"modifier","keyCode":65536,"displayName":"x"})", HotkeyJsonError::keyCodeOutOfRange},
        {R"({"kind":"modifier","keyCode":-1,"displayName":"x"})", HotkeyJsonError::keyCodeOutOfRange},
        {R"({"kind":"modifier","keyCode":"54","displayName":"x"})", HotkeyJsonError::typeMismatch},
        {R"({"kind":"modifier","keyCode":54,"flag":-5,"displayName":"x"})", HotkeyJsonError::typeMismatch},
        {R"({"kind":"modifier","keyCode":54,"displayName":7})", HotkeyJsonError::typeMismatch},
    };
    for (const auto &c : cases) {
        const auto decoded = decodeHotkeyConfigBytes(c.json);
        if (c.error) {
            // The check has to stop here on success, since error() may be read only from a failed
            // result.
            ASSERT_FALSE(decoded) << c.json;
            EXPECT_EQ(decoded.error(), *c.error) << c.json;
        } else {
            EXPECT_TRUE(decoded) << c.json;
        }
    }
    const auto withoutFlag = decodeHotkeyConfigBytes(R"({"kind":"modifier","keyCode":54,"displayName":"x"})");
    ASSERT_TRUE(withoutFlag);
    EXPECT_EQ(withoutFlag->flag, std::nullopt) << "not normalised on decoding";
}
