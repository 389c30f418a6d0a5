// The engine section's rules as tables: the arguments of each tap, the two
// cards' fields, the provider rows and the blocked notice.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillo/mainui/dashboard/pages/CloudProviderRows.h"
#include "quillo/mainui/dashboard/pages/TranscribeEngineCards.h"
#include "quillo/mainui/dashboard/pages/TranscribeEngineTaps.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using domain::transcribe::EngineType;
using Tone = app::CloudStatusTone;

constexpr EngineType mlx = EngineType::mlx;
constexpr EngineType dash = EngineType::dashscope;
constexpr EngineType volc = EngineType::volcengine;

// Label and tone come first, then the flag that marks the engine as blocked, then the notice text.
// A status that isn't blocked, such as this one or kPreparing, carries no notice.
const CloudEngineStatus kReady{"Ready", Tone::success, false, std::nullopt};
const CloudEngineStatus kPreparing{"Preparing", Tone::neutral, false, std::nullopt};
const CloudEngineStatus kUnavailable{"Unavailable", Tone::warning, true,
                                     "Check network status and try again in a moment."};
const CloudEngineStatus kExpired{"Session expired", Tone::danger, true, "Session expired. Re-authenticating…"};

CloudEngineStatusLookup lookup(std::map<EngineType, CloudEngineStatus> statuses)
{
    // The map is captured by value, so the returned function stays usable after the argument is
    // gone. An engine missing from the map gives an empty result, which lets the tables describe a
    // stored engine whose status isn't known.
    return [statuses](EngineType engine) -> std::optional<CloudEngineStatus> {
        const auto found = statuses.find(engine);
        return found == statuses.end() ? std::nullopt : std::optional(found->second);
    };
}

