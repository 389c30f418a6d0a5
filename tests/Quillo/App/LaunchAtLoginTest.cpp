/*
 * Drives the controller that keeps a desktop autostart entry in step with an on/off setting, using
 * real files in a temporary folder. The fixture computes the autostart folder from an injected
 * variable lookup, so the process environment plays no part, and hands that folder to the
 * controller. Most tests then call sync() and compare status(), file text, modes or inodes before
 * and after. The static helpers that write and parse the Exec line are checked separately on plain
 * strings, including that one undoes the other.
 */
#include "quillo/shell/SystemLaunchAtLoginController.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "quillo/testing/TempFolder.h"

namespace quillo::shell {
namespace {

namespace fs = std::filesystem;
using Status = SystemLaunchAtLoginController::Status;

std::string readText(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const fs::path &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// Returns just the permission bits: a regular file's 0100644 masked with 07777 gives 0644. If stat
// fails, the zeroed struct yields 0, so a comparison with a real mode fails instead of reading
// garbage.
unsigned modeOf(const fs::path &path)
{
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 07777u;
}

// Member order matters: autostart is computed by a lambda that reads configHome and temp, and the
// controller takes the finished autostart path. The executable path contains a space so that the
// entry needs quoting.
struct LaunchAtLoginTest : ::testing::Test {
    testing::TempFolder temp;
    fs::path configHome = temp / "config";
    fs::path autostart = SystemLaunchAtLoginController::autostartFolder(
        [this](const std::string &name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME")
                return configHome.string();
            if (name == "HOME")
                return (temp / "home").string();
            return std::nullopt;
        });
    SystemLaunchAtLoginController controller{autostart, "/opt/Quillo Apps/bin/quillo"};
};

TEST_F(LaunchAtLoginTest, TheFolderFollowsTheConfigurationHome)
{
    EXPECT_EQ(autostart, configHome / "autostart");
    EXPECT_EQ(controller.entryPath(), configHome / "autostart" / "quillo.desktop");

    // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require, so the
    // result falls back to .config below HOME.
    const auto fallback = SystemLaunchAtLoginController::autostartFolder(
        [this](const std::string &name) -> std::optional<std::string> {
            if (name == "HOME")
                return (temp / "home").string();
            if (name == "XDG_CONFIG_HOME")
                return std::string("relative/config");
            return std::nullopt;
        });
    EXPECT_EQ(fallback, temp / "home" / ".config" / "autostart");
}

TEST_F(LaunchAtLoginTest, TheEntryAppearsAndDisappears)
{
    // Neither the configuration home nor the autostart folder exists yet; sync(true) has to create
    // both, and asking for the status before that must not fail.
    EXPECT_EQ(controller.status(), Status::notRegistered);

    ASSERT_TRUE(controller.sync(true));
    ASSERT_TRUE(fs::exists(controller.entryPath()));
    EXPECT_EQ(controller.status(), Status::enabled);
    EXPECT_EQ(modeOf(controller.entryPath()), 0644u);
    EXPECT_EQ(modeOf(autostart), 0700u);
    const auto text = readText(controller.entryPath());
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test:
    // the group header has to be the first line.
    EXPECT_EQ(text.rfind("[Desktop Entry]\n", 0), 0u);
    // The newline inside each expected string pins the end of the value; "Name=Quillo" followed by
    // more text would not match.
    for (const char *line : {"Type=Application\n", "Name=Quillo\n", "Exec=\"/opt/Quillo Apps/bin/quillo\"\n",
                             "X-GNOME-Autostart-enabled=true\n", "X-Quillo-Autostart=true\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;

    ASSERT_TRUE(controller.sync(false));
    EXPECT_FALSE(fs::exists(controller.entryPath()));
    EXPECT_EQ(controller.status(), Status::notRegistered);
}

TEST_F(LaunchAtLoginTest, RepeatedSyncsChangeNothing)
{
    ASSERT_TRUE(controller.sync(true));
    // An old time stamp: a rewrite would replace it.
    const auto stamp = fs::file_time_type::clock::now() - std::chrono::hours(48);
    fs::last_write_time(controller.entryPath(), stamp);
    const auto text = readText(controller.entryPath());
    // The inode shows a replacement made by writing a new file and renaming it over the entry,
    // even if text and time were carried over.
    struct stat before {};
    ::stat(controller.entryPath().c_str(), &before);

    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(controller.sync(true));

    struct stat after {};
    ::stat(controller.entryPath().c_str(), &after);
    EXPECT_EQ(fs::last_write_time(controller.entryPath()), stamp);
    EXPECT_EQ(before.st_ino, after.st_ino);
    EXPECT_EQ(readText(controller.entryPath()), text);

    ASSERT_TRUE(controller.sync(false));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(controller.sync(false));
    EXPECT_FALSE(fs::exists(controller.entryPath()));
    // Stronger than checking the entry alone: a temporary file left behind by any of the writes
    // would also show up here.
    EXPECT_TRUE(fs::is_empty(autostart));
}

TEST_F(LaunchAtLoginTest, AnExistingFolderKeepsItsModeAndOtherEntries)
{
    fs::create_directories(autostart);
    // The mode is set explicitly because create_directories is subject to the umask. 0755 also
    // differs from the 0700 given to a folder the controller creates, so a stray mode change would
    // be noticed.
    fs::permissions(autostart, fs::perms(0755), fs::perm_options::replace);
    writeText(autostart / "other.desktop", "[Desktop Entry]\nName=Other\n");

    ASSERT_TRUE(controller.sync(true));
    ASSERT_TRUE(controller.sync(false));

    EXPECT_EQ(modeOf(autostart), 0755u);
    EXPECT_EQ(readText(autostart / "other.desktop"), "[Desktop Entry]\nName=Other\n");
}

TEST_F(LaunchAtLoginTest, TheUsersOwnFileIsNeitherRewrittenNorRemoved)
{
    fs::create_directories(autostart);
    // It sits at the controller's own path and carries the same Name, but lacks the
    // X-Quillo-Autostart line that written entries have, and its Exec is not the fixture's
    // executable.
    const std::string own = "[Desktop Entry]\nType=Application\nName=Quillo\nExec=quillo --mine\nHidden=true\n";
    writeText(controller.entryPath(), own);
    EXPECT_EQ(controller.status(), Status::foreign);

    // Both directions have to fail, name the file in the error and leave its text untouched.
    for (const bool enabled : {true, false}) {
        const auto result = controller.sync(enabled);
        ASSERT_FALSE(result) << enabled;
        EXPECT_NE(result.error().find(controller.entryPath().string()), std::string::npos);
        EXPECT_EQ(readText(controller.entryPath()), own);
    }
}

TEST_F(LaunchAtLoginTest, TheUsersOwnFileThatStartsThisExecutableCountsAsEnabled)
{
    // A real executable, reached by its path and by a link to it.
    fs::create_directories(temp / "bin");
    const fs::path executable = temp / "bin" / "quillo";
    writeText(executable, "#!/bin/sh\n");
    fs::permissions(executable, fs::perms::owner_all);
    fs::create_symlink(executable, temp / "bin" / "quillo-link");
    // A separate controller is needed because these cases compare against an executable that the
    // test itself has put on disk.
    SystemLaunchAtLoginController mine{autostart, executable.string()};
    fs::create_directories(autostart);

    struct Case {
        const char *name;
        std::string exec;
        Status status;
    };
    // Only the program word of Exec decides. "another_program" passes the executable as an
    // argument to /bin/true and stays foreign, while a link resolving to the same file counts as
    // the user's entry.
    const Case cases[] = {
        {"plain_path", executable.string() + " --hidden", Status::userEntry},
        {"quoted_path", "\"" + executable.string() + "\"", Status::userEntry},
        {"through_a_link", (temp / "bin" / "quillo-link").string(), Status::userEntry},
        {"another_program", "/bin/true " + executable.string(), Status::foreign},
        {"a_missing_program", (temp / "bin" / "gone").string(), Status::foreign},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string own = "[Desktop Entry]\nType=Application\nName=Quillo\nExec=" + c.exec + "\n";
        writeText(mine.entryPath(), own);
        EXPECT_EQ(mine.status(), c.status);
        // Enabling succeeds for a userEntry because the user's file already starts the program;
        // nothing has to be written.
        const auto enabled = mine.sync(true);
        EXPECT_EQ(bool(enabled), c.status == Status::userEntry);
        // Turning it off cannot be done without touching the user's file.
        const auto disabled = mine.sync(false);
        ASSERT_FALSE(disabled);
        EXPECT_NE(disabled.error().find(mine.entryPath().string()), std::string::npos);
        EXPECT_EQ(readText(mine.entryPath()), own);
    }
}

TEST(LaunchAtLoginExecTest, TheProgramOfAnEntryIsReadBackAsWritten)
{
    // Each path holds a character that needs care in an Exec line, and must survive entryText()
    // followed by execProgram() unchanged.
    for (const std::string path : {"/usr/bin/quillo", "/opt/My Apps/quillo", "/opt/a\"b/quillo",
                                   "/opt/$HOME/quillo", "/opt/a`b/quillo", "/opt/a\\b/quillo",
                                   "/opt/100%/quillo"})
        EXPECT_EQ(SystemLaunchAtLoginController::execProgram(SystemLaunchAtLoginController::entryText(path)), path)
            << path;

    // Parsing drops arguments, accepts spaces around the equals sign, looks only in the [Desktop
    // Entry] group and does not take TryExec for Exec.
    EXPECT_EQ(SystemLaunchAtLoginController::execProgram("[Desktop Entry]\nExec=quillo --x\n"), "quillo");
    EXPECT_EQ(SystemLaunchAtLoginController::execProgram("[Desktop Entry]\nExec = /a/b\n"), "/a/b");
    EXPECT_EQ(SystemLaunchAtLoginController::execProgram("[Other]\nExec=/a/b\n[Desktop Entry]\nName=x\n"),
              std::nullopt);
    EXPECT_EQ(SystemLaunchAtLoginController::execProgram("[Desktop Entry]\nTryExec=/a/b\n"), std::nullopt);
}

TEST_F(LaunchAtLoginTest, AnUnwritableFolderIsAnErrorWithTheSystemsDescription)
{
    // A file where the folder belongs: no process, root included, can create
    // the entry below it.
    fs::create_directories(configHome);
    writeText(autostart, "not a folder");

    const auto result = controller.sync(true);

    ASSERT_FALSE(result);
    EXPECT_NE(result.error().find(autostart.string()), std::string::npos) << result.error();
    // The expected text is taken from the system's own message for ENOTDIR, so the test does not
    // depend on its wording.
    EXPECT_NE(result.error().find(std::error_code(ENOTDIR, std::generic_category()).message()), std::string::npos)
        << result.error();
    EXPECT_EQ(readText(autostart), "not a folder");
}

TEST(LaunchAtLoginExecTest, ThePathIsOneQuotedArgument)
{
    // Two escaping layers add up. For a quote, quoting puts one backslash before it and the string
    // escaping doubles that, giving two. A backslash becomes two by quoting and then four. A
    // percent sign is doubled because a single one starts a field code.
    const std::map<std::string, std::string> cases = {
        {"/usr/bin/quillo", R"("/usr/bin/quillo")"},
        {"/opt/My Apps/quillo", R"("/opt/My Apps/quillo")"},
        {"/opt/a\"b/quillo", R"("/opt/a\\"b/quillo")"},
        {"/opt/$HOME/quillo", R"("/opt/\\$HOME/quillo")"},
        {"/opt/a`b/quillo", R"("/opt/a\\`b/quillo")"},
        {"/opt/a\\b/quillo", R"("/opt/a\\\\b/quillo")"},
        {"/opt/100%/quillo", R"("/opt/100%%/quillo")"},
    };
    for (const auto &[path, value] : cases)
        EXPECT_EQ(SystemLaunchAtLoginController::execValue(path), value) << path;
}

TEST(LaunchAtLoginNoopTest, AcceptsEveryValue)
{
    // It takes no folder or executable, and repeated or alternating values succeed alike.
    NoopLaunchAtLoginController controller;
    EXPECT_TRUE(controller.sync(true));
    EXPECT_TRUE(controller.sync(false));
    EXPECT_TRUE(controller.sync(true));
}

} // namespace
} // namespace quillo::shell
