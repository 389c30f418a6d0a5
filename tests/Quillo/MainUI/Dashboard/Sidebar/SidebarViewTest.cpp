// The sidebar on a real X display over a real dashboard model and stores in a
// temporary folder: the selected style, real clicks on every button, the
// hover style, and a click on the header. Writes a screenshot with each page
// selected. Skips without a display.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "DashboardTestStores.h"
#include "quillo/mainui/dashboard/sidebar/SidebarQmlTypes.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::sidebar {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;

// In their order from top to bottom. Each is the name the model reports and also the end of the
// button's item name, so "home" is looked up as sidebarNav_home.
const char *const kButtons[] = {"home", "transcribe", "compose", "settings"};

// Each test gets a fresh window of 172 by 520 over its own stores and drives it with real mouse
// events. The checks read properties of the QML items, so they depend on the item and property
// names used there.
class SidebarViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip here leaves out the test body, but TearDown still runs, with view and engine
        // null.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerSidebarQmlTypes();
        engine = std::make_unique<QQmlEngine>();
        view = showPageView(*engine, QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Sidebar/SidebarView.qml")),
                            {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(dashboard.get())}}, QSize(172, 520));
        // A fatal failure in SetUp keeps the test body from running, so the tests use view
        // unchecked.
        ASSERT_NE(view, nullptr);
        settle();
    }

    // The view goes before the engine it was created on. Deferred deletes are sent in between,
    // since no event loop runs here to deliver them and objects of the scene may still need the
    // engine.
    void TearDown() override
    {
        view.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        engine.reset();
    }

    QQuickItem *button(const char *name)
    {
        return findItem(view.get(), QStringLiteral("sidebarNav_") + QString::fromLatin1(name));
    }
    static QQuickItem *part(QQuickItem *root, const char *name) { return findItem(root, QString::fromLatin1(name)); }
    static double titleAlpha(QQuickItem *b)
    {
        return part(b, "sidebarNavTitle")->property("color").value<QColor>().alphaF();
    }
    static double backgroundAlpha(QQuickItem *b)
    {
        return part(b, "sidebarNavBackground")->property("color").value<QColor>().alphaF();
    }
    // The colours fade between styles, so one read too early has a value in between. A single
    // button still fading is enough for true.
    bool fading()
    {
        for (const auto *name : kButtons)
            if (button(name)->property("isFading").toBool())
                return true;
        return false;
    }
    // Needed before a colour is checked. An ASSERT in a helper ends only the helper: in SetUp the
    // failure stops the test, elsewhere the caller goes on.
    void settle()
    {
        ASSERT_TRUE(settleAnimations(view.get()));
        ASSERT_TRUE(pumpUntil([&] { return !fading(); }, 10s));
    }
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, sceneCentre(target));
    }
    // Only `selected` has the selected style; nothing is hovered.
    void expectSelected(const char *selected)
    {
        for (const auto *name : kButtons) {
            SCOPED_TRACE(name);
            // A comparison of text, as two equal names need not share one pointer.
            const bool isSelected = std::string_view(name) == selected;
            EXPECT_EQ(button(name)->property("isSelected").toBool(), isSelected);
            EXPECT_NEAR(titleAlpha(button(name)), isSelected ? 1.0 : 0.375, 0.01);
            EXPECT_NEAR(backgroundAlpha(button(name)), isSelected ? 0.078 : 0.0, 0.01);
        }
    }

    // The order of declaration matters: dashboard is built from stores, and members are destroyed
    // in reverse, so stores goes last.
    testing::DashboardTestStores stores;
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard = stores.makeDashboard();
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<QQuickView> view;
};

TEST_F(SidebarViewTest, ButtonsInOrderWithTheirTitlesAndHomeSelected)
{
    const char *titles[] = {"Home", "Transcribe", "Compose", "Settings"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(part(button(kButtons[i]), "sidebarNavTitle")->property("text").toString(),
                  QString::fromLatin1(titles[i]));
    EXPECT_EQ(part(button("settings"), "sidebarNavSymbol")->property("name").toString(), QStringLiteral("gearshape"));
    // Top to bottom, Settings at the bottom 12 above the edge, 2 apart in the list.
    auto top = [&](const char *name) { return button(name)->mapToScene(QPointF(0, 0)).y(); };
    EXPECT_LT(top("home"), top("transcribe"));
    // 34 from top to top is a button 32 high and the gap of 2.
    EXPECT_NEAR(top("transcribe") - top("home"), 34, 0.5);
    EXPECT_LT(top("compose"), top("settings"));
    // In a view 520 high the button's bottom edge is at 508.
    EXPECT_NEAR(top("settings") + button("settings")->height(), view->height() - 12, 0.5);
    EXPECT_NEAR(button("home")->width(), 148, 0.5);
    expectSelected("home");
}

TEST_F(SidebarViewTest, AClickSelectsItsPage)
{
    // Counts the model's changes. The walk starts with Home selected and visits it last, so each
    // of the four clicks is a change.
    QSignalSpy changes(dashboard.get(), &viewmodels::DashboardViewModel::selectedNavChanged);
    for (const auto *name : {"transcribe", "compose", "settings", "home"}) {
        SCOPED_TRACE(name);
        click(button(name));
        ASSERT_TRUE(pumpUntil([&] { return dashboard->selectedNavName() == QString::fromLatin1(name); }, 10s));
        // Off the button just clicked, as expectSelected() wants no hover.
        QTest::mouseMove(view.get(), QPoint(160, 250));
        settle();
        expectSelected(name);
        EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("sidebar-") + QString::fromLatin1(name)));
    }
    EXPECT_EQ(changes.count(), 4);

    // The selected one again changes nothing.
    click(button("home"));
    // There is no change to wait for, so events run for a moment to let a wrong one arrive.
    pump(50ms);
    EXPECT_EQ(changes.count(), 4);
    EXPECT_EQ(dashboard->selectedNavName(), QStringLiteral("home"));

    // The header is not a button.
    click(findItem(view.get(), QStringLiteral("sidebarHeader")));
    pump(50ms);
    EXPECT_EQ(changes.count(), 4);
}

TEST_F(SidebarViewTest, HoverBrightensOnlyUnselectedButtons)
{
    QTest::mouseMove(view.get(), sceneCentre(button("compose")));
    ASSERT_TRUE(pumpUntil([&] { return button("compose")->property("isHovered").toBool(); }, 10s));
    settle();
    EXPECT_NEAR(titleAlpha(button("compose")), 0.7, 0.01);
    EXPECT_NEAR(backgroundAlpha(button("compose")), 0.06, 0.01);
    EXPECT_NEAR(titleAlpha(button("transcribe")), 0.375, 0.01);
    EXPECT_TRUE(saveScreenshot(view.get(), QStringLiteral("sidebar-hover-compose")));

    // Hovering Home ends the hover on Compose, whose title falls back from 0.7 to 0.375. Home
    // keeps its selected style, so the selection outranks the hover.
    QTest::mouseMove(view.get(), sceneCentre(button("home")));
    ASSERT_TRUE(pumpUntil([&] { return button("home")->property("isHovered").toBool(); }, 10s));
    settle();
    EXPECT_NEAR(titleAlpha(button("home")), 1.0, 0.01);
    EXPECT_NEAR(backgroundAlpha(button("home")), 0.078, 0.01);
    EXPECT_NEAR(titleAlpha(button("compose")), 0.375, 0.01);
    EXPECT_NEAR(backgroundAlpha(button("compose")), 0.0, 0.01);
}

} // namespace
} // namespace quillo::mainui::dashboard::sidebar
