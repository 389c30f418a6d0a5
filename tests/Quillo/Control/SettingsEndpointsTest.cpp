// The settings handlers over a real settings store: a PUT/GET round trip of
// the whole tree (hotkey cases included), bodies that change nothing, the
// refused port, the AI and general views, and rule-text validation.
#include <gtest/gtest.h>

#include "RouterHarness.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;

namespace {

// Baseline that a fresh harness must return from GET, compared whole. Each round-trip case patches
// a copy of it, so a new member or a changed default in the store has to be entered here too, or
// every case stops at its first assertion.
const json kDefaultTree = json::parse(R"({
  "hotkey": {"kind": "modifier", "keyCode": 54, "flag": 1048576, "displayName": "Right ⌘", "modifier": "command",
             "holdThresholdMs": 200},
  "audio": {"vadThreshold": -42.0, "muteSystemAudio": true},
  "inference": {"language": ""},
  "text": {"replacements": {"enabled": false, "dsl": "<default>"}, "hotwordCorrectionEnabled": false,
           "disableHotwordsInComposeMode": false, "itnEnabled": false},
  "ui": {"showHUD": true, "playSound": true, "streamingSubtitleHUDEnabled": true},
  "system": {"launchAtLogin": false, "controlServer": {"enabled": true, "port": 51888}, "modelDownloadBaseURL": ""},
  "diagnostics": {"debugTraceEnabled": false, "reportEmail": ""}
})");

// Reads the tree through the router, so the tests compare what a client would receive and not the
// store's own values. Only an exact match with the engine's default rule text is shortened; text
// set by a case, such as "a -> b", comes through untouched.
json settingsTree(RouterHarness &h)
{
    const auto reply = h.router.getSettings();
    EXPECT_EQ(reply.status, 200);
    json tree = bodyOf(reply);
    // The default rule text is long; its presence is all these tests compare.
    if (tree["text"]["replacements"]["dsl"] == domain::TextReplacementEngine::defaultPunctuationDSL())
        tree["text"]["replacements"]["dsl"] = "<default>";
    return tree;
}

// One PUT body and its effect on the default tree. Only differences are listed, so every member
// left out of both lists is asserted to keep its default. A nullptr in the table becomes JSON null
// and means the member must be gone, not present with a null value.
struct RoundTripCase {
    const char *name;
    const char *body;
    // JSON pointer -> the value GET shows afterwards; null: the member is absent.
    std::vector<std::pair<const char *, json>> changed;
    // Pointers whose value the case does not pin (names the key code fixes).
    std::vector<const char *> unpinned = {};
};

class SettingsRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Checks the whole tree and not just the members sent, which also catches side effects. With
// key_code_70000_clamps_to_65535, the expected tree gets kind "fKey", keyCode 65535 and
// displayName "Big", loses flag and modifier, and keeps holdThresholdMs 200.
TEST_P(SettingsRoundTrip, PutThenGetShowsExactlyTheChange)
{
    const auto &c = GetParam();
    RouterHarness h;
    ASSERT_EQ(settingsTree(h), kDefaultTree);

    // Success is expected even for bodies with unusable members: a wrong type, a fraction or an
    // unknown kind is passed over one member at a time, and the rest of the body still applies. A
    // numeric port out of range is the exception, tested separately below.
    EXPECT_EQ(h.router.updateSettings(std::string(c.body)), ControlResponse::ok());

    json actual = settingsTree(h);
    json expected = kDefaultTree;
    for (const auto &[pointer, value] : c.changed) {
        const json::json_pointer at(pointer);
        // A member is removed through its parent because erase takes a key: "/hotkey/flag" splits
        // into "/hotkey" and "flag". Assigning null instead would leave the member in the tree,
        // and the comparison would fail against a reply that omits it.
        if (value.is_null())
            expected[at.parent_pointer()].erase(at.back());
        else
            expected[at] = value;
    }
    // Must follow the loop above and precede the comparison: each of these pointers is first
    // checked on its own, then its actual value is copied into the expected tree so that the final
    // comparison cannot fail on it.
    for (const char *pointer : c.unpinned) {
        const json::json_pointer at(pointer);
        // Presence comes first, since operator[] on the non-const tree would create a missing
        // member as null.
        ASSERT_TRUE(actual.contains(at)) << pointer;
        // The type test has to come first, as get<std::string>() throws on a value that is not a
        // string.
        EXPECT_TRUE(actual[at].is_string() && !actual[at].get<std::string>().empty()) << pointer;
        expected[at] = actual[at];
    }
    EXPECT_EQ(actual, expected) << "diff: " << json::diff(expected, actual).dump();
}

