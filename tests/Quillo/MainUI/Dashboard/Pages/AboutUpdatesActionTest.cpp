/*
 * Checks the rule that turns an update phase into what the "Updates" row offers: install, check,
 * or nothing when no updater runs. The rule is called directly with phases, without a page or a
 * model; the last test checks the version text in the same way.
 */
#include "quillo/mainui/dashboard/pages/AboutUpdatesAction.h"

#include <gtest/gtest.h>

#include "quillo/mainui/dashboard/pages/AboutTabModel.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using update::UpdatePhase;
using Kind = AboutUpdatesAction::Kind;

TEST(AboutUpdatesActionTest, OnlyAnOfferedUpdateIsInstalledFromTheRow)
{
    struct Case {
        UpdatePhase phase;
        AboutUpdatesAction expected;
    };
    // The text is the version followed by " available", so an empty version still offers the
    // install and leaves the leading space. The other phases carry no text, even those that hold a
    // version.
    const Case cases[] = {
        {UpdatePhase::Available{"2.0.1"}, {Kind::install, "2.0.1 available"}},
        {UpdatePhase::Available{""}, {Kind::install, " available"}},
        {UpdatePhase::Downloading{"2.0.1"}, {Kind::check, ""}},
        {UpdatePhase::Extracting{"2.0.1"}, {Kind::check, ""}},
        {UpdatePhase::ReadyToInstall{"2.0.1"}, {Kind::check, ""}},
        {UpdatePhase::Error{"The feed could not be read."}, {Kind::check, ""}},
        {UpdatePhase::Idle{}, {Kind::check, ""}},
        {UpdatePhase::Checking{}, {Kind::check, ""}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(AboutUpdatesAction::forPhase(c.phase), c.expected) << c.phase.value.index();
}

TEST(AboutUpdatesActionTest, WithoutARunningUpdaterNoPhaseOffersACheck)
{
    for (const UpdatePhase &phase : {UpdatePhase{UpdatePhase::Idle{}}, UpdatePhase{UpdatePhase::Available{"2.0.1"}},
                                     UpdatePhase{UpdatePhase::Error{"No update feed address is configured."}}}) {
        // The second argument says whether the updater runs. False wins over the phase, and the
        // error's own message is replaced by the fixed text.
        const auto action = AboutUpdatesAction::forPhase(phase, false);
        EXPECT_EQ(action.kind, Kind::unavailable) << phase.value.index();
        EXPECT_EQ(action.availableText, AboutUpdatesAction::kNotConfiguredText);
    }
}

TEST(AboutUpdatesActionTest, TheVersionIsDevWithoutOne)
{
    // Only a missing version reads as "dev"; an empty string counts as a version and stays empty.
    EXPECT_EQ(AboutTabModel::versionText(std::nullopt), QStringLiteral("dev"));
    EXPECT_EQ(AboutTabModel::versionText(std::string("1.4.2")), QStringLiteral("1.4.2"));
    EXPECT_EQ(AboutTabModel::versionText(std::string("")), QStringLiteral(""));
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
