/*
 * Checks what the permission code reports for the microphone, accessibility and input monitoring,
 * and how it opens a settings address. Microphone answers come from a fake audio backend behind
 * the system client, while the X11 checks ask the display the environment names. Tests that change
 * DISPLAY or WAYLAND_DISPLAY put the old value back, because the environment belongs to the whole
 * process and later tests read it. Tests that need an X server skip when DISPLAY is unset.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdlib>
#include <string>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/platform/AccessibilityBusSwitch.h"
#include "quillo/platform/Permissions.h"
#include "quillo/platform/WaylandSession.h"
#include "quillo/platform/SystemPermissionClient.h"
#include "quillo/platform/fakes/FakePermissionClient.h"

using namespace quillo;
using namespace quillo::platform;
using Status = audio::MicrophonePermission::Status;

namespace {

// One row: the access the backend reports and what the client must make of it.
struct MicrophoneCase {
    const char *name;
    audio::MicrophoneAccess access;
    Status status;
    // Also the expected result of a request: asking again does not turn a denial into a grant.
    bool authorized;
};

class SystemMicrophoneTest : public ::testing::TestWithParam<MicrophoneCase> {};

TEST_P(SystemMicrophoneTest, FollowsTheSoundServersAnswer)
{
    const auto &c = GetParam();
    async::ManualClock clock;
    auto backend = std::make_shared<audio::fakes::FakeAudioCaptureBackend>(clock);
    backend->setMicrophoneAccess(c.access);
    SystemPermissionClient client(std::make_shared<audio::MicrophonePermission>(backend));
    // Calls go through the interface, so the test sees what a caller holding only a
    // PermissionClient gets.
    PermissionClient &permissions = client;
    EXPECT_EQ(permissions.microphoneStatus(), c.status);
    EXPECT_EQ(permissions.isMicrophoneAuthorized(), c.authorized);
    EXPECT_EQ(async::runToCompletion(permissions.requestMicrophone()), c.authorized);
}

INSTANTIATE_TEST_SUITE_P(Permissions, SystemMicrophoneTest,
                         ::testing::Values(MicrophoneCase{"granted", audio::MicrophoneAccess::granted,
                                                          Status::authorized, true},
                                           MicrophoneCase{"denied", audio::MicrophoneAccess::denied, Status::denied,
                                                          false}),
                         [](const auto &row) { return std::string(row.param.name); });

// Points DISPLAY somewhere else for one test.
class DisplayOverride {
public:
    explicit DisplayOverride(const char *display)
    {
        // The value is copied into a string before setenv, which may invalidate the pointer getenv
        // returned.
        if (const char *old = std::getenv("DISPLAY"))
            m_old = old;
        ::setenv("DISPLAY", display, 1);
    }
    ~DisplayOverride()
    {
        // A variable that was unset is removed again, not set to an empty string: other tests skip
        // only when getenv returns null.
        if (m_old)
            ::setenv("DISPLAY", m_old->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }
    // A copy would put the old value back a second time, at the wrong moment.
    DisplayOverride(const DisplayOverride &) = delete;
    DisplayOverride &operator=(const DisplayOverride &) = delete;

private:
    // Empty when DISPLAY was not set at all.
    std::optional<std::string> m_old;
};

TEST(X11PermissionsTest, WithoutADisplayNothingIsGranted)
{
    DisplayOverride none(":65000");
    EXPECT_FALSE(Permissions::hasAccessibilityPermission(false));
    // Asking with the prompt argument set does not change the answer either.
    EXPECT_FALSE(Permissions::hasAccessibilityPermission(true));
    EXPECT_FALSE(Permissions::hasInputMonitoringPermission());
}

TEST(X11PermissionsTest, AnXServerWithXTestAndXInput2GrantsBoth)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    // The virtual X server of the test run has both extensions.
    EXPECT_TRUE(Permissions::hasAccessibilityPermission(false));
    EXPECT_TRUE(Permissions::hasInputMonitoringPermission());
}

// One environment and the expected answer. nullopt is an unset variable, "" one that is set but
// empty.
struct SessionCase {
    const char *name;
    std::optional<std::string> sessionType;
    std::optional<std::string> waylandDisplay;
    bool wayland;
};

class WaylandSessionTest : public ::testing::TestWithParam<SessionCase> {};

TEST_P(WaylandSessionTest, Detected)
{
    const auto &c = GetParam();
    // The lookup is passed in, so the real environment plays no part. "tty" with "wayland-0"
    // counts as Wayland because of the display alone, while "x11" with "" does not: an empty
    // display name is treated like none.
    EXPECT_EQ(WaylandSession::isWayland([&](const char *name) -> std::optional<std::string> {
                  return std::string_view(name) == "XDG_SESSION_TYPE" ? c.sessionType : c.waylandDisplay;
              }),
              c.wayland);
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, WaylandSessionTest,
    ::testing::Values(SessionCase{"x11_session", "x11", std::nullopt, false},
                      SessionCase{"nothing_set", std::nullopt, std::nullopt, false},
                      SessionCase{"wayland_session_type", "wayland", std::nullopt, true},
                      SessionCase{"xwayland_display_with_tty_type", "tty", "wayland-0", true},
                      SessionCase{"empty_wayland_display", "x11", "", false}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(X11PermissionsTest, InAWaylandSessionInputMonitoringCountsAsMissing)
{
    if (!std::getenv("DISPLAY"))
        GTEST_SKIP() << "no X display (run under xvfb-run)";
    const char *old = std::getenv("WAYLAND_DISPLAY");
    const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // Both answers are taken before the variable is put back and checked only afterwards, so a
    // failed check cannot leave the changed value behind.
    const bool inputMonitoring = Permissions::hasInputMonitoringPermission();
    const bool accessibility = Permissions::hasAccessibilityPermission(false);
    if (saved)
        ::setenv("WAYLAND_DISPLAY", saved->c_str(), 1);
    else
        ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_FALSE(inputMonitoring);
    EXPECT_TRUE(accessibility); // XWayland windows can still be read and typed into
}

TEST(AccessibilityBusSwitchTest, WithoutTheBusNothingIsSwitchedOrLogged)
{
    // No socket exists at this path, so the connection is never established.
    AccessibilityBusSwitch accessibilitySwitch(
        QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/quillo-bus"), QStringLiteral("none")));
    std::vector<std::string> lines;
    auto log = [&](const std::string &line) { lines.push_back(line); };
    EXPECT_EQ(accessibilitySwitch.switchOn(log), AccessibilityBusSwitch::Outcome::noBus);
    EXPECT_FALSE(accessibilitySwitch.changedIt());
    // Nothing was changed, so restore has nothing to undo and must stay silent too.
    accessibilitySwitch.restore(log);
    EXPECT_TRUE(lines.empty());
}

TEST(PrivacyPaneTest, NoPaneHasAnAddressSoNothingOpens)
{
    for (auto pane : {PrivacyPane::accessibility, PrivacyPane::inputMonitoring, PrivacyPane::microphone})
        EXPECT_FALSE(Permissions::privacyPaneAddress(pane));
    // An empty address is refused even though an opener is named.
    EXPECT_FALSE(Permissions::openAddress(QStringLiteral("xdg-open"), QString()));
}

TEST(PrivacyPaneTest, TheAddressReachesTheOpenerAsOneArgument)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString opener = dir.filePath(QStringLiteral("opener.sh"));
    const QString record = dir.filePath(QStringLiteral("arguments"));
    {
        // The block closes the script before it is run: Linux refuses to execute a file that is
        // still open for writing.
        QFile script(opener);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        // Writes the argument count, then each argument, with "|" after every one: a single
        // argument x gives "1|x|". The rename at the end makes the record appear only when it is
        // complete, so the wait below cannot read half of it.
        script.write(QStringLiteral("#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '%1.tmp' && mv '%1.tmp' '%1'\n")
                         .arg(record)
                         .toUtf8());
        script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // In a shell the blanks would split this address, and the semicolon would start a touch
    // command that creates "injected".
    const QString address = QStringLiteral("settings://pane?a=1; touch %1/injected $(id)").arg(dir.path());
    ASSERT_TRUE(Permissions::openAddress(opener, address));
    QElapsedTimer waited;
    waited.start();
    // The opener is a separate process, so its record is polled for, up to 20 seconds.
    while (!QFile::exists(record) && waited.elapsed() < 20000)
        QThread::msleep(20);
    QFile written(record);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    // The leading 1 shows that the blanks did not split the address.
    EXPECT_EQ(QString::fromUtf8(written.readAll()), QStringLiteral("1|") + address + QStringLiteral("|"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("injected"))));
}

TEST(FakePermissionClientTest, StandsInForTheSystemClient)
{
    fakes::FakePermissionClient fake;
    PermissionClient &permissions = fake;
    // Not determined is not authorised, though a request could still grant it.
    EXPECT_FALSE(permissions.isMicrophoneAuthorized());
    // The fake grants the request, and the status read afterwards follows it.
    EXPECT_TRUE(async::runToCompletion(permissions.requestMicrophone()));
    EXPECT_TRUE(permissions.isMicrophoneAuthorized());
    // Checks without a prompt leave the counter at 0, however often they are made; the two with a
    // prompt below count one each.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(permissions.hasAccessibilityPermission(false));
    EXPECT_EQ(fake.accessibilityPrompts, 0);
    EXPECT_FALSE(permissions.hasAccessibilityPermission(true));
    EXPECT_FALSE(permissions.hasAccessibilityPermission(true));
    EXPECT_EQ(fake.accessibilityPrompts, 2);
    permissions.openInputMonitoringPrivacyPane();
    EXPECT_EQ(fake.inputMonitoringPaneOpens, 1);
    // Opening one pane must not be counted for another.
    EXPECT_EQ(fake.accessibilityPaneOpens + fake.microphonePaneOpens, 0);
}

} // namespace
