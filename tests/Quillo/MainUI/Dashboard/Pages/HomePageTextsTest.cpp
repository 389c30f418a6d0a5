// The home page's pure texts: relative times in pinned locales, the meta
// line, the confirmation message, the banner by update phase and the hotkey
// card.
#include "quillo/mainui/dashboard/pages/HomePageTexts.h"
#include "quillo/mainui/dashboard/pages/RelativeTimeFormatter.h"

#include <gtest/gtest.h>

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using update::UpdatePhase;

// A fixed moment, 56 years of 365 days after the clock's epoch, so no real clock is read. The
// tests depend only on the distance to it.
const RelativeTimeFormatter::Time kNow{std::chrono::hours(24 * 365 * 56)};

TEST(RelativeTimeFormatterTest, PicksTheLargestWholeUnitInTheLocalesShortWords)
{
    // Two formatters live side by side, so each has to keep its own locale rather than share a
    // global one.
    const RelativeTimeFormatter english("en_US");
    const RelativeTimeFormatter german("de_DE");
    struct Row {
        std::chrono::seconds before;
        const char *english;
        const char *german;
    };
    // The rows sit on both sides of the unit borders, and units are cut, never rounded up: 119 s
    // is still 1 minute, 3599 s is 59 minutes, and 6 days 23 hours is one hour short of a week. 95
    // days give 3 months and 800 days give 2 years.
    const Row rows[] = {
        {0s, "0 sec. ago", "vor 0 Sek."},
        {59s, "59 sec. ago", "vor 59 Sek."},
        {60s, "1 min. ago", "vor 1 Min."},
        {119s, "1 min. ago", "vor 1 Min."},
        {3599s, "59 min. ago", "vor 59 Min."},
        {3h, "3 hr. ago", "vor 3 Std."},
        {24h, "1 day ago", "vor 1 Tag"},
        {24h * 6 + 23h, "6 days ago", "vor 6 Tagen"},
        {24h * 14, "2 wk. ago", "vor 2 Wochen"},
        {24h * 95, "3 mo. ago", "vor 3\u00A0Monaten"}, // ICU keeps the number with its noun
        {24h * 800, "2 yr. ago", "vor 2 Jahren"},
        // A moment after `now` (a clock set back) reads as `now`.
        {-300s, "0 sec. ago", "vor 0 Sek."},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.before.count());
        // A negative `before` moves the moment past kNow, so -300s stands for five minutes in the
        // future.
        EXPECT_EQ(english.format(kNow - row.before, kNow), row.english);
        EXPECT_EQ(german.format(kNow - row.before, kNow), row.german);
    }
}

TEST(HomePageTextsTest, MetaLineCountsWordsWithTheSingularForOneOnly)
{
    // Zero takes the plural, and 1234 is written without a thousands separator.
    const std::pair<std::int64_t, const char *> rows[] = {
        {1, "5 min. ago \u00B7 1 word"},
        {2, "5 min. ago \u00B7 2 words"},
        {0, "5 min. ago \u00B7 0 words"},
        {1234, "5 min. ago \u00B7 1234 words"},
    };
    for (const auto &[count, expected] : rows)
        EXPECT_EQ(historyMetaText("5 min. ago", count), expected) << count;
}

TEST(HomePageTextsTest, ConfirmationMessageUsesThePluralForEveryCount)
{
    EXPECT_EQ(clearConfirmationMessage(3),
              "This will remove all 3 transcription records. This action cannot be undone.");
    // The noun does not follow the count here, unlike in the meta line, so one record still reads
    // "records".
    EXPECT_EQ(clearConfirmationMessage(1),
              "This will remove all 1 transcription records. This action cannot be undone.");
    EXPECT_EQ(clearConfirmationMessage(50),
              "This will remove all 50 transcription records. This action cannot be undone.");
}

TEST(HomePageTextsTest, TheBannerShowsInTheFourUpdatePhasesWithTheSameTexts)
{
    struct Row {
        const char *name;
        UpdatePhase phase;
        // No value means that the banner stays hidden.
        std::optional<std::string> version;
    };
    // The error phase also carries a string, but that is a message: "Network down" must not come
    // out as a version.
    const Row rows[] = {
        {"available", UpdatePhase::Available{"2.4.0"}, "2.4.0"},
        {"downloading", UpdatePhase::Downloading{"2.4.0"}, "2.4.0"},
        {"extracting", UpdatePhase::Extracting{"2.4.1"}, "2.4.1"},
        {"ready", UpdatePhase::ReadyToInstall{"3.0"}, "3.0"},
        {"error", UpdatePhase::Error{"Network down"}, std::nullopt},
        {"idle", UpdatePhase::Idle{}, std::nullopt},
        {"checking", UpdatePhase::Checking{}, std::nullopt},
    };
    for (const auto &row : rows)
        EXPECT_EQ(updateBannerVersion(row.phase), row.version) << row.name;
    // The subtitle is built from the version alone, so moving from available to downloading leaves
    // it unchanged.
    EXPECT_EQ(updateBannerSubtitle("2.4.0"), "2.4.0 is ready to install");
    EXPECT_EQ(kUpdateBannerTitle, "Update Available");
}

TEST(HomePageTextsTest, HotkeyCardAddsTheHoldSuffix)
{
    // The name is passed through as it is, symbols beyond ASCII included, and only the suffix is
    // added.
    EXPECT_EQ(hotkeyCardValue("Right ⌘"), "Right ⌘ (Hold)");
    EXPECT_EQ(hotkeyCardValue("F5"), "F5 (Hold)");
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
