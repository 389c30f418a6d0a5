// The About tab on a real X display over its own update state: the version,
// the "Updates" row in every phase with real clicks on its buttons, the links
// with hover and clicks. Writes a screenshot per phase. Skips without a
// display.
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "PagesViewTest.h"
#include "quillo/mainui/dashboard/pages/AboutTabModel.h"
#include "quillo/mainui/dashboard/pages/AboutUpdatesAction.h"
#include "quillo/testing/ViewTestSupport.h"
#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using update::UpdatePhase;

// Fixture that joins one update state, counters for the model's callbacks and the loaded page. The
// model holds a pointer to updateState and callbacks that capture the fixture, so both must
// outlive it; declaring model last also makes it the first of these members to be destroyed.
class AboutTabViewTest : public PagesViewTest {
protected:
    void releaseModels() override
    {
        model.reset();
    }

    // Builds a new model from the current update state and loads the page over it, so a phase set
    // before this call is the one the page starts with. The ASSERT inside leaves only this method
    // when it fails; the calling test goes on.
    void show(std::optional<std::string> version = std::string("1.4.2"), bool updaterRunning = true)
    {
        AboutTabModel::Dependencies dependencies;
        dependencies.updateState = &updateState;
        // Counts the call and moves the phase on to Downloading, which is what takes the row out
        // of its offer to install.
        dependencies.installUpdate = [this] {
            ++installs;
            updateState.setPhase(UpdatePhase::Downloading{"2.0.1"});
        };
        // Only counts and leaves the phase alone, so a test that clicks the check button stays in
        // the phase it has set.
        dependencies.checkForUpdates = [this] { ++checks; };
        // Records the address instead of opening a browser; returning true reports it as opened.
        dependencies.openAddress = [this](const QString &address) {
            opened.push_back(address);
            return true;
        };
        dependencies.version = version;
        dependencies.updaterRunning = updaterRunning;
        model = std::make_unique<AboutTabModel>(std::move(dependencies));
        ASSERT_TRUE(showPage(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/AboutTab.qml")),
                             {{QStringLiteral("model"), QVariant::fromValue<QObject *>(model.get())}},
                             QSize(520, 420)));
        settle();
    }

    // Opacity of the item's colour, from 0 to 1. This is separate from the item's own opacity
    // property, which the tests read for the arrows.
    static double alpha(QQuickItem *item) { return item->property("color").value<QColor>().alphaF(); }
    void screenshot(const QString &name) { EXPECT_TRUE(saveScreenshot(view.get(), name)); }

    update::UpdateState updateState;
    int installs = 0;
    int checks = 0;
    std::vector<QString> opened;
    std::unique_ptr<AboutTabModel> model;
};

TEST_F(AboutTabViewTest, ShowsTheVersion)
{
    show();
    EXPECT_EQ(itemText(item("aboutVersion")), QStringLiteral("Version 1.4.2"));
}

TEST_F(AboutTabViewTest, WithoutAVersionItIsDev)
{
    show(std::nullopt);
    EXPECT_EQ(itemText(item("aboutVersion")), QStringLiteral("Version dev"));
}

TEST_F(AboutTabViewTest, AnOfferedUpdateIsInstalledAndTheRowMovesOn)
{
    updateState.setPhase(UpdatePhase::Available{"2.0.1"});
    show();
    ASSERT_TRUE(shown(item("aboutUpdateButton")));
    EXPECT_EQ(itemText(item("aboutUpdateAvailable")), QStringLiteral("2.0.1 available"));
    EXPECT_FALSE(shown(item("aboutCheckForUpdates")));
    screenshot(QStringLiteral("about-available"));

    click(item("aboutUpdateButton"));
    // The click sets Downloading through the install callback, and the check button is what that
    // phase shows. Waiting for it proves that the row followed the state, not just that the
    // callback ran.
    ASSERT_TRUE(pumpUntil([&] { return shown(item("aboutCheckForUpdates")); }, 10s));
    EXPECT_EQ(installs, 1);
    EXPECT_EQ(checks, 0);
    EXPECT_FALSE(shown(item("aboutUpdateButton")));
}

TEST_F(AboutTabViewTest, EveryOtherPhaseOffersACheck)
{
    struct Case {
        UpdatePhase phase;
        const char *name;
    };
    // Lists the phases other than Available, each with the name of its screenshot. The page is
    // loaded once, and these phases then pass through the same live row.
    const Case cases[] = {
        {UpdatePhase::Idle{}, "about-idle"},
        {UpdatePhase::Checking{}, "about-checking"},
        {UpdatePhase::Downloading{"2.0.1"}, "about-downloading"},
        {UpdatePhase::Extracting{"2.0.1"}, "about-extracting"},
        {UpdatePhase::ReadyToInstall{"2.0.1"}, "about-ready-to-install"},
        {UpdatePhase::Error{"The feed could not be read."}, "about-error"},
    };
    show();
    // Running total over the loop: the first phase must bring checks to 1, the sixth to 6. A click
    // that is lost or counted twice therefore fails in the phase where it happens.
    int expectedChecks = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        updateState.setPhase(c.phase);
        ASSERT_TRUE(pumpUntil([&] { return shown(item("aboutCheckForUpdates")); }, 10s));
        EXPECT_FALSE(shown(item("aboutUpdateButton")));
        EXPECT_EQ(itemText(item(item("aboutCheckForUpdates"), "ghostTextButtonLabel")),
                  QStringLiteral("Check for updates"));
        settle();
        screenshot(QString::fromLatin1(c.name));
        click(item("aboutCheckForUpdates"));
        ++expectedChecks;
        ASSERT_TRUE(pumpUntil([&] { return checks == expectedChecks; }, 10s));
    }
    EXPECT_EQ(installs, 0);
}

