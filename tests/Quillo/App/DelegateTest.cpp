/*
 * Tests how the application delegate moves the application between regular and accessory as
 * windows close and activation requests come in, using real widgets and a running event loop. The
 * fixture launches the delegate on an AppActivation of its own; a test then opens or closes
 * windows, lets the posted work run and reads the policy back from that object. Because the
 * delegate reacts on a later turn of the loop, a policy read straight after close() is still the
 * old one. The last test needs no delegate object: it puts bare window flags through the static
 * rule for which windows can be main.
 */
#include "quillo/shell/QuilloAppDelegate.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDeadlineTimer>
#include <QMetaObject>
#include <QSignalSpy>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "quillo/shell/AppActivation.h"
#include "quillo/shell/InstanceChannel.h"
#include "quillo/shell/SingleInstanceGuard.h"

namespace quillo::shell {
namespace {

// Runs the event loop in short slices until the condition holds or the time is up. The condition
// is asked once more at the end, so one that came true during the last slice still counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// A window whose close is refused.
class StubbornWindow : public QWidget {
protected:
    // An ignored close event makes QWidget::close() return false and leaves the window on screen.
    void closeEvent(QCloseEvent *event) override { event->ignore(); }
};

class DelegateTest : public ::testing::Test {
protected:
    DelegateTest() { delegate.applicationDidFinishLaunching(); }
    ~DelegateTest() override
    {
        // Cleared here rather than left to member destruction, so that the closings have already
        // posted their work when settle() runs.
        windows.clear();
        // Work the closings posted must not reach the next test's delegate.
        settle();
    }

    QWidget *open(Qt::WindowFlags flags = Qt::Window)
    {
        // The fixture owns the widget, so the returned pointer is good only until windows.clear().
        // close() merely hides it, as delete-on-close is not set, and a test may show it again.
        windows.push_back(std::make_unique<QWidget>(nullptr, flags));
        QWidget *window = windows.back().get();
        window->resize(200, 120);
        window->show();
        // windowHandle() is null until the native window exists, hence the null check before
        // asking whether it is visible.
        EXPECT_TRUE(waitUntil([&] { return window->windowHandle() && window->windowHandle()->isVisible(); }));
        return window;
    }

    // Everything posted so far has run: the queue is first in, first out, so
    // a marker posted now runs after the delegate's pending check.
    static void settle()
    {
        bool ran = false;
        QMetaObject::invokeMethod(qApp, [&] { ran = true; }, Qt::QueuedConnection);
        EXPECT_TRUE(waitUntil([&] { return ran; }));
    }

