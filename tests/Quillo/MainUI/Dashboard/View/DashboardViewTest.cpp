// The dashboard view on a real X display at the window's size, over real
// stores in a temporary folder and a fake permission client: both faces, the
// onboarding's flag change replacing its face, real clicks on the sidebar
// switching the pages, and the Transcribe page's rows opening their
// sub-pages, which stay open across a visit to Home. Writes screenshots of
// both faces and of every page. Skips without a display.
#include <QPointer>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "DashboardTestStores.h"
#include "quillo/mainui/dashboard/pages/RelativeTimeFormatter.h"
#include "quillo/mainui/dashboard/view/DashboardViewQmlTypes.h"
#include "quillo/mainui/dashboard/view/DashboardViewState.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/testing/ViewTestSupport.h"
#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::view {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using Status = platform::fakes::FakePermissionClient::Status;

// Runs the whole view in a window of 960 by 640. No test here calls appeared(), so the gate's
// first run has to come from the view itself. The tests wait with pumpUntil(), since the QML may
// need some turns of the event loop to follow a change of the state.
class DashboardViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerDashboardViewQmlTypes();
    }

    // The view reads from the state, so it goes first, then the engine, then the state. Deferred
    // deletes are sent twice: once for what the view leaves behind while the engine still exists,
    // once for what the state leaves, such as the onboarding's model. After a skip all three are
    // null and the resets do nothing.
    void TearDown() override
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine.reset();
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void grantAll()
    {
        permissions.accessibility = true;
        permissions.inputMonitoring = true;
        permissions.microphone = Status::authorized;
    }

    // Called by each test after its permissions and flag are set, because the gate first runs when
    // the view is shown.
    void show()
    {
        DashboardViewState::Dependencies dependencies{permissions, stores.providers, stores.clock,
                                                      app::MLXCompatibilityStatus::Compatible{}};
        dependencies.home.updateState = &updateState;
        // A fixed locale keeps the home page's times, and so the screenshots, independent of the
        // machine's language.
        dependencies.home.formatter = &english;
        state = std::make_unique<DashboardViewState>(*dashboard, std::move(dependencies));
        engine = std::make_unique<QQmlEngine>();
        view = showPageView(*engine,
                            QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/View/DashboardView.qml")),
                            {{QStringLiteral("viewState"), QVariant::fromValue<QObject *>(state.get())}},
                            QSize(960, 640));
        ASSERT_NE(view, nullptr);
        settle();
    }

    void settle() { ASSERT_TRUE(settleAnimations(view.get())); }
    // Null when no such item is found, so it also tells whether a face or page exists. Look an
    // item up again after a switch, as the old pointer may be dead.
    QQuickItem *item(const char *name) { return findItem(view.get(), QString::fromLatin1(name)); }
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }
    // The other face has to be gone, not just hidden, so a half finished swap counts as neither
    // face.
    bool onboardingShown() { return shown(item("onboardingView")) && !item("sidebarView"); }
    bool dashboardShown() { return shown(item("sidebarView")) && !item("onboardingView"); }
    // The page beside the sidebar is `name`, and no other page exists.
    bool pageShown(const char *name)
    {
        // Compares wish and state for all six pages, so the result is false as long as the old
        // page is still visible. The name must be one of these six: another one would pass as
        // shown when no page is.
        for (const char *other : {"homePage", "transcribePage", "hotwordSettingsPage", "textReplacementsPage",
                                  "composePage", "settingsPage"})
            if ((std::string_view(other) == name) != shown(item(other)))
                return false;
        return true;
    }

    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        // Rows of a scrolling page are brought into view first.
        if (QQuickItem *page = item("transcribePage"); page && page->isAncestorOf(target)) {
            // The height of the row's centre within the page's visible area, as the centre is the
            // point clicked.
            const double y = target->mapToItem(page, QPointF(0, target->height() / 2)).y();
            if (y < 0 || y > page->height()) {
                const double contentY = page->property("contentY").toDouble();
                // Scrolls the row's centre to the middle. With a page 640 high, contentY 0 and y
                // 700 this gives 0 + 700 - 320 = 380, and the centre lands at 320. For a row near
                // the top the sum can be negative, and the limit of 0 keeps the page from
                // scrolling past its start.
                page->setProperty("contentY", std::max(0.0, contentY + y - page->height() / 2));
                settle();
            }
        }
        // Taken only now, after the scrolling has moved the row.
        const auto point = sceneCentre(target);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, point);
    }
    void clickNav(const char *name) { click(findItem(view.get(), QStringLiteral("sidebarNav_") + QString::fromLatin1(name))); }
    bool waitForPage(const char *name) { return pumpUntil([&] { return pageShown(name); }, 20s); }
    // The sidebar's selection has finished moving.
    bool sidebarSettled()
    {
        // A missing button counts as settled, so this holds on the onboarding face too, where
        // there is no sidebar.
        for (const char *name : {"home", "transcribe", "compose", "settings"})
            if (QQuickItem *button = findItem(view.get(), QStringLiteral("sidebarNav_") + QString::fromLatin1(name));
                button && button->property("isFading").toBool())
                return false;
        return true;
    }
    void screenshot(const QString &name)
    {
        // The pointer off the sidebar, so no button shows its hover.
        QTest::mouseMove(view.get(), QPoint(950, 630));
        // Moving the pointer away can itself start a fade, so the settling comes after it.
        settle();
        ASSERT_TRUE(pumpUntil([&] { return sidebarSettled(); }, 10s));
        EXPECT_TRUE(saveScreenshot(view.get(), name));
    }

    // Built from top to bottom and destroyed in reverse: what the state and the view refer to is
    // declared before them.
    testing::DashboardTestStores stores;
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard = stores.makeDashboard();
    platform::fakes::FakePermissionClient permissions;
    update::UpdateState updateState;
    pages::RelativeTimeFormatter english{"en_US"};
    std::unique_ptr<DashboardViewState> state;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
};

