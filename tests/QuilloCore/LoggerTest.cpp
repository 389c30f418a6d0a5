/*
 * Runs Logger on real files in a temporary folder while a manual clock supplies the time, so
 * stamps, file names and midnight are exact. The tests log messages, move the clock and compare
 * two views: the lines held in memory and the bytes and permissions on disk. Pruning and rotation
 * happen inside the constructor or log(), so a test has to fill the folder before makeLogger() and
 * advance the clock before the message that should react to it.
 */
#include "quillo/core/Logger.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "LocalTime.h"
#include "quillo/async/ManualClock.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::core;
using namespace std::chrono_literals;
using quillo::testing::localTime;

namespace {

// An unreadable file gives a marker text, so a comparison fails with a readable difference instead
// of dereferencing an empty result.
std::string readText(const std::filesystem::path &path)
{
    auto text = files::readFile(path);
    return text ? *text : std::string("<missing>");
}

std::set<std::string> fileNames(const std::filesystem::path &folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// Returns void because ASSERT_TRUE expands to a bare return; a failed write ends only this helper,
// and the calling test goes on.
void touch(const std::filesystem::path &path, std::string_view contents = "old\n")
{
    ASSERT_TRUE(files::writeFileAtomically(path, contents));
}

// Keeps the nine permission bits and drops the file type. A failed stat gives 0, which equals none
// of the modes expected here.
unsigned modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

class LoggerTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder temp;
    std::filesystem::path folder = temp / "Logs";
    async::ManualClock clock{localTime(2026, 5, 10, 9, 5, 3, 7)};

    // Reads folder at the call, so a test can redirect or fill it first. Later clock changes still
    // reach the logger, as the stamps after advance() show.
    std::unique_ptr<Logger> makeLogger(int retentionDays = 3)
    {
        return std::make_unique<Logger>(folder, clock.wallNow(), retentionDays, clock);
    }
};

TEST_F(LoggerTest, LineFormatAndPrivateFiles)
{
    auto logger = makeLogger();
    logger->log("[App] app.start tray=shown");
    ASSERT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(logger->lines().front(), "[09:05:03.007] [App] app.start tray=shown");
    const auto file = folder / "quillo-2026-05-10.log";
    EXPECT_EQ(logger->logFilePath(), file.string());
    EXPECT_EQ(readText(file), "[09:05:03.007] [App] app.start tray=shown\n");
    // Nothing in the test created the folder, so this mode comes from the logger.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST_F(LoggerTest, KeepsTheNewest800LinesInMemoryAndAllInTheFile)
{
    auto logger = makeLogger();
    int changes = 0;
    QObject::connect(logger.get(), &Logger::linesChanged, [&] { ++changes; });
    // One message more than memory holds: message 0 drops out and 1 to 800 stay, while the file
    // has all 801. The clock moves 801 ms in total, so the day and therefore the file stay the
    // same.
    for (int i = 0; i < 801; ++i) {
        logger->log("message " + std::to_string(i));
        clock.advance(1ms);
    }
    EXPECT_EQ(changes, 801);
    ASSERT_EQ(logger->lines().size(), Logger::kMaxLines);
    EXPECT_TRUE(logger->lines().front().ends_with("] message 1"));
    EXPECT_TRUE(logger->lines().back().ends_with("] message 800"));
    const auto text = readText(*logger->logFilePath());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 801);
    EXPECT_NE(text.find("] message 0\n"), std::string::npos);
}

struct MidnightCase {
    const char *name;
    async::WallTime lastMoment; // 23:59:59.999 of a day
    const char *dayFile;
    const char *nextDayFile;
    async::WallTime followingMidnight;
};

class LoggerMidnightTest : public ::testing::TestWithParam<MidnightCase> {};

TEST_P(LoggerMidnightTest, RotatesAtTheFirstMessageOfTheNextDay)
{
    const auto &c = GetParam();
    quillo::testing::TempFolder temp;
    // Starts twelve hours early, still on the same day, so the logger has to work out the coming
    // midnight in advance. A fixed day length would fail on the short and long days: the start of
    // a 23-hour day plus 24 hours is 01:00 of the next day.
    async::ManualClock clock(c.lastMoment - 12h);
    Logger logger(temp.path(), clock.wallNow(), 3, clock);
    clock.setWallTime(c.lastMoment);
    logger.log("last of the day");
    clock.advance(1ms); // exactly local midnight
    logger.log("first of the next");

    EXPECT_EQ(readText(temp / c.dayFile), "[23:59:59.999] last of the day\n");
    EXPECT_EQ(readText(temp / c.nextDayFile), "[00:00:00.000] first of the next\n");
    EXPECT_EQ(logger.logFilePath(), (temp / c.nextDayFile).string());
    // Rotation must also move the limit on by a day, or the message after this one would be judged
    // against a midnight already past.
    EXPECT_EQ(logger.nextMidnight(), c.followingMidnight);
    EXPECT_EQ(logger.lines().size(), 2u); // memory is not cut at midnight
}

// The row names become part of the test names, so they must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LoggerMidnightTest,
    ::testing::Values(MidnightCase{"ordinary_day", localTime(2026, 5, 10, 23, 59, 59, 999), "quillo-2026-05-10.log",
                                   "quillo-2026-05-11.log", localTime(2026, 5, 12)},
                      MidnightCase{"short_spring_day", localTime(2026, 3, 29, 23, 59, 59, 999), "quillo-2026-03-29.log",
                                   "quillo-2026-03-30.log", localTime(2026, 3, 31)},
                      MidnightCase{"long_autumn_day", localTime(2026, 10, 25, 23, 59, 59, 999), "quillo-2026-10-25.log",
                                   "quillo-2026-10-26.log", localTime(2026, 10, 27)},
                      MidnightCase{"new_year", localTime(2026, 12, 31, 23, 59, 59, 999), "quillo-2026-12-31.log",
                                   "quillo-2027-01-01.log", localTime(2027, 1, 2)}),
    [](const auto &row) { return std::string(row.param.name); });

