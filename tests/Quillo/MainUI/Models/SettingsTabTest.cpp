/*
 * Pins the settings tabs' raw values, titles and order, and checks that turning a raw value back
 * into a tab accepts exact matches only. Both tests work on constant tables and share no state.
 */
#include "quillo/mainui/models/SettingsTab.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quillo::mainui::models {
namespace {

TEST(SettingsTabTest, EachTabHasItsRawValueTitleAndPlaceInTheBar)
{
    struct Row {
        SettingsTab tab;
        const char *raw;
        const char *title;
    };
    const Row rows[] = {
        {SettingsTab::account, "account", "Account"},
        {SettingsTab::general, "general", "General"},
        {SettingsTab::advanced, "advanced", "Advanced"},
        {SettingsTab::about, "about", "About"},
    };
    // The loop indexes both lists with one counter, so unequal lengths must stop the test here. A
    // newly added tab fails at this line until it gets a row.
    ASSERT_EQ(kAllSettingsTabs.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].raw);
        EXPECT_EQ(kAllSettingsTabs[i], rows[i].tab);
        EXPECT_EQ(rawValue(rows[i].tab), rows[i].raw);
        EXPECT_EQ(title(rows[i].tab), rows[i].title);
        EXPECT_EQ(settingsTabFromRawValue(rows[i].raw), rows[i].tab);
    }
}

TEST(SettingsTabTest, OnlyTheFourLowerCaseRawValuesMakeATab)
{
    // Near misses by capitals, spaces or a plural: nothing is trimmed or folded.
    for (const std::string raw : {"Account", "General", "general ", "GENERAL", "advanced ", " about", "", "settings", "accounts"}) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(settingsTabFromRawValue(raw), std::nullopt);
    }
}

} // namespace
} // namespace quillo::mainui::models