TEST_F(DashboardViewTest, FirstStartShowsTheOnboardingFace)
{
    show();
    ASSERT_TRUE(pumpUntil([&] { return onboardingShown(); }, 20s));
    EXPECT_EQ(item("onboardingView")->size(), QSizeF(960, 640));
    EXPECT_TRUE(state->onboarding()->isStarted()) << "the onboarding starts its flow when it comes on screen";
    EXPECT_FALSE(stores.settings->onboardingCompleted());
    EXPECT_EQ(permissions.accessibilityPrompts, 0);
    screenshot(QStringLiteral("dashboard-view-onboarding"));
}

TEST_F(DashboardViewTest, TheOnboardingsFlagChangeReplacesTheFace)
{
    grantAll();
    show();
    ASSERT_TRUE(pumpUntil([&] { return onboardingShown(); }, 20s));
    // Taken before the flag changes, since afterwards the state no longer gives it out.
    QPointer<QObject> flow = state->onboarding();

    // What "Finish" writes.
    stores.settings->setOnboardingCompleted(true);
    ASSERT_TRUE(pumpUntil([&] { return dashboardShown(); }, 20s));
    EXPECT_TRUE(pageShown("homePage"));
    ASSERT_TRUE(pumpUntil([&] { return flow.isNull(); }, 20s)) << "the onboarding's model goes with its face";

    // A later reset (a permission found missing) brings it back.
    permissions.microphone = Status::denied;
    // With the flag false the gate chooses the onboarding whatever the permissions are, so the
    // microphone's grace doesn't delay it.
    stores.settings->setOnboardingCompleted(false);
    ASSERT_TRUE(pumpUntil([&] { return onboardingShown(); }, 20s));
    ASSERT_NE(state->onboarding(), nullptr);
    EXPECT_TRUE(state->onboarding()->isStarted());
}

