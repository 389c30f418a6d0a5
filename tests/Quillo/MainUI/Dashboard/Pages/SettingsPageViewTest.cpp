// The settings page on a real X display over real stores in a temporary
// folder: real clicks on the tabs, a hovered tab, the General tab's switches
// writing through to the settings file, the Fn/Globe warning, the threshold
// slider dragged past both ends, and the model section over a models folder
// of its own. Writes screenshots of the General and Advanced tabs and of a
// hovered tab. Skips without a display.
#include <QAudioDevice>
#include <QMediaDevices>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "PagesViewTest.h"
#include "DashboardTestStores.h"
#include "quillo/audio/PreferredAudioInput.h"
#include "quillo/audio/PulseServerProbe.h"
#include "quillo/bridge/ByteCountFormat.h"
#include "quillo/interaction/HotkeyConfigValue.h"
#include "quillo/mainui/dashboard/pages/SettingsValueTexts.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/settings/HotkeyConfig.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
namespace fs = std::filesystem;

// Tests may prepare the stores before show(), which builds the dashboard view model from them and
// opens the page on it.
class SettingsPageViewTest : public PagesViewTest {
protected:
    // The base fixture's hook for letting go of view models. The dashboard is the only one this
    // fixture owns.
    void releaseModels() override
    {
        dashboard.reset();
    }

    void show()
    {
        // Made on the first call and not in the fixture's set-up, so a test can first replace the
        // settings store or fill the models folder.
        if (!dashboard)
            dashboard = stores.makeDashboard();
        ASSERT_TRUE(showPage(QUrl(QStringLiteral("qrc:/qt/qml/Quillo/MainUI/Dashboard/Pages/SettingsPageView.qml")),
                             {{QStringLiteral("viewModel"), QVariant::fromValue<QObject *>(dashboard.get())}},
                             QSize(720, 860)));
        settle();
        // Throws away the writes counted so far, those of the test's own preparation included, so
        // later counts hold only what the test does on the open page.
        stores.takeWrites();
    }

    // The tab buttons share one object name, so they are told apart by their "tab" property.
    // Returns null when no button has that tab.
    QQuickItem *tabButton(const QString &tab)
    {
        for (QQuickItem *button : findItems(view.get(), QStringLiteral("settingsTabButton")))
            if (button->property("tab").toString() == tab)
                return button;
        return nullptr;
    }
    // Waits for the dashboard to report the new tab before settling, since settling alone could
    // end before the change has begun.
    void openTab(const char *tab)
    {
        click(tabButton(QString::fromLatin1(tab)));
        ASSERT_TRUE(pumpUntil([&] { return dashboard->settingsTabName() == QLatin1String(tab); }, 10s));
        settle();
    }
    // The loader puts in a new item for another tab, so ask again after each switch and do not
    // keep the pointer. Null if there is no loader or it holds nothing.
    QQuickItem *content()
    {
        auto *loader = item("settingsTabContent");
        return loader ? loader->property("item").value<QQuickItem *>() : nullptr;
    }

    // Declared before the dashboard that is built from it, so it is destroyed after it.
    testing::DashboardTestStores stores;
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard;
};