TEST_F(AboutTabViewTest, WithoutARunningUpdaterTheRowSaysSoAndOffersNoCheck)
{
    // Available is in the list on purpose: without a running updater, even an offered version must
    // give way to the "not configured" text.
    for (const UpdatePhase &phase : {UpdatePhase{UpdatePhase::Idle{}}, UpdatePhase{UpdatePhase::Error{"x"}},
                                     UpdatePhase{UpdatePhase::Available{"2.0.1"}}}) {
        // The index of the phase's active alternative tells in a failure message which round it
        // was.
        SCOPED_TRACE(phase.value.index());
        updateState.setPhase(phase);
        show(std::string("1.4.2"), false);
        ASSERT_TRUE(shown(item("aboutUpdatesNotConfigured")));
        EXPECT_EQ(itemText(item("aboutUpdatesNotConfigured")),
                  QString::fromLatin1(AboutUpdatesAction::kNotConfiguredText));
        EXPECT_FALSE(shown(item("aboutCheckForUpdates")));
        EXPECT_FALSE(shown(item("aboutUpdateButton")));
        // Calls the model directly, since there is no button left to click. The count staying at 0
        // shows that the model itself declines, not only that the page hides the button.
        model->checkForUpdates();
        EXPECT_EQ(checks, 0);
    }
    screenshot(QStringLiteral("about-not-configured"));
}

TEST_F(AboutTabViewTest, LinksBrightenWhileHoveredAndOpenTheirAddresses)
{
    show();
    auto *website = item("aboutLinkWebsite");
    ASSERT_NE(website, nullptr);
    auto *label = item(website, "aboutLinkLabel");
    auto *arrow = item(website, "aboutLinkArrow");
    // Values at rest: the caption's colour is at 0.6 and the arrow's opacity at 0.2. Hovering
    // raises them to 0.9 and 0.5.
    EXPECT_NEAR(alpha(label), 0.6, 0.01);
    EXPECT_NEAR(arrow->property("opacity").toDouble(), 0.2, 0.01);

    QTest::mouseMove(view.get(), sceneCentre(label));
    ASSERT_TRUE(pumpUntil([&] { return website->property("isHovered").toBool(); }, 10s));
    // isHovered changes before the look has to be final, so the page settles before the opacities
    // are read.
    settle();
    EXPECT_NEAR(alpha(label), 0.9, 0.01);
    EXPECT_NEAR(arrow->property("opacity").toDouble(), 0.5, 0.01);
    // A different link must keep its resting colour, which shows that hovering is tracked per link
    // and not for the whole list.
    EXPECT_NEAR(alpha(item(item("aboutLinkRepository"), "aboutLinkLabel")), 0.6, 0.01);
    screenshot(QStringLiteral("about-link-hovered"));

    // A point near the window's corner, away from the links, ends the hover.
    QTest::mouseMove(view.get(), QPoint(5, 5));
    ASSERT_TRUE(pumpUntil([&] { return !website->property("isHovered").toBool(); }, 10s));
    settle();
    EXPECT_NEAR(alpha(label), 0.6, 0.01);

    // The order of these clicks is the order expected in opened: repository, web site,
    // documentation. The last one goes to the arrow, so both the caption and the arrow are shown
    // to take clicks.
    click(item(item("aboutLinkRepository"), "aboutLinkLabel"));
    click(label);
    click(item(item("aboutLinkDocumentation"), "aboutLinkArrow"));
    ASSERT_TRUE(pumpUntil([&] { return opened.size() == 3; }, 10s));
    EXPECT_EQ(opened[0], QString::fromLatin1(AboutTabModel::kRepositoryAddress));
    EXPECT_EQ(opened[1], QString::fromLatin1(AboutTabModel::kWebsiteAddress));
    EXPECT_EQ(opened[2], opened[1]) << "the documentation is the web site";

    // The empty stretch between a caption and its arrow takes no click.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                      website->mapToScene(QPointF(website->width() * 0.6, website->height() / 2)).toPoint());
    // There is no change to wait for when nothing should happen, so events run for 50 ms to let an
    // unwanted click arrive before the count is compared.
    pump(50ms);
    EXPECT_EQ(opened.size(), 3u);
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
