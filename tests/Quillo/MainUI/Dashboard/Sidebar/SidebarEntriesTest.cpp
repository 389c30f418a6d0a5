/*
 * Checks the sidebar's fixed content in two tests: first four NavItems looked up through
 * sidebarEntry(), then the entries a SidebarCatalog hands out as variant maps. The second reads
 * the maps by the keys name, title and symbol, so a missing key shows up as an empty string that
 * matches nothing.
 */
#include "quillo/mainui/dashboard/sidebar/SidebarEntries.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include "quillo/mainui/dashboard/sidebar/SidebarCatalog.h"

namespace quillo::mainui::dashboard::sidebar {
namespace {

TEST(SidebarEntriesTest, EveryPageHasItsTitleAndSymbol)
{
    const SidebarEntry expected[] = {
        {NavItem::home, "Home", "house"},
        {NavItem::transcribe, "Transcribe", "waveform"},
        {NavItem::compose, "Compose", "pencil.line"},
        {NavItem::settings, "Settings", "gearshape"},
    };
    for (const auto &entry : expected)
        EXPECT_EQ(sidebarEntry(entry.item), entry) << entry.title;
}

TEST(SidebarEntriesTest, TheListHoldsTheWorkingPagesAndSettingsSitsBelow)
{
    SidebarCatalog catalog;
    const auto items = catalog.listItems();
    // Fatal, because the reads of items[0] to items[2] below need three entries to exist.
    ASSERT_EQ(items.size(), 3);
    const char *names[] = {"home", "transcribe", "compose"};
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(items[i].toMap().value(QStringLiteral("name")).toString(), QString::fromLatin1(names[i]));
    EXPECT_EQ(items[1].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("Transcribe"));
    EXPECT_EQ(catalog.bottomItem().value(QStringLiteral("name")).toString(), QStringLiteral("settings"));
    EXPECT_EQ(catalog.bottomItem().value(QStringLiteral("symbol")).toString(), QStringLiteral("gearshape"));
}

} // namespace
} // namespace quillo::mainui::dashboard::sidebar