TEST(TranscribeEngineTapsTest, EachTapAsksForItsEngineAndAnchor)
{
    struct Case {
        const char *tap;
        // The tap functions are called while the table is being built, so each row already holds
        // its result and the loop only compares.
        std::optional<TranscribeEngineSelection> got;
        std::optional<TranscribeEngineSelection> expected;
    };
    // A selection holds the engine to choose, the card that anchors it, and a flag that is true
    // for cards and false for provider rows. Tapping the Ondrix row thus gives volc with dash as
    // anchor. The on-device engine is no cloud provider, so a row tap for it gives no selection at
    // all.
    const std::vector<Case> cases = {
        {"cloud card, preferred Lirant", cloudEngineCardTap(dash), TranscribeEngineSelection{dash, dash, true}},
        // The anchor stays the cloud card's key whichever cloud engine is offered.
        {"cloud card, preferred Ondrix", cloudEngineCardTap(volc), TranscribeEngineSelection{volc, dash, true}},
        {"on-device card", onDeviceEngineCardTap(), TranscribeEngineSelection{mlx, mlx, true}},
        // Rows keep the card open.
        {"Lirant row", cloudProviderRowTap(dash), TranscribeEngineSelection{dash, dash, false}},
        {"Ondrix row", cloudProviderRowTap(volc), TranscribeEngineSelection{volc, dash, false}},
        {"on-device row", cloudProviderRowTap(mlx), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.got, c.expected) << c.tap;
}

TEST(TranscribeEngineCardsTest, CloudCardFollowsTheSelectionExpansionAndStatuses)
{
    struct Case {
        const char *name;
        // Filled by position: the selected engine, the expanded card if there is one, the stored
        // cloud engines, the preferred cloud engine, whether the on-device engine can run here,
        // and whether a switch is under way.
        TranscribeEngineSectionInput input;
        std::map<EngineType, CloudEngineStatus> statuses;
        bool selected, expanded, unavailable;
        std::string label;
        Tone tone;
    };
    // Label and tone follow a single engine, the selected one if it is a cloud engine and
    // otherwise the preferred one, while unavailability depends on all stored engines together. In
    // the last row dash is expired and volc is ready, so the card reads "Session expired" and is
    // still available. With no engine stored, or none with a known status, nothing is usable and
    // the card is unavailable with an empty label.
    const std::vector<Case> cases = {
        {"Lirant selected and ready", {dash, dash, {dash, volc}, dash, true, false},
         {{dash, kReady}, {volc, kUnavailable}}, true, true, false, "Ready", Tone::success},
        {"Ondrix selected, shown while collapsed", {volc, std::nullopt, {dash, volc}, dash, true, false},
         {{dash, kReady}, {volc, kUnavailable}}, true, false, false, "Unavailable", Tone::warning},
        // While the on-device engine is selected the card shows the engine a tap would choose.
        {"on-device selected, Ondrix preferred", {mlx, mlx, {dash, volc}, volc, true, false},
         {{dash, kReady}, {volc, kPreparing}}, false, false, false, "Preparing", Tone::neutral},
        {"every stored engine blocked keeps its label", {dash, dash, {dash, volc}, dash, true, false},
         {{dash, kExpired}, {volc, kUnavailable}}, true, true, true, "Session expired", Tone::danger},
        {"no cloud provider stored", {mlx, std::nullopt, {}, dash, true, false}, {}, false, false, true, "",
         Tone::neutral},
        {"a stored engine without status counts as unavailable", {dash, dash, {dash}, dash, true, false}, {},
         true, true, true, "", Tone::neutral},
        {"one blocked, one usable", {dash, dash, {dash, volc}, dash, true, false},
         {{dash, kExpired}, {volc, kReady}}, true, true, false, "Session expired", Tone::danger},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto card = cloudEngineCard(c.input, lookup(c.statuses));
        // The card keeps dash as its key even in the row where volc is selected, matching the
        // anchor that the cloud taps send.
        EXPECT_EQ(card.engine, dash);
        EXPECT_EQ(card.title, "Cloud Engine");
        EXPECT_EQ(card.descriptionOverride, "Cloud-based streaming. Choose the provider below.");
        EXPECT_EQ(card.isSelected, c.selected);
        EXPECT_EQ(card.isExpanded, c.expanded);
        EXPECT_EQ(card.isUnavailable, c.unavailable);
        EXPECT_EQ(card.statusLabel, c.label);
        EXPECT_EQ(card.statusTone, c.tone);
        EXPECT_FALSE(card.isSwitchLocked);
    }
}

TEST(TranscribeEngineCardsTest, OnDeviceCardAndSwitchLock)
{
    struct Case {
        const char *name;
        TranscribeEngineSectionInput input;
        // The two empty strings are the title and the description override, which this card leaves
        // unset, as it does the status label. The three flags after them are selected, expanded
        // and unavailable; the last one is the switch lock.
        TranscribeEngineCardState expected;
    };
    // Being unable to run changes only the unavailable flag: the card stays selected and expanded
    // if it was. The lock likewise leaves the other fields alone.
    const std::vector<Case> cases = {
        {"selected and expanded", {mlx, mlx, {dash}, dash, true, false}, {mlx, "", "", true, true, false, "", Tone::neutral, false}},
        {"cloud selected", {dash, dash, {dash}, dash, true, false}, {mlx, "", "", false, false, false, "", Tone::neutral, false}},
        {"cannot run here", {mlx, mlx, {}, dash, false, false}, {mlx, "", "", true, true, true, "", Tone::neutral, false}},
        {"switching", {mlx, std::nullopt, {}, dash, true, true}, {mlx, "", "", true, false, false, "", Tone::neutral, true}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(onDeviceEngineCard(c.input), c.expected) << c.name;
    // A switch under way locks the cloud card as well, even though its engine is ready; the table
    // for that card has no row with a switch.
    TranscribeEngineSectionInput switching{dash, dash, {dash}, dash, true, true};
    EXPECT_TRUE(cloudEngineCard(switching, lookup({{dash, kReady}})).isSwitchLocked);
}

TEST(CloudProviderRowsTest, RowsFollowTheStoredEnginesSelectionAndBlocks)
{
    struct Case {
        const char *name;
        TranscribeEngineSectionInput input;
        std::map<EngineType, CloudEngineStatus> statuses;
        std::vector<CloudProviderRowState> expected;
    };
    // The plain form of each row: not selected, not blocked, no badge, enabled. The helpers below
    // take a row by value and return a changed copy, so they can be nested and these two stay as
    // they are for the other cases.
    const CloudProviderRowState lirant{dash, "Lirant", "Fast, lightweight streaming for everyday dictation.",
                                       false, false, std::nullopt, true};
    const CloudProviderRowState ondrix{volc, "Ondrix", "Hotword-aware streaming with richer formatting control.",
                                       false, false, std::nullopt, true};
    auto selected = [](CloudProviderRowState row) {
        row.isSelected = true;
        return row;
    };
    // Label and tone of the status move into the badge. The row stays enabled, since being blocked
    // and being locked are separate states; the notice text isn't part of the row.
    auto blocked = [](CloudProviderRowState row, const CloudEngineStatus &status) {
        row.isUnavailable = true;
        row.badge = CloudProviderBadge{status.label, status.tone};
        return row;
    };
    auto locked = [](CloudProviderRowState row) {
        row.isEnabled = false;
        return row;
    };
    // Selection follows the selected engine and not the expanded card: in the row with only Ondrix
    // stored, dash is the expanded key, yet the Ondrix row is the selected one. Badges appear only
    // for blocked statuses, so a preparing engine looks the same as a ready one here.
    const std::vector<Case> cases = {
        {"only Lirant stored", {dash, dash, {dash}, dash, true, false}, {{dash, kReady}}, {selected(lirant)}},
        {"only Ondrix stored", {volc, dash, {volc}, volc, true, false}, {{volc, kReady}}, {selected(ondrix)}},
        {"none stored", {dash, dash, {}, dash, true, false}, {}, {}},
        // No row is selected while the on-device engine is.
        {"on-device selected", {mlx, mlx, {dash, volc}, volc, true, false},
         {{dash, kReady}, {volc, kReady}}, {lirant, ondrix}},
        {"preparing carries no badge", {dash, dash, {dash, volc}, dash, true, false},
         {{dash, kPreparing}, {volc, kPreparing}}, {selected(lirant), ondrix}},
        {"blocked rows are dimmed with a badge", {volc, dash, {dash, volc}, dash, true, false},
         {{dash, kUnavailable}, {volc, kExpired}},
         {blocked(lirant, kUnavailable), selected(blocked(ondrix, kExpired))}},
        {"a switch locks every row", {dash, dash, {dash, volc}, dash, true, true},
         {{dash, kReady}, {volc, kReady}}, {locked(selected(lirant)), locked(ondrix)}},
        {"the on-device engine never has a row", {dash, dash, {mlx, dash}, dash, true, false},
         {{dash, kReady}}, {selected(lirant)}},
    };
    // Whole lists are compared, so a missing, extra or reordered row fails the case as well as a
    // wrong field.
    for (const auto &c : cases)
        EXPECT_EQ(cloudProviderRows(c.input, lookup(c.statuses)), c.expected) << c.name;
}

TEST(CloudProviderRowsTest, NoticeOnlyForABlockedCardStatus)
{
    // A card without a status has no notice, the same result as for a status that isn't blocked.
    EXPECT_EQ(cloudBlockedNotice(std::nullopt), std::nullopt);
    EXPECT_EQ(cloudBlockedNotice(kReady), std::nullopt);
    EXPECT_EQ(cloudBlockedNotice(kPreparing), std::nullopt);
    EXPECT_EQ(cloudBlockedNotice(kUnavailable), "Check network status and try again in a moment.");
    EXPECT_EQ(cloudBlockedNotice(kExpired), "Session expired. Re-authenticating…");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