TEST_F(SettingsPageViewTest, TheFirstVisitOpensAccountAndTabClicksSwitchTheContent)
{
    show();
    // The stores are new, so this is the tab that opens when none was chosen before.
    EXPECT_EQ(dashboard->settingsTabName(), QStringLiteral("account"));
    QStringList titles;
    for (QQuickItem *button : findItems(view.get(), QStringLiteral("settingsTabButton")))
        titles.append(button->property("title").toString());
    EXPECT_EQ(titles, (QStringList{QStringLiteral("Account"), QStringLiteral("General"), QStringLiteral("Advanced"),
                                   QStringLiteral("About")}));
    EXPECT_TRUE(tabButton(QStringLiteral("account"))->property("isSelected").toBool());
    // The selected tab is fully opaque and an idle one is at 0.4. The next test adds the hovered
    // value of 0.6.
    EXPECT_DOUBLE_EQ(tabButton(QStringLiteral("account"))->property("titleOpacity").toDouble(), 1.0);
    EXPECT_DOUBLE_EQ(tabButton(QStringLiteral("general"))->property("titleOpacity").toDouble(), 0.4);
    ASSERT_NE(content(), nullptr);
    // The class name of a QML type can carry a generated ending after the type's name, so only its
    // beginning is compared.
    EXPECT_TRUE(QString::fromLatin1(content()->metaObject()->className()).startsWith(QLatin1String("AccountTab")));

    // The four tabs share the bar's width inside the page's padding.
    auto *bar = item("settingsTabBar");
    ASSERT_NE(bar, nullptr);
    // The page is 720 wide and loses 48 to padding, which leaves 672 for the bar and 168 for each
    // of the four tabs.
    EXPECT_DOUBLE_EQ(bar->width(), 720 - 48);
    for (QQuickItem *button : findItems(view.get(), QStringLiteral("settingsTabButton")))
        EXPECT_DOUBLE_EQ(button->width(), (720 - 48) / 4.0);

    // The content's name is either its object name or the start of its class name, as not each tab
    // is matched by object name.
    struct Row {
        const char *tab;
        const char *contentName;
    };
    // Account comes last because it is already open. That makes each step a real change and leaves
    // Account open for the click further down.
    for (const Row row : {Row{"general", "generalTab"}, Row{"advanced", "advancedTab"}, Row{"about", "AboutTab"},
                          Row{"account", "AccountTab"}}) {
        SCOPED_TRACE(row.tab);
        openTab(row.tab);
        ASSERT_NE(content(), nullptr);
        EXPECT_TRUE(content()->objectName() == QLatin1String(row.contentName)
                    || QString::fromLatin1(content()->metaObject()->className()).startsWith(
                        QLatin1String(row.contentName)));
        // Checks all four buttons each time, so an earlier tab that stayed selected would be
        // noticed.
        for (QQuickItem *button : findItems(view.get(), QStringLiteral("settingsTabButton")))
            EXPECT_EQ(button->property("isSelected").toBool(), button->property("tab").toString() == row.tab);
    }

    // A click on the open tab changes nothing.
    QSignalSpy changes(dashboard.get(), &viewmodels::DashboardViewModel::settingsTabChanged);
    click(tabButton(QStringLiteral("account")));
    // The condition is never true, so this pumps events for the full 100 ms and gives a late
    // signal the chance to be counted.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(changes.count(), 0);
    // Nothing has cleared the count since show(), so this covers all the tab clicks in the test.
    EXPECT_TRUE(stores.takeWrites().empty()) << "the open tab is never stored";
}