// Flags: 524288 is 0x80000 and gives "option", while -1, 524288.5 and 1e30 are passed over,
// leaving 1048576 and "command" although the key code in the same body still moves to 58. Key
// codes: 70000 and 1e300 end at 65535, -5 at 0, and 3.5 keeps 54. For vadThreshold, 1e300 ends at
// -20 and -1e300 at -80, yet 0.5 becomes -40, so it is not simply clamped to the top. The fnGlobe
// case sends key code 12 and gets 63 back, because that kind sets its own code, flag and names.
INSTANTIATE_TEST_SUITE_P(
    Tree, SettingsRoundTrip,
    ::testing::Values(
        RoundTripCase{"empty_object_changes_nothing", "{}", {}},
        RoundTripCase{"wrongly_typed_members_are_skipped",
                      R"({"ui": {"showHUD": "no", "playSound": 0}, "audio": {"muteSystemAudio": null, "vadThreshold": "x"},
                          "system": {"controlServer": {"port": "8080", "enabled": 1}, "launchAtLogin": "true"},
                          "hotkey": {"holdThresholdMs": true}, "text": {"replacements": "a -> b"}, "inference": []})",
                      {}},
        RoundTripCase{"unknown_kind_leaves_the_key_and_sets_the_hold_threshold",
                      R"({"hotkey": {"kind": "banana", "holdThresholdMs": 350}})",
                      {{"/hotkey/holdThresholdMs", 350}}},
        RoundTripCase{"fractional_hold_threshold_is_skipped", R"({"hotkey": {"holdThresholdMs": 350.5}})", {}},
        RoundTripCase{"modifier_only_converts_the_old_form_on_the_current_key",
                      R"({"hotkey": {"modifier": "option"}})",
                      {{"/hotkey/flag", 0x80000}, {"/hotkey/modifier", "option"}},
                      {"/hotkey/displayName"}},
        RoundTripCase{"key_code_only_converts_with_no_modifier_name", R"({"hotkey": {"keyCode": 61}})",
                      {{"/hotkey/keyCode", 61}},
                      {"/hotkey/displayName"}},
        RoundTripCase{"key_code_70000_clamps_to_65535",
                      R"({"hotkey": {"kind": "fKey", "keyCode": 70000, "displayName": "Big"}})",
                      {{"/hotkey/kind", "fKey"}, {"/hotkey/keyCode", 65535}, {"/hotkey/displayName", "Big"},
                       {"/hotkey/flag", nullptr}, {"/hotkey/modifier", nullptr}}},
        RoundTripCase{"key_code_minus_5_clamps_to_0",
                      R"({"hotkey": {"kind": "fKey", "keyCode": -5, "displayName": "Zero"}})",
                      {{"/hotkey/kind", "fKey"}, {"/hotkey/keyCode", 0}, {"/hotkey/displayName", "Zero"},
                       {"/hotkey/flag", nullptr}, {"/hotkey/modifier", nullptr}}},
        RoundTripCase{"key_code_1e300_clamps_to_65535", R"({"hotkey": {"keyCode": 1e300, "modifier": "shift"}})",
                      {{"/hotkey/keyCode", 65535}, {"/hotkey/flag", 0x20000}, {"/hotkey/modifier", "shift"}},
                      {"/hotkey/displayName"}},
        RoundTripCase{"fractional_key_code_keeps_the_current_one",
                      R"({"hotkey": {"kind": "fKey", "keyCode": 3.5, "displayName": "Cur"}})",
                      {{"/hotkey/kind", "fKey"}, {"/hotkey/displayName", "Cur"}, {"/hotkey/flag", nullptr},
                       {"/hotkey/modifier", nullptr}}},
        RoundTripCase{"negative_flag_counts_as_absent",
                      R"({"hotkey": {"kind": "modifier", "keyCode": 58, "flag": -1, "displayName": "M"}})",
                      {{"/hotkey/keyCode", 58}, {"/hotkey/displayName", "M"}}},
        RoundTripCase{"fractional_flag_counts_as_absent",
                      R"({"hotkey": {"kind": "modifier", "keyCode": 58, "flag": 524288.5, "displayName": "M"}})",
                      {{"/hotkey/keyCode", 58}, {"/hotkey/displayName", "M"}}},
        RoundTripCase{"flag_beyond_64_bits_counts_as_absent",
                      R"({"hotkey": {"kind": "modifier", "keyCode": 58, "flag": 1e30, "displayName": "M"}})",
                      {{"/hotkey/keyCode", 58}, {"/hotkey/displayName", "M"}}},
        RoundTripCase{"integral_flag_is_taken",
                      R"({"hotkey": {"kind": "modifier", "keyCode": 58, "flag": 524288, "displayName": "Opt"}})",
                      {{"/hotkey/keyCode", 58}, {"/hotkey/flag", 524288}, {"/hotkey/modifier", "option"},
                       {"/hotkey/displayName", "Opt"}}},
        RoundTripCase{"fn_globe_fixes_its_key_code", R"({"hotkey": {"kind": "fnGlobe", "keyCode": 12}})",
                      {{"/hotkey/kind", "fnGlobe"}, {"/hotkey/keyCode", 63}, {"/hotkey/flag", 0x800000},
                       {"/hotkey/modifier", "fn"}, {"/hotkey/displayName", "Fn"}}},
        RoundTripCase{"every_other_group",
                      R"({"audio": {"vadThreshold": 0.5, "muteSystemAudio": false},
                          "inference": {"language": "zh"},
                          "text": {"replacements": {"enabled": true, "dsl": "a -> b"}, "hotwordCorrectionEnabled": true,
                                   "disableHotwordsInComposeMode": true, "itnEnabled": true},
                          "ui": {"showHUD": false, "playSound": false, "streamingSubtitleHUDEnabled": false},
                          "system": {"launchAtLogin": true, "controlServer": {"enabled": false, "port": 40000},
                                     "modelDownloadBaseURL": "https://models.example/"},
                          "diagnostics": {"debugTraceEnabled": true, "reportEmail": "me@example.com"},
                          "unknown": {"x": 1}})",
                      {{"/audio/vadThreshold", -40.0},
                       {"/audio/muteSystemAudio", false},
                       {"/inference/language", "zh"},
                       {"/text/replacements/enabled", true},
                       {"/text/replacements/dsl", "a -> b"},
                       {"/text/hotwordCorrectionEnabled", true},
                       {"/text/disableHotwordsInComposeMode", true},
                       {"/text/itnEnabled", true},
                       {"/ui/showHUD", false},
                       {"/ui/playSound", false},
                       {"/ui/streamingSubtitleHUDEnabled", false},
                       {"/system/launchAtLogin", true},
                       {"/system/controlServer/enabled", false},
                       {"/system/controlServer/port", 40000},
                       {"/system/modelDownloadBaseURL", "https://models.example/"},
                       {"/diagnostics/debugTraceEnabled", true},
                       {"/diagnostics/reportEmail", "me@example.com"}}},
        RoundTripCase{"huge_vad_threshold_saturates_to_the_top", R"({"audio": {"vadThreshold": 1e300}})",
                      {{"/audio/vadThreshold", -20.0}}},
        RoundTripCase{"huge_negative_vad_threshold_clamps_to_the_bottom", R"({"audio": {"vadThreshold": -1e300}})",
                      {{"/audio/vadThreshold", -80.0}}},
        RoundTripCase{"port_at_both_ends_of_the_range", R"({"system": {"controlServer": {"port": 65535}}})",
                      {{"/system/controlServer/port", 65535}}},
        RoundTripCase{"flat_rule_text_key_is_ignored_here", R"({"text.replacements.dsl": "x -> y"})", {}}),
    [](const auto &row) { return std::string(row.param.name); });