TEST_F(DashboardViewTest, AMissingPermissionAtTheStartForgetsTheCompletedOnboarding)
{
    grantAll();
    permissions.microphone = Status::notDetermined;
    stores.settings->setOnboardingCompleted(true);
    show();
    // The microphone counts as missing once it stayed so for its grace (the
    // sound server may still be starting at login); until then nothing resets.
    ASSERT_TRUE(pumpUntil([&] { return dashboardShown(); }, 20s));
    EXPECT_TRUE(stores.settings->onboardingCompleted());
    // The grace runs on the stores' clock, so however long the window took to come up, it passes
    // only here.
    stores.clock.advance(3s);
    ASSERT_TRUE(pumpUntil([&] { return onboardingShown(); }, 20s));
    EXPECT_FALSE(stores.settings->onboardingCompleted());
    EXPECT_EQ(permissions.microphoneRequests, 0);
}

// The layout is checked edge to edge: the sidebar, a divider 1 wide, and the page in what is left
// of 960. A sidebar 172 wide, for example, would put the divider at 172 and the page at 173, and
// leave the page 787 wide.
TEST_F(DashboardViewTest, DashboardFaceHasTheSidebarTheDividerAndTheHomePage)
{
    grantAll();
    stores.settings->setOnboardingCompleted(true);
    show();
    ASSERT_TRUE(pumpUntil([&] { return dashboardShown(); }, 20s));
    ASSERT_TRUE(waitForPage("homePage"));
    settle();

    QQuickItem *sidebar = item("sidebarView");
    QQuickItem *divider = item("dashboardDivider");
    QQuickItem *page = item("dashboardPage");
    ASSERT_NE(divider, nullptr);
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(sidebar->mapToScene(QPointF(0, 0)), QPointF(0, 0));
    EXPECT_EQ(sidebar->height(), 640);
    EXPECT_EQ(divider->mapToScene(QPointF(0, 0)), QPointF(sidebar->width(), 0));
    EXPECT_EQ(divider->size(), QSizeF(1, 640));
    const QColor line = divider->property("color").value<QColor>();
    // The mask drops the alpha byte, leaving pure white. The alpha is checked on its own, with
    // room for a value rounded to 8 bits: 20 of 255 is 0.0784.
    EXPECT_EQ(line.rgb() & 0xffffff, 0xffffffu);
    EXPECT_NEAR(line.alphaF(), 0.08, 0.005);
    EXPECT_EQ(page->mapToScene(QPointF(0, 0)), QPointF(sidebar->width() + 1, 0));
    EXPECT_EQ(page->size(), QSizeF(960 - sidebar->width() - 1, 640));
    EXPECT_EQ(item("homePage")->size(), page->size());
    EXPECT_EQ(item("dashboardView")->property("color").value<QColor>(), QColor(28, 28, 30));
    screenshot(QStringLiteral("dashboard-view-home"));
}

TEST_F(DashboardViewTest, SidebarClicksSwitchThePages)
{
    grantAll();
    stores.settings->setOnboardingCompleted(true);
    show();
    ASSERT_TRUE(pumpUntil([&] { return dashboardShown(); }, 20s));

    // Starts from Home and comes back to it last, so each step really changes the page.
    const std::pair<const char *, const char *> steps[] = {
        {"transcribe", "transcribePage"}, {"compose", "composePage"}, {"settings", "settingsPage"},
        {"home", "homePage"}};
    for (const auto &[nav, page] : steps) {
        SCOPED_TRACE(nav);
        clickNav(nav);
        ASSERT_TRUE(waitForPage(page));
        EXPECT_EQ(dashboard->selectedNavName(), QString::fromLatin1(nav));
        screenshot(QStringLiteral("dashboard-view-page-") + QString::fromLatin1(nav));
    }
}