TEST_F(SettingsPageViewTest, AHoveredTabBrightensUntilThePointerLeavesAndTheSelectedOneStays)
{
    show();
    QQuickItem *advanced = tabButton(QStringLiteral("advanced"));
    ASSERT_NE(advanced, nullptr);
    // Inside the padding under the underline still counts.
    const QPoint belowUnderline =
        advanced->mapToScene(QPointF(advanced->width() / 2, advanced->height() - 2)).toPoint();
    // The point lies 2 above the button's bottom edge. The same point is clicked at the end of the
    // test.
    QTest::mouseMove(view.get(), belowUnderline);
    ASSERT_TRUE(pumpUntil([&] { return advanced->property("isHovered").toBool(); }, 10s));
    settle();
    EXPECT_DOUBLE_EQ(advanced->property("titleOpacity").toDouble(), 0.6);
    // The property gives the intended opacity, while the title item shows what is really drawn, so
    // both are checked.
    auto *title = findItem(advanced, QStringLiteral("settingsTabTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_NEAR(title->opacity(), 0.6, 1e-6);
    screenshot("settings-tab-hovered");

    // The pointer goes straight onto the selected tab, which tests two things: Advanced loses its
    // hover, and Account stays at 1.0 instead of dropping to the hover value.
    QTest::mouseMove(view.get(), sceneCentre(tabButton(QStringLiteral("account"))));
    ASSERT_TRUE(pumpUntil([&] { return !advanced->property("isHovered").toBool(); }, 10s));
    settle();
    EXPECT_NEAR(title->opacity(), 0.4, 1e-6);
    EXPECT_DOUBLE_EQ(tabButton(QStringLiteral("account"))->property("titleOpacity").toDouble(), 1.0);

    // A click in the bottom padding opens the tab.
    QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, belowUnderline);
    // Only the dashboard's tab is waited for, which is enough to show that the padding takes
    // clicks.
    ASSERT_TRUE(pumpUntil([&] { return dashboard->settingsTabName() == QLatin1String("advanced"); }, 10s));
}

TEST_F(SettingsPageViewTest, TheGeneralSwitchesWriteTheirSettingsThrough)
{
    show();
    openTab("general");
    // The microphone capture records from, asked of the sound server on a worker.
    const QString microphone = inputDeviceBadgeText(
        audio::preferredAudioInput(audio::PulseServerProbe().defaultSourceName()).description());
    // The expected text comes from the same probe and formatter, so the test does not depend on
    // which microphone the machine has. The long limit leaves room for a slow sound server.
    ASSERT_TRUE(pumpUntil([&] { return itemText(item("generalInputDeviceBadge")) == microphone; }, 30s));
    auto *recorder = item("generalHotkeyRecorder");
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->property("fnConflictWarning").toString(), QString());
    screenshot("settings-general");

    // The toggle is found by object name, and the key is the one its write is counted under in the
    // stores.
    struct Row {
        const char *toggle;
        const char *key;
        bool stored;
    };
    // The keys do not all follow the switch's name: the menu bar switch writes "showHUD", which is
    // read back below through both showHUD() and showInMenuBar().
    for (const Row row : {Row{"generalSoundEffectsToggle", "playSound", false},
                          Row{"generalMuteToggle", "muteSystemAudio", false},
                          Row{"generalLaunchAtLoginToggle", "launchAtLogin", true},
                          Row{"generalShowInMenuBarToggle", "showHUD", false}}) {
        SCOPED_TRACE(row.toggle);
        click(item(row.toggle));
        ASSERT_TRUE(pumpUntil([&] { return stores.writes.count(row.key) == 1; }, 10s));
        // The whole map is compared, so a switch that also wrote another key would fail. Taking
        // the writes empties the count for the next row.
        EXPECT_EQ(stores.takeWrites(), (std::map<std::string, int>{{row.key, 1}}));
    }
    // Each switch was clicked once, so these values are the opposite of what the settings held
    // when the page opened.
    EXPECT_FALSE(stores.settings->playSound());
    EXPECT_FALSE(stores.settings->muteSystemAudio());
    EXPECT_TRUE(stores.settings->launchAtLogin());
    EXPECT_FALSE(stores.settings->showHUD());
    EXPECT_FALSE(dashboard->showInMenuBar());
    settle();
    screenshot("settings-general-switched");
}

TEST_F(SettingsPageViewTest, AFailedLaunchAtLoginShowsBesideTheSwitchUntilItWorks)
{
    show();
    openTab("general");
    // The line exists from the start and is only hidden, so the same pointer serves for the whole
    // test.
    auto *failure = item("generalLaunchAtLoginFailure");
    ASSERT_NE(failure, nullptr);
    EXPECT_FALSE(failure->isVisible());

    // A long path and sentence, so that the width check below has something to hold in.
    const std::string why = "/home/ana/.config/autostart/quillo.desktop is an autostart entry Quillo did not "
                            "write; it was left unchanged";
    // Set on the store directly, so no real autostart entry is touched. The page has to notice the
    // change by itself.
    stores.settings->setLaunchAtLoginFailure(why);
    ASSERT_TRUE(pumpUntil([&] { return failure->isVisible(); }, 10s));
    EXPECT_EQ(itemText(failure), QString::fromStdString(why));
    settle();
    // Below the switch's row, inside the tab's width, once laid out.
    auto *toggle = item("generalLaunchAtLoginToggle");
    // The text can be visible before the layout has placed it, so its position is polled. Its top
    // must be at or below the switch's bottom edge, both in scene coordinates.
    ASSERT_TRUE(pumpUntil(
        [&] {
            return failure->mapToScene(QPointF(0, 0)).y() >= toggle->mapToScene(QPointF(0, toggle->height())).y();
        },
        10s));
    EXPECT_LE(failure->width(), item("generalTab")->width());
    screenshot("settings-general-launch-at-login-failure");

    // An empty message stands for no failure and hides the line again.
    stores.settings->setLaunchAtLoginFailure("");
    ASSERT_TRUE(pumpUntil([&] { return !failure->isVisible(); }, 10s));
    EXPECT_TRUE(stores.takeWrites().empty()) << "the failure is never stored";
}

