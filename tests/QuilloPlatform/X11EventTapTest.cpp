// The X11 listener against the test run's X server, driven by XTest through
// xdotool: what it reports, what it leaves alone, and restarts. Every wait is
// for the awaited report, with a generous bound. Skipped without an X server.
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QProcess>
#include <QStandardPaths>
#include <QWindow>

#include <gtest/gtest.h>

#include "quillo/testing/ViewTestSupport.h"
#include "TapTestSupport.h"
#include "quillo/platform/X11ModifierHoldEventTap.h"
#include "XTestKeys.h"

using namespace quillo;
using namespace quillo::platform;
using namespace std::chrono_literals;
using quillo::testing::views::hasDisplay;
using quillo::testing::views::pumpUntil;
using Hotkey = ModifierHoldHotkey;
using Reports = std::vector<std::string>;

namespace {

constexpr std::uint64_t kCommand = 0x100000;
constexpr auto kWait = 10000ms;

// Runs one xdotool command chain (its arguments, no shell) to its end.
bool xdotool(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

// Keys and buttons the tests press; released after each test so none stays down.
const QStringList kReleaseAll = {QStringLiteral("keyup"),   QStringLiteral("Super_R"), QStringLiteral("keyup"),
                                 QStringLiteral("Super_L"), QStringLiteral("keyup"),   QStringLiteral("F5")};

class X11EventTapTest : public ::testing::Test {
protected:
    taptest::TapLog tapLog;
    taptest::Reports reports;
    std::unique_ptr<X11ModifierHoldEventTap> tap;

    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "no X server";
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            GTEST_SKIP() << "xdotool is not installed";
    }
    void TearDown() override
    {
        if (hasDisplay())
            xdotool(kReleaseAll);
    }

    void startTap(Hotkey hotkey)
    {
        tap = std::make_unique<X11ModifierHoldEventTap>(std::move(hotkey), *tapLog.logger, reports.onDown(),
                                                        reports.onUp());
        tap->start();
        ASSERT_TRUE(tap->isRunning()) << (tapLog.lines().empty() ? "" : tapLog.lines().back());
    }
    // Waits until `count` reports have arrived; the reports seen by then.
    Reports awaitReports(std::size_t count)
    {
        pumpUntil([&] { return reports.seen.size() >= count; }, kWait);
        return reports.seen;
    }
};

QStringList keys(std::initializer_list<const char *> words)
{
    QStringList list;
    for (const char *word : words)
        list << QString::fromLatin1(word);
    return list;
}

// Each sequence ends with one more press: once it is reported, every event
// before it has been handled, so the reports before it are complete.
TEST_F(X11EventTapTest, RightSuperDownAndUpReportOnceEach)
{
    startTap({"Right ⌘", Hotkey::Modifier{54, kCommand}});
    ASSERT_TRUE(xdotool(keys({"keydown", "Super_R", "keyup", "Super_R", "keydown", "Super_R"})));
    EXPECT_EQ(awaitReports(3), (Reports{"D", "U", "D"}));
    pumpUntil([&] { return tapLog.lines().size() >= 4; }, kWait);
    EXPECT_EQ(tapLog.lines(), (std::vector<std::string>{"EventTap: started (listening for Right ⌘)",
                                                        "EventTap: Right ⌘ DOWN", "EventTap: Right ⌘ UP",
                                                        "EventTap: Right ⌘ DOWN"}));
}

TEST_F(X11EventTapTest, ReleaseWhileLeftSuperIsHeldWaitsForTheFlagToClear)
{
    startTap({"Right ⌘", Hotkey::Modifier{54, kCommand}});
    // Right goes up while Left holds the Command flag: no release. Left goes
    // up: another key's event. Right down and up again: the release comes with
    // this up, the first event of Right without the flag.
    ASSERT_TRUE(taptest::fakeKeys({{"Super_L", true}, {"Super_R", true}, {"Super_R", false}, {"Super_L", false},
                          {"Super_R", true}, {"Super_R", false}, {"Super_R", true}}));
    EXPECT_EQ(awaitReports(3), (Reports{"D", "U", "D"}));
}

TEST_F(X11EventTapTest, SecondPressWhileHeldReportsNothing)
{
    startTap({"Right ⌘", Hotkey::Modifier{54, kCommand}});
    ASSERT_TRUE(xdotool(keys({"keydown", "Super_R", "keydown", "Super_R", "keyup", "Super_R", "keydown", "Super_R"})));
    EXPECT_EQ(awaitReports(3), (Reports{"D", "U", "D"}));
}

TEST_F(X11EventTapTest, LeftSuperAloneIsNotTheTrigger)
{
    startTap({"Right ⌘", Hotkey::Modifier{54, kCommand}});
    ASSERT_TRUE(xdotool(keys({"keydown", "Super_L", "keyup", "Super_L", "keydown", "Super_R"})));
    EXPECT_EQ(awaitReports(1), (Reports{"D"}));
}

TEST_F(X11EventTapTest, RestartWhileHeldDropsTheFollowingRelease)
{
    startTap({"Right ⌘", Hotkey::Modifier{54, kCommand}});
    ASSERT_TRUE(xdotool(keys({"keydown", "Super_R"})));
    ASSERT_EQ(awaitReports(1), (Reports{"D"}));
    tap->start();
    ASSERT_TRUE(tap->isRunning());
    ASSERT_TRUE(xdotool(keys({"keyup", "Super_R", "keydown", "Super_R"})));
    EXPECT_EQ(awaitReports(2), (Reports{"D", "D"}));
}

// A window of this process that records the keys it receives.
class KeyWindow : public QWindow {
public:
    std::vector<std::pair<QEvent::Type, int>> keys;

protected:
    void keyPressEvent(QKeyEvent *event) override { keys.emplace_back(event->type(), event->key()); }
    void keyReleaseEvent(QKeyEvent *event) override { keys.emplace_back(event->type(), event->key()); }
};

TEST_F(X11EventTapTest, FocusedWindowStillReceivesTheTriggerKey)
{
    KeyWindow window;
    window.setGeometry(100, 100, 200, 120);
    window.show();
    window.requestActivate();
    ASSERT_TRUE(pumpUntil([&] { return window.isActive(); }, kWait)) << "the window never took the focus";

    startTap({"F5", Hotkey::FKey{96}});
    ASSERT_TRUE(xdotool(keys({"key", "F5"})));
    EXPECT_EQ(awaitReports(2), (Reports{"D", "U"}));
    ASSERT_TRUE(pumpUntil([&] { return window.keys.size() >= 2; }, kWait));
    EXPECT_EQ(window.keys, (std::vector<std::pair<QEvent::Type, int>>{{QEvent::KeyPress, Qt::Key_F5},
                                                                      {QEvent::KeyRelease, Qt::Key_F5}}));
}

TEST_F(X11EventTapTest, HeldFunctionKeyIsReportedOnce)
{
    startTap({"F5", Hotkey::FKey{96}});
    ASSERT_TRUE(xdotool(keys({"keydown", "F5", "keydown", "F5", "keyup", "F5", "keydown", "F5"})));
    EXPECT_EQ(awaitReports(3), (Reports{"D", "U", "D"}));
}

struct ButtonCase {
    std::int64_t buttonNumber;
    const char *x11Button;
};

TEST_F(X11EventTapTest, ExtraMouseButtonsAreReportedAndClicksAreNot)
{
    for (const auto &c : {ButtonCase{2, "2"}, ButtonCase{3, "8"}, ButtonCase{4, "9"}}) {
        SCOPED_TRACE(c.x11Button);
        reports.seen.clear();
        startTap({"Mouse", Hotkey::MouseButton{c.buttonNumber}});
        // The primary and secondary buttons go first; they never reach the listener.
        ASSERT_TRUE(xdotool(keys({"click", "1", "click", "3", "mousedown", c.x11Button, "mouseup", c.x11Button,
                                  "mousedown", c.x11Button, "mouseup", c.x11Button})));
        EXPECT_EQ(awaitReports(4), (Reports{"D", "U", "D", "U"}));
    }
}

} // namespace
