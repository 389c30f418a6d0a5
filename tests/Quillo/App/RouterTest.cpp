/*
 * Checks that opening a route emits openMainUI with the route's text whether or not a main window
 * is set, and that a window that is set gets shown and made active. Each test builds an
 * AppActivation and a router that refers to it, then reads the outcome from signal spies, the
 * activation object and real widgets. The window goes to the activation, not to the router, so
 * setMainWindow has to come before open. Window activation arrives through the event loop, so
 * those checks poll.
 */
#include "quillo/shell/SystemMainUIRouter.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "quillo/shell/AppActivation.h"

namespace quillo::shell {
namespace {

// Processes events until the condition holds or 10 s have passed. The condition is asked once more
// at the end, so one that turns true in the last round still counts.
bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(10000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return condition();
}

int topLevelWidgetCount()
{
    return static_cast<int>(QApplication::topLevelWidgets().size());
}

TEST(RouterTest, RoutesAreAnnouncedWithTheirText)
{
    AppActivation activation;
    SystemMainUIRouter router(activation);
    QSignalSpy opened(&router, &SystemMainUIRouter::openMainUI);

    router.open(app::MainUIRoute::onboarding);
    router.open(app::MainUIRoute::transcribe);
    router.open(app::MainUIRoute::settings);

    // Fatal, because at(0) to at(2) below need three recorded signals.
    ASSERT_EQ(opened.size(), 3);
    EXPECT_EQ(opened.at(0).at(0).toString(), "onboarding");
    EXPECT_EQ(opened.at(1).at(0).toString(), "transcribe");
    EXPECT_EQ(opened.at(2).at(0).toString(), "settings");
    EXPECT_STREQ(SystemMainUIRouter::openNotification, "Quillo.OpenMainUI");
    EXPECT_STREQ(SystemMainUIRouter::routeKey, "route");
}

TEST(RouterTest, WithoutAMainWindowNoneIsCreatedAndTheRouteStillGoesOut)
{
    AppActivation activation;
    SystemMainUIRouter router(activation);
    QSignalSpy opened(&router, &SystemMainUIRouter::openMainUI);
    QSignalSpy policy(&activation, &AppActivation::activationPolicyChanged);
    // Taken before open, so the check below does not assume that the process starts without
    // top-level widgets.
    const int windowsBefore = topLevelWidgetCount();

    router.open(app::MainUIRoute::transcribe);

    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(policy.size(), 1);
    EXPECT_EQ(activation.mainWindow(), nullptr);
    EXPECT_EQ(topLevelWidgetCount(), windowsBefore);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "transcribe");
}

TEST(RouterTest, AnOpenMainWindowBehindAnotherIsFronted)
{
    AppActivation activation;
    SystemMainUIRouter router(activation);
    QSignalSpy opened(&router, &SystemMainUIRouter::openMainUI);

    auto mainWindow = std::make_unique<QWidget>();
    mainWindow->setWindowTitle("Quillo");
    mainWindow->resize(320, 200);
    mainWindow->show();
    auto other = std::make_unique<QWidget>();
    other->setWindowTitle("Other");
    other->resize(320, 200);
    other->show();
    other->activateWindow();
    // The other window must really be active first; otherwise mainWindow could already be in front
    // and the test would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return other->isActiveWindow(); }));
    activation.setMainWindow(mainWindow.get());

    router.open(app::MainUIRoute::onboarding);

    EXPECT_TRUE(waitUntil([&] { return mainWindow->isActiveWindow(); }));
    EXPECT_TRUE(mainWindow->isVisible());
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.at(0).at(0).toString(), "onboarding");
}

TEST(RouterTest, AHiddenMainWindowIsShownAgain)
{
    AppActivation activation;
    SystemMainUIRouter router(activation);
    auto mainWindow = std::make_unique<QWidget>();
    mainWindow->resize(320, 200);
    // This widget has not been shown yet, so its visibility below can come only from open.
    activation.setMainWindow(mainWindow.get());

    router.open(app::MainUIRoute::settings);

    EXPECT_TRUE(waitUntil([&] { return mainWindow->isVisible() && mainWindow->isActiveWindow(); }));
}

} // namespace
} // namespace quillo::shell