    // Must stay above the delegate: members are built in this order, and the delegate is
    // constructed from this object.
    AppActivation activation;
    QuilloAppDelegate delegate{activation};
    std::vector<std::unique_ptr<QWidget>> windows;
};

TEST_F(DelegateTest, LaunchMakesTheApplicationRegularListensAndKeepsItRunning)
{
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    // With Qt's default of true, closing the last window would quit the application before it
    // could carry on as an accessory.
    EXPECT_FALSE(QGuiApplication::quitOnLastWindowClosed());
    EXPECT_FALSE(QuilloAppDelegate::applicationShouldTerminateAfterLastWindowClosed());
    InstanceChannelServer *listener = SingleInstanceGuard::startActivationListener();
    ASSERT_NE(listener, nullptr);
    EXPECT_TRUE(listener->isListening()) << listener->listenError();
    EXPECT_EQ(listener->socketPath().filename(), "com.quillo.app.activate");
    // Later starts (the shell's, a second launch) change nothing.
    EXPECT_EQ(SingleInstanceGuard::startActivationListener(), listener);
    EXPECT_TRUE(listener->isListening());
}

TEST_F(DelegateTest, ClosingTheMainWindowGoesAccessoryOnTheNextTurn)
{
    QWidget *main = open();
    // The spy is in place before the close, so it counts every change the close leads to; exactly
    // one is expected.
    QSignalSpy changes(&activation, &AppActivation::activationPolicyChanged);
    main->close();
    // Not at once: the check waits for the window to have left the screen.
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    ASSERT_TRUE(changes.wait(15000));
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::accessory);
    EXPECT_EQ(changes.size(), 1);
}

TEST_F(DelegateTest, WindowsThatCannotBeMainNeitherKeepNorEndRegular)
{
    // One row closes a single window and gives the policy expected afterwards. In the fourth row
    // the main window is open but minimised, so closing a tool window leaves nothing that counts
    // and the policy becomes accessory. In the last row a dialog that stays open is enough to keep
    // it regular.
    struct Case {
        const char *name;
        bool mainVisible;
        bool mainMinimised;
        Qt::WindowFlags closed;  // the window that closes
        Qt::WindowFlags stays;   // another window that stays open, if any
        ActivationPolicy expected;
    };
    const Qt::WindowFlags none;
    const Qt::WindowFlags hudPanel = Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                     Qt::WindowDoesNotAcceptFocus;
    const Case cases[] = {
        {"tool window closed beside the main window", true, false, Qt::Tool, none, ActivationPolicy::regular},
        {"splash closed beside the main window", true, false, Qt::SplashScreen, none, ActivationPolicy::regular},
        {"second main-able window closed beside the main window", true, false, Qt::Window, none,
         ActivationPolicy::regular},
        {"another window closed while the main window is minimised", true, true, Qt::Tool, none,
         ActivationPolicy::accessory},
        {"main window closed while a HUD panel shows", false, false, Qt::Window, hudPanel,
         ActivationPolicy::accessory},
        {"main window closed while a dialog shows", false, false, Qt::Window, Qt::Dialog,
         ActivationPolicy::regular},
    };
    for (const auto &row : cases) {
        SCOPED_TRACE(row.name);
        // The row before may have ended as accessory.
        activation.setActivationPolicy(ActivationPolicy::regular);
        QWidget *main = row.mainVisible ? open() : nullptr;
        if (main && row.mainMinimised) {
            main->showMinimized();
            // A window system may apply the minimised state later than the call, and closing the
            // other window before then would test the wrong case.
            ASSERT_TRUE(waitUntil([&] { return main->windowHandle()->windowStates() & Qt::WindowMinimized; }));
        }
        if (row.stays != none)
            open(row.stays);
        QWidget *closing = open(row.closed);
        // Lets work posted by the openings run first, so that a change seen later can only come
        // from the close.
        settle();
        ASSERT_EQ(activation.activationPolicy(), ActivationPolicy::regular);

        closing->close();
        settle();
        EXPECT_EQ(activation.activationPolicy(), row.expected);
        // Destroying the remaining windows can post checks too; they have to run before the next
        // row sets the policy back to regular.
        windows.clear();
        settle();
    }
}

TEST_F(DelegateTest, RefusedCloseLeavesTheApplicationRegular)
{
    windows.push_back(std::make_unique<StubbornWindow>());
    QWidget *main = windows.back().get();
    main->show();
    ASSERT_TRUE(waitUntil([&] { return main->windowHandle() && main->windowHandle()->isVisible(); }));
    EXPECT_FALSE(main->close());
    settle();
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
}

TEST_F(DelegateTest, ActivationFrontsTheMainWindowOrAsksForOne)
{
    QSignalSpy openRequests(&delegate, &QuilloAppDelegate::openMainWindowRequested);
    // None yet: regular, and one is asked for.
    activation.setActivationPolicy(ActivationPolicy::accessory);
    delegate.activationRequested();
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(openRequests.size(), 1);

    // A main window that was closed comes back; nothing new is asked for.
    QWidget *main = open();
    // Tells the activation object which window to bring back; the closed widget still exists
    // because the fixture owns it.
    activation.setMainWindow(main);
    main->close();
    ASSERT_TRUE(waitUntil([&] { return activation.activationPolicy() == ActivationPolicy::accessory; }));
    delegate.activationRequested();
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    EXPECT_TRUE(main->isVisible());
    EXPECT_EQ(openRequests.size(), 1);

    // A HUD panel is never taken for the main window.
    activation.setMainWindow(nullptr);
    // The count goes from 1 to 2 although the earlier window and this panel are both on screen:
    // neither is taken once the main window has been unset.
    open(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    delegate.activationRequested();
    EXPECT_EQ(openRequests.size(), 2);
}

TEST(DelegateMainWindowRuleTest, OnlyNormalWindowsAndDialogsThatTakeFocus)
{
    struct Case {
        Qt::WindowFlags flags;
        bool canBecomeMain;
    };
    // Qt's window types share bits: Window is 0x1, Dialog 0x3 and Tool 0xb. A rule that tested
    // only for the Dialog bits would let Tool through, so the type has to be compared as a whole.
    const Case cases[] = {
        {Qt::Window, true},
        {Qt::Dialog, true},
        {Qt::Tool, false},
        {Qt::Popup, false},
        {Qt::ToolTip, false},
        {Qt::SplashScreen, false},
        {Qt::Window | Qt::WindowDoesNotAcceptFocus, false},
        {Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus, false},
    };
    for (const auto &row : cases) {
        // Never shown: the rule is given nothing but the flags to go by.
        QWindow window;
        window.setFlags(row.flags);
        EXPECT_EQ(QuilloAppDelegate::canBecomeMainWindow(window), row.canBecomeMain) << row.flags.toInt();
    }
}

} // namespace
} // namespace quillo::shell
