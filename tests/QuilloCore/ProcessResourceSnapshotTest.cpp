/*
 * Feeds sample texts of the Linux proc status and stat files to the parser, then takes one live
 * reading. A value that can't be read must stay absent and not turn into zero.
 */
#include "quillo/core/ProcessResourceSnapshot.h"

#include <gtest/gtest.h>

using namespace quillo::core;

namespace {

// VmSwapX stands before VmSwap as a trap: matching on the prefix alone would read 1 kB instead of
// 2048.
constexpr std::string_view kStatus = "Name:\tquillo\n"
                                     "VmPeak:\t  900000 kB\n"
                                     "VmRSS:\t  204800 kB\n"
                                     "RssAnon:\t  150000 kB\n"
                                     "RssFile:\t   54800 kB\n"
                                     "VmSwapX:\t 1 kB\n"
                                     "VmSwap:\t    2048 kB\n";

// A command name with spaces and parentheses; majflt (field 12) is 37.
constexpr std::string_view kStat = "4242 (my (odd) app) S 1 4242 4242 0 -1 4194304 1200 0 37 0 10 5 0 0 20 0 8 0 100 0 0\n";

TEST(ProcessResourceSnapshotTest, ReadsBothProcFiles)
{
    const auto snapshot = ProcessResourceSnapshot::fromProcTexts(kStatus, kStat);
    EXPECT_EQ(snapshot.residentBytes, 204800ull * 1024);
    // Anonymous memory plus swap: 150000 + 2048 = 152048 kB, which is 155697152 bytes.
    EXPECT_EQ(snapshot.physFootprintBytes, (150000ull + 2048) * 1024);
    EXPECT_EQ(snapshot.compressedBytes, 2048ull * 1024);
    // Counted after the last ")", the state S is field 3, so field 12 is the tenth value there.
    EXPECT_EQ(snapshot.pageins, 37u);
}

TEST(ProcessResourceSnapshotTest, AFailedReadingLeavesOnlyItsFieldsAbsent)
{
    const auto noStatus = ProcessResourceSnapshot::fromProcTexts(std::nullopt, kStat);
    EXPECT_FALSE(noStatus.residentBytes);
    EXPECT_FALSE(noStatus.physFootprintBytes);
    EXPECT_FALSE(noStatus.compressedBytes);
    EXPECT_EQ(noStatus.pageins, 37u);

    const auto noStat = ProcessResourceSnapshot::fromProcTexts(kStatus, std::nullopt);
    EXPECT_TRUE(noStat.residentBytes);
    EXPECT_FALSE(noStat.pageins);

    // A label without a number, and a stat line that ends at field 5.
    const auto truncated = ProcessResourceSnapshot::fromProcTexts("VmRSS:\n", "1 (x) S 1 2");
    EXPECT_EQ(truncated, ProcessResourceSnapshot{});
}

TEST(ProcessResourceSnapshotTest, CapturesThisProcess)
{
    const auto snapshot = ProcessResourceSnapshot::captureCurrentProcess();
    ASSERT_TRUE(snapshot.residentBytes);
    EXPECT_GT(*snapshot.residentBytes, 0u);
    // Only presence is checked, as swap and page-ins may well be zero.
    EXPECT_TRUE(snapshot.physFootprintBytes);
    EXPECT_TRUE(snapshot.compressedBytes);
    EXPECT_TRUE(snapshot.pageins);
}

} // namespace