// Follows the two sub-page flags through the real view. Clicks on the rows open the sub-pages, and
// the flags are cleared through the view models.
TEST_F(DashboardViewTest, SubPagesOpenFromTranscribeAndStayOpenAcrossHome)
{
    grantAll();
    stores.settings->setOnboardingCompleted(true);
    show();
    ASSERT_TRUE(pumpUntil([&] { return dashboardShown(); }, 20s));

    clickNav("transcribe");
    ASSERT_TRUE(waitForPage("transcribePage"));
    // A row still moving could be missed by a click on the place where it was found.
    settle();
    click(item("textReplacementsRow"));
    ASSERT_TRUE(waitForPage("textReplacementsPage"));
    // The sub-page works on the same object that holds the flag which opened it.
    EXPECT_EQ(item("textReplacementsPage")->property("viewModel").value<QObject *>(),
              dashboard->transcribeSettingsViewModelObject());
    EXPECT_EQ(dashboard->selectedNavName(), QStringLiteral("transcribe")) << "the sidebar keeps Transcribe";
    screenshot(QStringLiteral("dashboard-view-page-text-replacements"));

    // Back on the Transcribe page, the hotword row.
    dashboard->transcribeSettingsViewModel().setShowTextReplacements(false);
    ASSERT_TRUE(waitForPage("transcribePage"));
    settle();
    click(item("hotwordCorrectionRow"));
    ASSERT_TRUE(waitForPage("hotwordSettingsPage"));
    EXPECT_EQ(item("hotwordSettingsPage")->property("viewModel").value<QObject *>(),
              dashboard->hotwordEditorViewModelObject());
    screenshot(QStringLiteral("dashboard-view-page-hotwords"));

    clickNav("home");
    ASSERT_TRUE(waitForPage("homePage"));
    clickNav("transcribe");
    ASSERT_TRUE(waitForPage("hotwordSettingsPage")) << "its flag is still set";

    // Both flags: the hotword page wins; closing it shows the other.
    dashboard->transcribeSettingsViewModel().setShowTextReplacements(true);
    // waitForPage() would succeed at once here, as the hotword page is already shown. Running
    // events for a moment gives a wrong switch time to appear.
    pump(50ms);
    EXPECT_TRUE(pageShown("hotwordSettingsPage"));
    dashboard->hotwordEditorViewModel().setShowHotwordSettings(false);
    ASSERT_TRUE(waitForPage("textReplacementsPage"));
}

// Compares object pointers: each page must work on the very models the dashboard and the state
// hold. The pages are reached by clicking, because a page has to be shown before its item is
// looked up.
TEST_F(DashboardViewTest, PagesGetTheirModels)
{
    grantAll();
    stores.settings->setOnboardingCompleted(true);
    show();
    ASSERT_TRUE(pumpUntil([&] { return dashboardShown(); }, 20s));
    EXPECT_EQ(item("homePage")->property("model").value<QObject *>(), state->homePageModel());
    EXPECT_EQ(item("sidebarView")->property("viewModel").value<QObject *>(), dashboard.get());

    clickNav("transcribe");
    ASSERT_TRUE(waitForPage("transcribePage"));
    QQuickItem *transcribe = item("transcribePage");
    EXPECT_EQ(transcribe->property("engineViewModel").value<QObject *>(), dashboard->engineSelectionViewModelObject());
    EXPECT_EQ(transcribe->property("settingsViewModel").value<QObject *>(), dashboard->transcribeSettingsViewModelObject());
    EXPECT_EQ(transcribe->property("hotwordViewModel").value<QObject *>(), dashboard->hotwordEditorViewModelObject());
    EXPECT_EQ(transcribe->property("accountViewModel").value<QObject *>(), dashboard->accountViewModelObject());

    clickNav("compose");
    ASSERT_TRUE(waitForPage("composePage"));
    EXPECT_EQ(item("composePage")->property("viewModel").value<QObject *>(), dashboard.get());
    clickNav("settings");
    ASSERT_TRUE(waitForPage("settingsPage"));
    EXPECT_EQ(item("settingsPage")->property("viewModel").value<QObject *>(), dashboard.get());
}

} // namespace
} // namespace quillo::mainui::dashboard::view