struct BadBodyCase {
    const char *name;
    std::optional<std::string> body;
};

class SettingsBadBody : public ::testing::TestWithParam<BadBodyCase> {};

// All four calls share one harness, so the two checks at the end cover them together: a change
// made by an earlier call would still be there.
TEST_P(SettingsBadBody, EveryWriterAnswers400AndWritesNothing)
{
    RouterHarness h;
    const auto before = settingsTree(h);
    h.writes.clear();
    const auto invalid = ControlResponse::error("Invalid JSON body", 400);
    const auto &body = GetParam().body;
    EXPECT_EQ(h.router.updateSettings(body), invalid);
    EXPECT_EQ(h.router.updateGeneralSettings(body), invalid);
    EXPECT_EQ(h.router.updateAISettings(body), invalid);
    EXPECT_EQ(h.router.validateSettings(body), invalid);
    // Pins the literal bytes of the error. The comparisons above take their expected value from
    // ControlResponse::error and would not by themselves fix its wording or spacing.
    EXPECT_EQ(invalid.body, R"({"error": "Invalid JSON body"})");
    // The tree does not contain the provider selections that updateAISettings sets, so comparing
    // trees alone would miss a stray write to them.
    EXPECT_TRUE(h.writes.empty());
    EXPECT_EQ(settingsTree(h), before);
}

