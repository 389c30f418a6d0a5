/*
 * Tests the lock that lets a single copy run: how FileLock takes, keeps and gives up a file, where
 * SingleInstanceGuard puts that file, and what the guard decides when it cannot have the lock.
 * Each test works in a temporary folder within one process, where a second acquire plays the part
 * of another copy.
 */
#include "quillo/shell/FileLock.h"
#include "quillo/shell/SingleInstanceGuard.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>

#include "quillo/testing/TempFolder.h"

namespace quillo::shell {
namespace {

// The mask drops the file type bits, so a regular file's 0100600 reads as 0600. If stat fails, the
// failure is recorded and the zeroed struct gives 0.
mode_t modeOf(const std::filesystem::path &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(GuardFileLockTest, CreatesAPrivateEmptyFileAndHoldsItAgainstEveryOtherOpening)
{
    testing::TempFolder folder;
    const auto path = folder.path() / "quillo.lock";
    {
        // The inner scope sets the lock's lifetime: the acquire after it succeeds only because
        // both held and moved are gone.
        auto held = FileLock::acquire(path);
        ASSERT_TRUE(held);
        EXPECT_EQ(modeOf(path), 0600u);
        EXPECT_EQ(std::filesystem::file_size(path), 0u);
        // Programs this process starts must not inherit the lock.
        EXPECT_TRUE(::fcntl(held->fd(), F_GETFD) & FD_CLOEXEC);

        // flock belongs to the open file, so a second opening conflicts even
        // within one process, as another copy's would.
        const auto again = FileLock::acquire(path);
        ASSERT_FALSE(again);
        EXPECT_EQ(again.error(), FileLock::Error::lockedByOtherProcess);

        // Moving keeps the one lock.
        FileLock moved = std::move(*held);
        EXPECT_FALSE(FileLock::acquire(path));
    }
    EXPECT_TRUE(FileLock::acquire(path)) << "the lock ends with its owner";
    EXPECT_TRUE(std::filesystem::exists(path)) << "the file is never deleted";
}

TEST(GuardFileLockTest, FilesThatCannotBeOpenedAreNotLockedElsewhere)
{
    testing::TempFolder folder;
    std::filesystem::create_directories(folder.path() / "a folder");
    // A folder cannot be opened for writing, and acquire does not create a missing parent. Both
    // must differ from a held lock, since the guard ends the copy for one and lets it run for the
    // other.
    for (const auto &path : {folder.path() / "a folder", folder.path() / "missing" / "quillo.lock"}) {
        const auto lock = FileLock::acquire(path);
        ASSERT_FALSE(lock) << path;
        EXPECT_EQ(lock.error(), FileLock::Error::unableToOpen) << path;
    }
}

TEST(GuardLockFilePathTest, LivesInTheDataFolderWhichIsCreatedPrivate)
{
    testing::TempFolder folder;
    std::map<std::string, std::string> vars{{"HOME", (folder.path() / "home").string()},
                                            {"XDG_DATA_HOME", (folder.path() / "data").string()}};
    // Reads the map by reference, so changing vars later in the test changes what the lookup
    // returns.
    const paths::EnvLookup env = [&](const std::string &name) -> std::optional<std::string> {
        const auto found = vars.find(name);
        return found == vars.end() ? std::nullopt : std::optional(found->second);
    };
    EXPECT_EQ(SingleInstanceGuard::lockFilePath(env), folder.path() / "data" / "Quillo" / "quillo.lock");
    EXPECT_EQ(modeOf(folder.path() / "data" / "Quillo"), 0700u);
    // Asking for the path creates the folder but not the lock file; that is left to acquire.
    EXPECT_FALSE(std::filesystem::exists(folder.path() / "data" / "Quillo" / "quillo.lock"));

    // A file where the folder should be: no lock, and no failure either.
    std::ofstream(folder.path() / "blocked") << "x";
    vars["XDG_DATA_HOME"] = (folder.path() / "blocked").string();
    EXPECT_EQ(SingleInstanceGuard::lockFilePath(env), std::nullopt);
}

TEST(GuardAcquireTest, HeldElsewhereSendsTheRequestUnopenableRunsUnguarded)
{
    testing::TempFolder folder;
    const auto path = folder.path() / "quillo.lock";
    const auto socket = folder.path() / "run" / "com.quillo.app.activate";
    // Has to stay alive through the calls below, or the path would be free to lock.
    auto other = FileLock::acquire(path);
    ASSERT_TRUE(other);
    // Nobody listens: the request goes nowhere and the copy still ends.
    EXPECT_EQ(SingleInstanceGuard::acquire(path, std::nullopt, socket), GuardOutcome::otherCopyRunning);
    // This speaks for the guard alone: the lock that other holds in this same process does not
    // count.
    EXPECT_FALSE(SingleInstanceGuard::holdsLock());
    EXPECT_EQ(SingleInstanceGuard::acquire(folder.path(), std::nullopt, socket), GuardOutcome::unguarded);
    EXPECT_FALSE(SingleInstanceGuard::holdsLock());
}

} // namespace
} // namespace quillo::shell