// Sets both the trigger kind and the key code to Fn/Globe and normalizes the result. Two tests
// store this same key and differ in whether the system reports an action for it.
settings::HotkeyConfig fnGlobeKey()
{
    settings::HotkeyConfig config;
    config.kind = settings::HotkeyConfig::TriggerKind::fnGlobe;
    config.keyCode = settings::KeyCodes::fnGlobe;
    return config.normalized();
}

TEST_F(SettingsPageViewTest, TheFnGlobeWarningFollowsTheStoredKey)
{
    // A system whose Fn key runs an action.
    stores.settings = std::make_unique<settings::SettingsStore>(*stores.defaults, stores.providers,
                                                                [] { return std::optional<std::int64_t>(2); });
    // Both the new store and this key must be in place before show(), because the dashboard is
    // built from the stores there. show() also drops this write from the count.
    stores.settings->setHotkeyConfig(fnGlobeKey());
    show();
    openTab("general");
    auto *recorder = item("generalHotkeyRecorder");
    ASSERT_NE(recorder, nullptr);
    EXPECT_EQ(recorder->property("fnConflictWarning").toString(),
              QString::fromUtf8(settings::SettingsStore::kFnGlobeConflictMessage));
    screenshot("settings-general-fn-warning");

    // Recording another key writes it through and drops the warning.
    recorder->setProperty("config", QVariant::fromValue(
                                        interaction::HotkeyConfigValue(settings::HotkeyConfig::defaultPushToTalk())));
    // The warning is worked out from the stored key, so its disappearance shows that the new key
    // got through.
    ASSERT_TRUE(pumpUntil([&] { return recorder->property("fnConflictWarning").toString().isEmpty(); }, 10s));
    EXPECT_EQ(stores.settings->hotkeyConfig(), settings::HotkeyConfig::defaultPushToTalk());
    // Exactly one write, although the recorder was set from outside and the page updated in
    // return.
    EXPECT_EQ(stores.takeWrites(), (std::map<std::string, int>{{"hotkeyConfig", 1}}));
}

// Uses the settings store the fixture comes with, without the replaced answer of the test above.
// The same key then gives no warning.
TEST_F(SettingsPageViewTest, OnThisDesktopTheFnGlobeKeyNeverWarns)
{
    stores.settings->setHotkeyConfig(fnGlobeKey());
    show();
    openTab("general");
    EXPECT_EQ(item("generalHotkeyRecorder")->property("fnConflictWarning").toString(), QString());
}

