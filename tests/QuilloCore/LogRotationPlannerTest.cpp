/*
 * Checks the calendar rules for daily log files: the name for a moment, the date read back from a
 * name, the files old enough to go, and the start of the next local day. Times and names are
 * passed in as arguments, so the expected values depend on no clock or folder. LocalTime.h fixes
 * the zone to Berlin, which makes the results the same on each machine and brings in days of 23
 * and 25 hours.
 */
#include "quillo/core/LogRotationPlanner.h"

#include <gtest/gtest.h>

#include "LocalTime.h"

using namespace quillo;
using namespace quillo::core;
using quillo::testing::localTime;

namespace {

// The first and the last millisecond of one local day must give the same name.
TEST(LogRotationPlannerTest, FileNameIsTheLocalDate)
{
    EXPECT_EQ(LogRotationPlanner::logFileName(localTime(2026, 3, 7, 0, 0, 0, 0)), "quillo-2026-03-07.log");
    EXPECT_EQ(LogRotationPlanner::logFileName(localTime(2026, 3, 7, 23, 59, 59, 999)), "quillo-2026-03-07.log");
    // 23:30 UTC on 31 December is already the next year in Berlin.
    const auto utcEvening = async::WallTime(std::chrono::seconds(1798759800)); // 2026-12-31T23:30:00Z
    // Berlin is one hour ahead of UTC in winter, so 23:30 becomes 00:30 on 1 January.
    EXPECT_EQ(LogRotationPlanner::logFileName(utcEvening), "quillo-2027-01-01.log");
}

// The unnamed namespace keeps this type apart from the ParseCase of the trace tests. A nullopt
// date means that the name is not that of a day file.
struct ParseCase {
    const char *name;
    const char *fileName;
    std::optional<QDate> date;
};

class LogRotationParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(LogRotationParseTest, ParseDate)
{
    EXPECT_EQ(LogRotationPlanner::parseDate(GetParam().fileName), GetParam().date);
}

// The whole name has to fit, case included, with nothing after the extension.
// "quillo-2026-02-30.log" has the right shape but names no real day. "quillo-.log" is just the
// prefix of 7 and the extension of 4 characters, which leaves an empty date.
INSTANTIATE_TEST_SUITE_P(Table, LogRotationParseTest,
                         ::testing::Values(ParseCase{"day_file", "quillo-2026-03-07.log", QDate(2026, 3, 7)},
                                           ParseCase{"legacy_file", "quillo.log", std::nullopt},
                                           ParseCase{"notes", "quillo-notes.log", std::nullopt},
                                           ParseCase{"impossible_date", "quillo-2026-02-30.log", std::nullopt},
                                           ParseCase{"wrong_case_prefix", "Quillo-2026-03-07.log", std::nullopt},
                                           ParseCase{"other_extension", "quillo-2026-03-07.txt", std::nullopt},
                                           ParseCase{"rotated_copy", "quillo-2026-03-07.log.1", std::nullopt},
                                           ParseCase{"prefix_and_extension_only", "quillo-.log", std::nullopt},
                                           ParseCase{"overlapping_prefix_and_extension", "quillo-log", std::nullopt}),
                         [](const auto &row) { return std::string(row.param.name); });

// With today at 10 May and a retention of 3, the files of 10, 9 and 8 May stay; 7 May is three
// days old and goes. The undated quillo.log is pruned as well, while other names without a date
// are left alone. The result keeps the order of the input.
TEST(LogRotationPlannerTest, PruningKeepsTheRetentionWindowAndForeignFiles)
{
    const std::vector<std::string> names{"quillo-2026-05-06.log", "quillo.log",           "quillo-2026-05-10.log",
                                         "quillo-2026-05-09.log", "quillo-2026-05-08.log", "quillo-2026-05-07.log",
                                         "quillo-2026-05-11.log", "quillo-notes.log",      "diagnostics-2026-05-01.txt"};
    const auto today = localTime(2026, 5, 10, 0, 0, 0, 1);
    EXPECT_EQ(LogRotationPlanner::filesToPrune(names, today, 3),
              (std::vector<std::string>{"quillo-2026-05-06.log", "quillo.log", "quillo-2026-05-07.log"}));
    // Retention 0: every dated file up to and including today's; the future one stays.
    EXPECT_EQ(LogRotationPlanner::filesToPrune(names, today, 0),
              (std::vector<std::string>{"quillo-2026-05-06.log", "quillo.log", "quillo-2026-05-10.log", "quillo-2026-05-09.log",
                                        "quillo-2026-05-08.log", "quillo-2026-05-07.log"}));
}

TEST(LogRotationPlannerTest, AgeCountsCalendarDaysAcrossDaylightSavingChanges)
{
    // 29 March 2026 has 23 hours in Berlin; three calendar days still make the file go.
    const std::vector<std::string> names{"quillo-2026-03-28.log", "quillo-2026-03-29.log"};
    // From the start of 28 March to the start of 31 March only 24 + 23 + 24 = 71 hours pass.
    // Dividing by 24 hours would give two days and keep the file. The file of 29 March is two days
    // old and stays.
    EXPECT_EQ(LogRotationPlanner::filesToPrune(names, localTime(2026, 3, 31, 0, 0, 0, 0), 3),
              std::vector<std::string>{"quillo-2026-03-28.log"});
}

// Both times are instants; the tables build them from local dates, where an omitted hour means
// midnight.
struct MidnightCase {
    const char *name;
    async::WallTime at;
    async::WallTime expected;
};

class NextMidnightTest : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(NextMidnightTest, StartOfTheNextLocalDay)
{
    EXPECT_EQ(LogRotationPlanner::nextMidnight(GetParam().at), GetParam().expected);
}

// A moment exactly at midnight gives the following midnight, not itself. Adding 24 hours to the
// start of the day would miss on the two clock changes: from 29 March it lands at 01:00 on the
// 30th, and from 25 October at 23:00 on the same day.
INSTANTIATE_TEST_SUITE_P(
    Table, NextMidnightTest,
    ::testing::Values(MidnightCase{"ordinary_day", localTime(2026, 5, 10, 13, 0), localTime(2026, 5, 11)},
                      MidnightCase{"at_midnight_is_the_next_one", localTime(2026, 5, 10), localTime(2026, 5, 11)},
                      MidnightCase{"short_spring_day", localTime(2026, 3, 29, 1, 0), localTime(2026, 3, 30)},
                      MidnightCase{"long_autumn_day", localTime(2026, 10, 25, 12, 0), localTime(2026, 10, 26)},
                      MidnightCase{"year_end", localTime(2026, 12, 31, 23, 59, 59, 999), localTime(2027, 1, 1)}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