// With 3 retention days the current day counts as one: on 10 May the files of 10, 9 and 8 May stay
// and those of 7 and 6 May go. The undated quillo.log goes too. A file dated in the future stays,
// as do names that only resemble a day file. No message is logged, so the constructor alone does
// this.
TEST_F(LoggerTest, StartUpPruningDeletesExactlyTheOldFiles)
{
    ASSERT_TRUE(files::ensurePrivateFolder(folder));
    for (const char *name : {"quillo.log", "quillo-2026-05-10.log", "quillo-2026-05-09.log", "quillo-2026-05-08.log",
                             "quillo-2026-05-07.log", "quillo-2026-05-06.log", "quillo-2026-05-11.log", "quillo-notes.log",
                             "quillo-diagnostics-20260509-101010.txt"})
        touch(folder / name);
    auto logger = makeLogger();
    EXPECT_EQ(fileNames(folder),
              (std::set<std::string>{"quillo-2026-05-10.log", "quillo-2026-05-09.log", "quillo-2026-05-08.log",
                                     "quillo-2026-05-11.log", "quillo-notes.log", "quillo-diagnostics-20260509-101010.txt"}));
}

TEST_F(LoggerTest, ResumingAfterThreeSilentDaysRotatesOnceAndPrunes)
{
    ASSERT_TRUE(files::ensurePrivateFolder(folder));
    for (const char *name : {"quillo-2026-05-08.log", "quillo-2026-05-09.log", "quillo-2026-05-11.log", "report.txt"})
        touch(folder / name);
    auto logger = makeLogger();
    logger->log("before the pause");
    EXPECT_EQ(fileNames(folder).size(), 5u); // nothing was old enough yet

    // From 10 May, 09:05:03.007, this passes three midnights without a message. The kept days are
    // now 11 to 13 May, so the files of 8, 9 and 10 May go, including the one this logger wrote.
    clock.advance(72h + 30min); // 13 May, 09:35
    logger->log("after the pause");
    // No file for 12 May appears: rotation jumps straight to the current day and does not step
    // through the silent ones.
    EXPECT_EQ(fileNames(folder), (std::set<std::string>{"quillo-2026-05-11.log", "quillo-2026-05-13.log", "report.txt"}));
    EXPECT_EQ(readText(folder / "quillo-2026-05-13.log"), "[09:35:03.007] after the pause\n");
    EXPECT_EQ(logger->nextMidnight(), localTime(2026, 5, 14));
}

TEST_F(LoggerTest, ContinuesAnExistingDayFileAfterItsLastByte)
{
    ASSERT_TRUE(files::ensurePrivateFolder(folder));
    const auto file = folder / "quillo-2026-05-10.log";
    // The text ends without a line break, as after an interrupted write.
    ASSERT_TRUE(files::appendToPrivateFile(file, "[08:00:00.000] earlier\npartial"));
    ::chmod(file.c_str(), 0644); // as a file left by an older version might be
    auto logger = makeLogger();
    logger->log("later");
    // The new stamp follows "partial" directly; the logger adds no line break of its own before
    // appending.
    EXPECT_EQ(readText(file), "[08:00:00.000] earlier\npartial[09:05:03.007] later\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(logger->lines().size(), 1u); // the old content is not read back
}

TEST_F(LoggerTest, LineBreaksSpanFileLinesButStayOneEntry)
{
    auto logger = makeLogger();
    logger->log("first\nsecond");
    EXPECT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(logger->lines().front(), "[09:05:03.007] first\nsecond");
    EXPECT_EQ(readText(*logger->logFilePath()), "[09:05:03.007] first\nsecond\n");
}

// clear() leaves the file and the place in it alone, so the next message is appended after the
// earlier one.
TEST_F(LoggerTest, ClearEmptiesMemoryOnly)
{
    auto logger = makeLogger();
    logger->log("one");
    logger->clear();
    EXPECT_TRUE(logger->lines().empty());
    clock.advance(1s);
    logger->log("two");
    EXPECT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(readText(*logger->logFilePath()), "[09:05:03.007] one\n[09:05:04.007] two\n");
}

// A plain file stands where the parent folder should be, so Logs can't be created. The logger
// still takes messages and still reports the path it would use.
TEST_F(LoggerTest, UnusableFolderKeepsLinesInMemoryAndRecoversAtTheNextDay)
{
    touch(temp / "blocker", "not a folder");
    folder = temp / "blocker" / "Logs";
    auto logger = makeLogger();
    logger->log("kept in memory");
    EXPECT_EQ(logger->lines().size(), 1u);
    EXPECT_EQ(logger->logFilePath(), (folder / "quillo-2026-05-10.log").string());
    EXPECT_FALSE(std::filesystem::exists(folder));

    std::filesystem::remove(temp / "blocker");
    // Exactly one day later the stamp is the same but the date is new, and the message for the new
    // day tries the folder again. The line from the day before is not written afterwards: the file
    // holds only the new one.
    clock.advance(24h);
    logger->log("written again");
    EXPECT_EQ(readText(folder / "quillo-2026-05-11.log"), "[09:05:03.007] written again\n");
}

} // namespace