TEST_F(SettingsPageViewTest, TheThresholdSliderDragsBetweenItsEndsAndADragToTheStoredValueWritesNothing)
{
    show();
    openTab("advanced");
    auto *slider = item("advancedThresholdSlider");
    auto *fill = item("sliderFill");
    ASSERT_NE(slider, nullptr);
    ASSERT_NE(fill, nullptr);
    EXPECT_EQ(itemText(item("advancedThresholdValue")), QStringLiteral("-42 dB"));
    // The scale runs from -80 to -10, which is 70 dB. The stored -42 lies 38 above the low end, so
    // the fill covers 38/70 of the width.
    EXPECT_NEAR(fill->width(), slider->width() * 38 / 70, 1e-6);
    screenshot("settings-advanced");

    // Mouse events take whole pixels, so the slider's edges and middle line are rounded after
    // being mapped to the scene.
    const int y = qRound(slider->mapToScene(QPointF(0, slider->height() / 2)).y());
    const int left = qRound(slider->mapToScene(QPointF(0, 0)).x());
    const int right = qRound(slider->mapToScene(QPointF(slider->width(), 0)).x());
    // Press in the middle, drag past the left end.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint((left + right) / 2, y));
    // The first move stays on the track and the second goes 30 past its end, so the value has to
    // stop at -80 and not run on below it.
    QTest::mouseMove(view.get(), QPoint(left + 20, y));
    QTest::mouseMove(view.get(), QPoint(left - 30, y));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(left - 30, y));
    ASSERT_TRUE(pumpUntil([&] { return dashboard->vadThreshold() == -80.0; }, 10s));
    EXPECT_EQ(itemText(item("advancedThresholdValue")), QStringLiteral("-80 dB"));
    // The store keeps a float and the dashboard gives a double. Both ends of the scale are whole
    // numbers that fit either exactly, so plain equality works.
    EXPECT_EQ(stores.settings->vadThreshold(), -80.0f);
    EXPECT_NEAR(fill->width(), 0, 1e-6);

    // Past the right end.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(right - 10, y));
    QTest::mouseMove(view.get(), QPoint(right + 40, y));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(right + 40, y));
    ASSERT_TRUE(pumpUntil([&] { return dashboard->vadThreshold() == -10.0; }, 10s));
    EXPECT_EQ(itemText(item("advancedThresholdValue")), QStringLiteral("-10 dB"));
    EXPECT_EQ(stores.settings->vadThreshold(), -10.0f);
    EXPECT_NEAR(fill->width(), slider->width(), 1e-6);
    // Only more than zero is asked for, as a drag may write at several of its moves. Taking the
    // writes also clears them for the last part.
    EXPECT_GT(stores.takeWrites()["vadThreshold"], 0);

    // Dragging again where the stored value already lies writes nothing.
    QTest::mouseMove(view.get(), QPoint(right + 5, y));
    // Pressed 5 past the right end and dragged further out, so each position on the way means -10,
    // the value already stored.
    QTest::mousePress(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(right + 5, y));
    QTest::mouseMove(view.get(), QPoint(right + 60, y));
    QTest::mouseRelease(view.get(), Qt::LeftButton, Qt::NoModifier, QPoint(right + 60, y));
    // There is no change to wait for, so the test pumps events for a fixed 100 ms before it checks
    // that nothing was written.
    pumpUntil([] { return false; }, 100ms);
    EXPECT_EQ(dashboard->vadThreshold(), -10.0);
    EXPECT_TRUE(stores.takeWrites().empty());
}

TEST_F(SettingsPageViewTest, TheDeveloperSwitchesStayInMemoryAndTheModelSectionReadsTheModelsFolder)
{
    // The page reads the "models" folder inside the stores' temporary folder. It is filled before
    // show() so the first measurement finds it.
    const fs::path root = stores.folder.path() / "models";
    fs::create_directories(root / "qwen3-asr-0.6b-4bit");
    // Opened as binary so the sizes on disk are exact: 300000 and 4000 bytes add up to the 304000
    // expected below.
    std::ofstream(root / "qwen3-asr-0.6b-4bit" / "model.safetensors", std::ios::binary) << std::string(300000, 'x');
    std::ofstream(root / "qwen3-asr-0.6b-4bit" / "tokenizer.json", std::ios::binary) << std::string(4000, 'x');
    show();
    openTab("advanced");
    auto *model = view->rootObject()->findChild<QObject *>(QStringLiteral("advancedTabModel"));
    ASSERT_NE(model, nullptr);
    // The text is compared only after the model says the size has been measured, since the figure
    // is not there at once.
    ASSERT_TRUE(pumpUntil([&] { return model->property("cacheSizeMeasured").toBool(); }, 10s));
    // The expected text goes through the same formatter as a plain byte count, so this checks the
    // sum and not the wording.
    EXPECT_EQ(itemText(item("advancedCacheSize")), QString::fromStdString(formatByteCount(304000)));
    // No model was chosen in this test, so Turbo's id is what the section shows by default.
    EXPECT_EQ(itemText(item("advancedActiveModel")),
              QString::fromUtf8(quillo::models::BuiltinModelCatalog::modelId(
                  quillo::models::BuiltinModelCatalog::Preset::turbo)));

    // Each click is waited for on the dashboard before going on, so the empty write count below is
    // read after both switches have taken effect.
    click(item("advancedDeveloperModeToggle"));
    ASSERT_TRUE(pumpUntil([&] { return dashboard->developerMode(); }, 10s));
    click(item("advancedVerboseLoggingToggle"));
    ASSERT_TRUE(pumpUntil([&] { return dashboard->verboseLogging(); }, 10s));
    settle();
    EXPECT_TRUE(stores.takeWrites().empty()) << "the developer switches are never stored";
    screenshot("settings-advanced-developer");
}

