/*
 * Checks the small functions that turn settings into what a page shows: a threshold in decibels,
 * an input device name, a cache size, a slider position and a list of tabs. These tests are plain
 * calls with fixed arguments and share no state. The folder size test is the exception in that it
 * touches the disk, so it builds its own tree in a temporary folder through a helper that writes
 * files of a known length.
 */
#include "quillo/mainui/dashboard/pages/SettingsValueTexts.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "quillo/mainui/components/SliderMapping.h"
#include "quillo/mainui/dashboard/pages/SettingsTabList.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::mainui::dashboard::pages {
namespace {

namespace fs = std::filesystem;

TEST(SettingsValueTextsTest, TheThresholdIsShownInWholeDecibels)
{
    struct Row {
        double value;
        const char *text;
    };
    // Rounding goes to the nearest whole number. Cutting off the fraction would turn -41.6 into
    // -41, and rounding down would turn -41.4 into -42, so the two rows together rule out both.
    for (const Row row : {Row{-42, "-42 dB"}, Row{-80, "-80 dB"}, Row{-10, "-10 dB"}, Row{-41.6, "-42 dB"},
                          Row{-41.4, "-41 dB"}, Row{-79.99, "-80 dB"}}) {
        SCOPED_TRACE(row.value);
        EXPECT_EQ(vadThresholdText(row.value), QString::fromUtf8(row.text));
    }
}

// The threshold slider spans -80...-10 dB over its bar.
TEST(SettingsValueTextsTest, TheThresholdSliderMapsItsBarOntoMinusEightyToMinusTen)
{
    const double width = 700;
    struct Row {
        double x;
        double value;
    };
    // The bar is 700 wide for 70 dB, so 10 units make one decibel: the middle, 350, lies 35 dB
    // above -80, at -45. Positions left of 0 or beyond the width are held at the nearer end.
    for (const Row row : {Row{-25, -80}, Row{0, -80}, Row{width, -10}, Row{width + 40, -10}, Row{width / 2, -45}}) {
        SCOPED_TRACE(row.x);
        EXPECT_DOUBLE_EQ(components::sliderValue(row.x, width, -80, -10), row.value);
    }
    // The inverse direction: -42 lies 38 dB above the lower end, so the fill is 700 * 38 / 70 =
    // 380.
    EXPECT_DOUBLE_EQ(components::sliderFillWidth(-42, -80, -10, width), width * 38 / 70);
    EXPECT_DOUBLE_EQ(components::sliderFillWidth(-80, -80, -10, width), 0);
    EXPECT_DOUBLE_EQ(components::sliderFillWidth(-10, -80, -10, width), width);
}

TEST(SettingsValueTextsTest, TheInputBadgeNamesTheDefaultInputOrSaysThereIsNone)
{
    EXPECT_EQ(inputDeviceBadgeText(QStringLiteral("Built-in Audio Analog Stereo")),
              QStringLiteral("Built-in Audio Analog Stereo"));
    EXPECT_EQ(inputDeviceBadgeText(QStringLiteral("  USB Mic \n")), QStringLiteral("USB Mic"));
    EXPECT_EQ(inputDeviceBadgeText(QString()), QStringLiteral("No Input Device"));
    // A name of white space alone is empty once trimmed, so it gets the same fallback as no name.
    EXPECT_EQ(inputDeviceBadgeText(QStringLiteral(" \t")), QStringLiteral("No Input Device"));
}

TEST(SettingsValueTextsTest, TheCacheSizeWaitsForTheMeasurementThenCountsBytesForPeople)
{
    EXPECT_EQ(cacheSizeText(std::nullopt), QStringLiteral("…"));
    EXPECT_EQ(cacheSizeText(0), QStringLiteral("Zero KB"));
    // Units step by 1024: 1536 MB divided by 1024 is 1.5 GB. With steps of 1000 this first size
    // would read about 432 MB.
    EXPECT_EQ(cacheSizeText(412ull * 1024 * 1024), QStringLiteral("412 MB"));
    EXPECT_EQ(cacheSizeText(1536ull * 1024 * 1024), QStringLiteral("1.5 GB"));
}

void writeFile(const fs::path &path, std::size_t bytes)
{
    // An output stream doesn't create folders, so the parents must exist before the file is
    // opened.
    fs::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement, so the bytes are written out
    // before a test measures them.
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
}

TEST(SettingsValueTextsTest, TheFolderSizeCountsEveryFileBelowButNoLinkedOne)
{
    quillo::testing::TempFolder folder;
    const fs::path root = folder.path() / "models";
    writeFile(root / "qwen3-asr-0.6b-4bit" / "model.safetensors", 3000);
    writeFile(root / "qwen3-asr-0.6b-4bit" / "tokenizer.json", 200);
    writeFile(root / "qwen3-asr-1.7b-8bit" / "nested" / "weights.bin", 5000);
    writeFile(folder.path() / "outside.bin", 100000);
    fs::create_symlink(folder.path() / "outside.bin", root / "qwen3-asr-1.7b-8bit" / "linked.bin");
    // This link leads back to a folder that contains root, so a walk that followed it would meet
    // the same files again and also outside.bin.
    fs::create_directory_symlink(folder.path(), root / "loop");

    // 3000 + 200 + 5000 = 8200, with files at different depths. Following linked.bin would add
    // another 100000.
    EXPECT_EQ(folderSizeOnDisk(root), 8200u);
    EXPECT_EQ(folderSizeOnDisk(folder.path() / "missing"), 0u);
    EXPECT_EQ(folderSizeOnDisk(root / "qwen3-asr-0.6b-4bit" / "tokenizer.json"), 0u) << "a file is no folder";
    fs::create_directories(folder.path() / "empty");
    EXPECT_EQ(folderSizeOnDisk(folder.path() / "empty"), 0u);
}

TEST(SettingsValueTextsTest, TheTabBarListsTheFourTabsWithTheirTitles)
{
    EXPECT_EQ(SettingsTabList::rawValues(),
              (QStringList{QStringLiteral("account"), QStringLiteral("general"), QStringLiteral("advanced"),
                           QStringLiteral("about")}));
    EXPECT_EQ(SettingsTabList::title(QStringLiteral("advanced")), QStringLiteral("Advanced"));
    // Titles are looked up by the exact raw value: a capital letter or a trailing space finds
    // nothing and gives an empty string.
    EXPECT_EQ(SettingsTabList::title(QStringLiteral("General")), QString());
    EXPECT_EQ(SettingsTabList::title(QStringLiteral("general ")), QString());
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