// The array and the string are valid JSON but not objects. Byte 0xFF never occurs in UTF-8, and
// 0xC3 opens a two-byte sequence that is never finished; the latter follows a complete object, so
// a parser that stopped at the closing brace would accept it. Where a body names showHUD it asks
// for false, the opposite of the default, so even a partial update would change the tree.
INSTANTIATE_TEST_SUITE_P(
    Bodies, SettingsBadBody,
    ::testing::Values(BadBodyCase{"no_body", std::nullopt}, BadBodyCase{"empty_text", std::string()},
                      BadBodyCase{"not_json", std::string("showHUD=false")},
                      BadBodyCase{"truncated_json", std::string(R"({"ui": {"showHUD": false})")},
                      BadBodyCase{"top_level_array", std::string(R"([{"ui": {"showHUD": false}}])")},
                      BadBodyCase{"top_level_string", std::string(R"("ui")")},
                      BadBodyCase{"invalid_utf8_in_a_string", std::string("{\"ui\": {\"showHUD\": false}, \"x\": \"\xff\"}")},
                      BadBodyCase{"invalid_utf8_outside_strings", std::string("{\"ui\": {\"showHUD\": false}}\xc3")}),
    [](const auto &row) { return std::string(row.param.name); });

// The body also carries valid changes to other groups, to show that a refused port keeps them from
// being stored as well. A port of the wrong type, such as the string "8080", is merely passed
// over, while a number outside the range fails the whole request.
TEST(SettingsEndpoints, PortOutsideTheRangeRefusesTheWholeRequest)
{
    for (const char *port : {"0", "-1", "65536", "70000", "1e300"}) {
        RouterHarness h;
        const auto before = settingsTree(h);
        h.writes.clear();
        const std::string body = std::string(R"({"ui": {"showHUD": false}, "hotkey": {"holdThresholdMs": 999},
            "system": {"launchAtLogin": true, "controlServer": {"enabled": false, "port": )") +
                                 port + "}}}";
        const auto reply = h.router.updateSettings(body);
        EXPECT_EQ(reply.status, 400) << port;
        EXPECT_EQ(reply.body, R"({"error": "Port must be between 1 and 65535"})") << port;
        EXPECT_TRUE(h.writes.empty()) << port;
        EXPECT_EQ(settingsTree(h), before) << port;
    }
}

TEST(SettingsEndpoints, PortChangeIsStoredAndReachesObservers)
{
    RouterHarness h;
    int changes = 0;
    // Connected without a receiver object, the lambda runs directly inside the emit, so no event
    // loop is needed before the count is read.
    QObject::connect(&h.settings, &settings::SettingsStore::controlServerPortChanged, [&] { ++changes; });
    EXPECT_EQ(h.router.updateSettings(std::string(R"({"system": {"controlServer": {"port": 1}}})")), ControlResponse::ok());
    EXPECT_EQ(h.settings.controlServerPort(), 1);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(bodyOf(h.router.getHealth())["port"], 1);
}

TEST(SettingsEndpoints, WarningAppearsUnderTheHotkeyOnlyWhileTheFnConflictExists)
{
    RouterHarness h;
    // The warning needs two things together: the Fn/Globe trigger and this value at 1. The first
    // GET has only the value, the second has both, the last has only the trigger.
    h.fnUsage = 1;
    EXPECT_FALSE(settingsTree(h)["hotkey"].contains("warning")); // not an Fn/Globe trigger
    ASSERT_EQ(h.router.updateSettings(std::string(R"({"hotkey": {"kind": "fnGlobe"}})")), ControlResponse::ok());
    const auto warning = settingsTree(h)["hotkey"]["warning"];
    EXPECT_EQ(warning["message"], settings::SettingsStore::kFnGlobeConflictMessage);
    EXPECT_TRUE(warning["systemAction"].is_string());
    EXPECT_TRUE(warning["keyboardSettingsURL"].is_string());
    EXPECT_EQ(bodyOf(h.router.getGeneralSettings())["hotkey"]["warning"], warning);
    // No PUT comes between this and the next GET, so the warning has to be worked out for each
    // reply and cannot be kept with the hotkey.
    h.fnUsage = 0;
    EXPECT_FALSE(settingsTree(h)["hotkey"].contains("warning"));
}

// The flat view renames one member: muteWhileListening here is audio.muteSystemAudio in the tree.
// It also leaves the hold threshold out of the hotkey, for reading and for writing.
TEST(SettingsEndpoints, GeneralViewReadsAndWritesItsTenMembers)
{
    RouterHarness h;
    const auto view = bodyOf(h.router.getGeneralSettings());
    EXPECT_EQ(view.size(), 10u);
    EXPECT_FALSE(view["hotkey"].contains("holdThresholdMs"));
    EXPECT_EQ(view["muteWhileListening"], true);

    // Sends both mute names with opposite values, and a hold threshold of 999. A handler that read
    // the tree's name would store true, and one that passed the hotkey on whole would change the
    // threshold from 200.
    const auto reply = h.router.updateGeneralSettings(std::string(R"({
        "showHUD": false, "playSound": false, "muteWhileListening": false, "muteSystemAudio": true,
        "streamingSubtitleHUDEnabled": false, "debugTraceEnabled": true, "reportEmail": "a@b.c",
        "launchAtLogin": true, "hotwordCorrectionEnabled": true, "disableHotwordsInComposeMode": true,
        "hotkey": {"kind": "fKey", "keyCode": 96, "displayName": "F5", "holdThresholdMs": 999}})"));
    EXPECT_EQ(reply, ControlResponse::ok());
    EXPECT_FALSE(h.settings.muteSystemAudio()); // the tree's name is not read here
    EXPECT_EQ(h.settings.holdThresholdMs(), 200);
    EXPECT_EQ(bodyOf(h.router.getGeneralSettings()),
              json::parse(R"({"showHUD": false, "playSound": false, "muteWhileListening": false,
                  "streamingSubtitleHUDEnabled": false, "debugTraceEnabled": true, "reportEmail": "a@b.c",
                  "launchAtLogin": true, "hotwordCorrectionEnabled": true, "disableHotwordsInComposeMode": true,
                  "hotkey": {"kind": "fKey", "keyCode": 96, "displayName": "F5"}})"));
}

TEST(SettingsEndpoints, AISelectionsAreSetClearedOrLeftByMember)
{
    RouterHarness h;
    // Fixed and lower-case, so that the last check can see the view writing it in upper case.
    const Uuid a = *Uuid::parse("0b7e3a1c-1111-4222-8333-944455556666");
    const Uuid b = Uuid::random();
    // Seeded so that a member left alone can be told from one that was cleared; the transcription
    // selection is set by the first request instead.
    h.settings.setRewriteProviderId(b);
    h.settings.setChatProviderId(b);

    // A string is parsed (either case); absent leaves the member.
    ASSERT_EQ(h.router.updateAISettings(std::string(R"({"transcribeProviderId": "0b7e3a1c-1111-4222-8333-944455556666"})")),
              ControlResponse::ok());
    EXPECT_EQ(h.settings.transcribeProviderId(), a);
    EXPECT_EQ(h.settings.rewriteProviderId(), b);

    // An empty object leaves all three.
    ASSERT_EQ(h.router.updateAISettings(std::string("{}")), ControlResponse::ok());
    EXPECT_EQ(h.settings.chatProviderId(), b);

    // Null, a number and a string that is no UUID all clear.
    ASSERT_EQ(h.router.updateAISettings(
                  std::string(R"({"transcribeProviderId": 7, "rewriteProviderId": null, "chatProviderId": "nope"})")),
              ControlResponse::ok());
    EXPECT_EQ(bodyOf(h.router.getAISettings()),
              json::parse(R"({"transcribeProviderId": null, "rewriteProviderId": null, "chatProviderId": null})"));

    h.settings.setChatProviderId(a);
    EXPECT_EQ(bodyOf(h.router.getAISettings())["chatProviderId"], "0B7E3A1C-1111-4222-8333-944455556666");
}

struct ValidateCase {
    const char *name;
    const char *body;
    int status;
    const char *reply; // the whole reply as JSON
};

class SettingsValidation : public ::testing::TestWithParam<ValidateCase> {};

TEST_P(SettingsValidation, ChecksRuleTextAndStoresNothing)
{
    const auto &c = GetParam();
    RouterHarness h;
    h.writes.clear();
    const auto reply = h.router.validateSettings(std::string(c.body));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(bodyOf(reply), json::parse(c.reply));
    EXPECT_TRUE(h.writes.empty());
}

INSTANTIATE_TEST_SUITE_P(
    RuleText, SettingsValidation,
    ::testing::Values(
        ValidateCase{"nested_valid_text", R"({"text": {"replacements": {"dsl": "a -> b\n# note"}}})", 200,
                     R"({"valid": true})"},
        ValidateCase{"flat_key_is_honoured_first",
                     R"({"text.replacements.dsl": "a -> b", "text": {"replacements": {"dsl": "broken"}}})", 200,
                     R"({"valid": true})"},
        ValidateCase{"missing_text", R"({"text": {"replacements": {"enabled": true}}})", 400,
                     R"({"valid": false, "errors": [{"line": 0,
                         "message": "Missing text replacement DSL (expected 'text.replacements.dsl')."}]})"},
        ValidateCase{"wrongly_typed_text", R"({"text.replacements.dsl": 5})", 400,
                     R"({"valid": false, "errors": [{"line": 0,
                         "message": "Missing text replacement DSL (expected 'text.replacements.dsl')."}]})"}),
    [](const auto &row) { return std::string(row.param.name); });

// Builds the engine from the same text and uses its error list as the expected result, so the test
// pins how errors are passed on and leaves their wording to the engine.
TEST(SettingsEndpoints, RuleTextErrorsAreTheEnginesInOrder)
{
    RouterHarness h;
    const std::string dsl = "ok -> fine\nno arrow here\nre:( -> x";
    const domain::TextReplacementEngine engine(dsl);
    // With fewer than two errors the check on their order would prove nothing.
    ASSERT_GE(engine.errors().size(), 2u);
    const auto reply = h.router.validateSettings(json({{"text.replacements.dsl", dsl}}).dump());
    EXPECT_EQ(reply.status, 400);
    const auto body = bodyOf(reply);
    EXPECT_EQ(body["valid"], false);
    ASSERT_EQ(body["errors"].size(), engine.errors().size());
    for (std::size_t i = 0; i < engine.errors().size(); ++i) {
        EXPECT_EQ(body["errors"][i]["line"], engine.errors()[i].line);
        EXPECT_EQ(body["errors"][i]["message"], engine.errors()[i].message);
    }
    EXPECT_EQ(body["errors"][0]["line"], 2);
}

} // namespace
