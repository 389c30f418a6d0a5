#include "quillo/bridge/SecureFiles.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "quillo/testing/TempFolder.h"

namespace {

using namespace quillo::files;
namespace fs = std::filesystem;

unsigned modeOf(const fs::path &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(SecureFilesTest, CreatesPrivateFoldersAndFiles)
{
    quillo::testing::TempFolder temp;
    const auto file = temp / "a/b/settings.json";
    ASSERT_TRUE(writeFileAtomically(file, "{\"x\":1}"));
    EXPECT_EQ(modeOf(temp / "a"), 0700u);
    EXPECT_EQ(modeOf(temp / "a/b"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readFile(file).value(), "{\"x\":1}");
}

TEST(SecureFilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFiles)
{
    quillo::testing::TempFolder temp;
    const auto file = temp / "history.jsonl";
    ASSERT_TRUE(writeFileAtomically(file, "first"));
    // An existing file with a looser mode ends up private after the rewrite.
    ::chmod(file.c_str(), 0644);
    ASSERT_TRUE(writeFileAtomically(file, "second"));
    EXPECT_EQ(readFile(file).value(), "second");
    EXPECT_EQ(modeOf(file), 0600u);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(temp.path()))
        ++entries;
    EXPECT_EQ(entries, 1u);
}

TEST(SecureFilesTest, AppendCreatesPrivateFileAndAppends)
{
    quillo::testing::TempFolder temp;
    const auto file = temp / "logs/quillo.log";
    ASSERT_TRUE(appendToPrivateFile(file, "a\n"));
    ASSERT_TRUE(appendToPrivateFile(file, "b\n"));
    EXPECT_EQ(readFile(file).value(), "a\nb\n");
    EXPECT_EQ(modeOf(file), 0600u);
}

TEST(SecureFilesTest, ReportsFailuresWithPathAndReason)
{
    quillo::testing::TempFolder temp;
    const auto missing = readFile(temp / "missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, std::errc::no_such_file_or_directory);
    EXPECT_NE(missing.error().describe().find("missing.txt"), std::string::npos);

    // A file where a folder should be.
    ASSERT_TRUE(writeFileAtomically(temp / "blocker", "x"));
    const auto blocked = writeFileAtomically(temp / "blocker/inner.txt", "y");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().code, std::errc::not_a_directory);
}

TEST(SecureFilesTest, ExistingFolderKeepsItsMode)
{
    quillo::testing::TempFolder temp;
    const auto folder = temp / "shared";
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0755);
    ASSERT_TRUE(ensurePrivateFolder(folder));
    EXPECT_EQ(modeOf(folder), 0755u);
}

} // namespace