// Needs neither the page nor show(): the rows are created by an engine of their own from inline
// QML.
TEST_F(SettingsPageViewTest, ARowTestsItsDescriptionForPresenceNotContent)
{
    QQmlEngine rowEngine;
    rowEngine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQmlComponent component(&rowEngine);
    // Four rows of equal width that differ in their description: left out, null, an empty text and
    // a real one. Only the first two count as having none.
    component.setData(R"(
        import QtQuick
        import Quillo.MainUI.Components
        Column {
            width: 400
            SettingsRow { objectName: "absent"; width: 400; title: "Cache Size"
                Rectangle { width: 36; height: 20 } }
            SettingsRow { objectName: "nulled"; width: 400; title: "Cache Size"; description: null
                Rectangle { width: 36; height: 20 } }
            SettingsRow { objectName: "empty"; width: 400; title: "Cache Size"; description: ""
                Rectangle { width: 36; height: 20 } }
            SettingsRow { objectName: "given"; width: 400; title: "Sound Effects"; description: "Play cues"
                Rectangle { width: 36; height: 20 } }
        })",
                      QUrl(QStringLiteral("qrc:/rows.qml")));
    // Declared after the engine and the component, so the rows are destroyed before both.
    std::unique_ptr<QObject> root(component.create());
    ASSERT_NE(root, nullptr) << component.errorString().toStdString();
    auto row = [&](const char *name) { return root->findChild<QQuickItem *>(QString::fromLatin1(name)); };
    // The description item exists in each row, whether shown or not, so a lookup by name finds it
    // and the test only has to ask if it is visible.
    auto line = [&](const char *name) {
        return row(name)->findChild<QQuickItem *>(QStringLiteral("settingsRowDescription"));
    };
    EXPECT_FALSE(line("absent")->isVisible());
    EXPECT_FALSE(line("nulled")->isVisible());
    EXPECT_TRUE(line("empty")->isVisible());
    EXPECT_TRUE(line("given")->isVisible());
    EXPECT_EQ(line("given")->property("text").toString(), QStringLiteral("Play cues"));
    EXPECT_GT(row("empty")->height(), row("absent")->height()) << "an empty description still takes its line";
    // An empty description takes as much height as one line of text, so these two rows match.
    EXPECT_DOUBLE_EQ(row("empty")->height(), row("given")->height());

    // The trailing view sits at the right end, centred against the texts.
    auto *trailing = row("given")->findChild<QQuickItem *>(QStringLiteral("settingsRowTrailing"));
    ASSERT_NE(trailing, nullptr);
    // The rows are 400 wide, so the trailing item's right edge must fall exactly there.
    EXPECT_DOUBLE_EQ(trailing->x() + trailing->width(), 400);
    // Compares the two middles and allows half a pixel for rounding.
    EXPECT_NEAR(trailing->y() + trailing->height() / 2, row("given")->height() / 2, 0.5);
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
