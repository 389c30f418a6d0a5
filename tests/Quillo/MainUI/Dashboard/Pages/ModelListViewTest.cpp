// The built-in model list inside the on-device card on a real X display, over
// a real engine-selection model on real stores, a models folder on disk, a
// held-open installer and held-open switches, driven by real mouse clicks:
// download, progress, cancel, a second download, failure and retry, selecting
// an installed model with its switch, hover. Writes screenshots. Skips
// without a display.
#include <QQmlEngine>
#include <QtMath>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>

#include "HeldModelInstaller.h"
#include "HeldSwitches.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/mainui/dashboard/pages/PagesQmlTypes.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using namespace quillo::testing::views;
using quillo::models::ModelDownloadState;
using quillo::models::ModelVariant;
using viewmodels::EngineSelectionViewModel;
using Kind = ModelDownloadState::Kind;

// Given to both the provider store and the view model, so the two work from the same answer about
// the on-device engine.
const app::MLXCompatibilityStatus kCompatible{app::MLXCompatibilityStatus::Compatible{}};
// Its id is what the last fixture test expects as the transcribe provider once a switch to an
// on-device model has ended.
const AIProviderConfig kBuiltin{*Uuid::parse("00000000-0000-4000-8000-00000000000B"), "On-device",
                                BuiltinProviderConfig{"qwen3-asr-0.6b-4bit"}};
// The cloud engine selected at the start of each fixture test, so no on-device model is the engine
// in use until a test switches to one.
const AIProviderConfig kLirant{*Uuid::parse("00000000-0000-4000-8000-00000000000D"), "Lirant",
                               DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

// Goes from the variant to its raw value and from there to the catalog's model id. The id names
// the folder on disk, while the raw value names the card, so the two must not be swapped.
std::string modelIdOf(ModelVariant variant)
{
    return quillo::models::BuiltinModelCatalog::resolvePresetOrModelId(quillo::models::rawValue(variant));
}

// SetUp() makes the stores and show() makes the view model, engine and window. Tests call
// install() before show(), so the models folder is already filled when the view model is built
// over it.
class ModelListView : public ::testing::Test {
protected:
    // Skipping here keeps the test body from running, but TearDown() still runs, so it has to cope
    // with a view, engine and view model that were never made.
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        registerPagesQmlTypes();
        // The list is filled before the settings store is built on it and before kLirant is
        // selected by id, so the selected id names a listed provider.
        providers.setProviders({kBuiltin, kLirant});
        settings = std::make_unique<settings::SettingsStore>(*defaults, providers);
        settings->setTranscribeProviderId(kLirant.id);
    }

    // Takes things down from user to used: the window before its engine, and the engine before the
    // view model its QML objects are bound to.
    void TearDown() override
    {
        view.reset();
        // Objects handed to deleteLater() would otherwise wait for an event loop to return to.
        // Delivering their events here deletes them while the engine still exists.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        qmlEngine.reset();
        vm.reset();
        async::drainEvents(); // cancelled downloads end now, while their clock still exists
    }

    // Makes a variant count as installed without a real model: each file the resolver requires
    // exists and holds a single byte.
    void install(ModelVariant variant)
    {
        const auto folder = modelsFolder.path() / modelIdOf(variant);
        std::filesystem::create_directories(folder);
        for (const auto &name : quillo::models::MLXModelDirectoryResolver::requiredFiles())
            std::ofstream(folder / name) << "x";
    }

    // Builds the view model over the fakes, loads the scene with it and returns once the window is
    // exposed and settled. The installer pointer is null until this has run.
    void show()
    {
        EngineSelectionViewModel::Dependencies dependencies;
        auto fake = std::make_unique<quillo::testing::HeldModelInstaller>(installerClock);
        // Kept before the move below hands ownership over. The pointer is good only while the view
        // model lives, so nothing may use it after vm is reset.
        installer = fake.get();
        dependencies.builtinModelInstaller = std::move(fake);
        // A switch started through this operation stays running until the test calls
        // switches.end(), which lets a test look at the state in between.
        dependencies.switchToSelectedProvider = switches.operation();
        dependencies.compatibility = [] { return kCompatible; };
        dependencies.modelsRoot = modelsFolder.path();
        vm = std::make_unique<EngineSelectionViewModel>(*settings, providers, std::move(dependencies));

        // The engine is made apart from the view and passed in, so it is the fixture that owns it
        // and must keep it alive longer than the view.
        qmlEngine = std::make_unique<QQmlEngine>();
        qmlEngine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        view = std::make_unique<QQuickView>(qmlEngine.get(), nullptr);
        // The window follows the size of the scene, so a card that changes height changes the
        // window too. That is why settle() also waits for the height.
        view->setResizeMode(QQuickView::SizeViewToRootObject);
        // Must come before setSource(), because initial properties are applied while the root
        // object is being created.
        view->setInitialProperties({{QStringLiteral("engineViewModel"), QVariant::fromValue<QObject *>(vm.get())}});
        view->setSource(QUrl::fromLocalFile(QStringLiteral(QUILLO_MODEL_LIST_SCENE)));
        // Reports each QML error with its text before the null check below stops the set-up, so a
        // scene that fails to load says why.
        for (const auto &error : view->errors())
            ADD_FAILURE() << error.toString().toStdString();
        ASSERT_NE(view->rootObject(), nullptr);
        view->setPosition(40, 40);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
    }

    // Animations ended and the window grown or shrunk to the scene.
    void settle()
    {
        // Animations come first because they can still change the scene's height. A window height
        // is a whole number, so the scene's is rounded up: a scene 500.4 high is settled at 501.
        ASSERT_TRUE(settleAnimations(view.get()));
        ASSERT_TRUE(pumpUntil([&] { return view->height() == qCeil(view->rootObject()->height()); }, 10s));
    }
    // Finds the card by "modelCard_" and the variant's raw value. The stub test at the end builds
    // the same names from plain strings such as "fast".
    QQuickItem *card(ModelVariant variant)
    {
        return findItem(view.get(), QStringLiteral("modelCard_") + QString::fromUtf8(quillo::models::rawValue(variant)));
    }
    static QQuickItem *in(QQuickItem *root, const char *name) { return findItem(root, QString::fromLatin1(name)); }
    // A missing item counts as not shown, so expecting false accepts both a part that was never
    // created and one that is hidden.
    static bool shown(QQuickItem *item) { return item && item->isVisible(); }
    // Names the part at the card's right end. The tests meet "download", "cancel", "checkmark",
    // "spinner" and "activePill".
    static QString trailing(QQuickItem *card) { return card->property("look").toMap().value("trailing").toString(); }
    // A key the look does not have reads as 0, so a misspelt one fails against the non-zero values
    // expected here.
    static double lookValue(QQuickItem *card, const char *key) { return card->property("look").toMap().value(key).toDouble(); }
    // Drains the event queue after the click, so a test can read the installer's calls on the next
    // line without waiting.
    void click(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        const auto centre = sceneCentre(target);
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier, centre);
        async::drainEvents();
    }
    // A click on the card away from its trailing button.
    void clickBody(QQuickItem *target)
    {
        ASSERT_NE(target, nullptr);
        // The point is 40 from the card's left edge at half its height, given in the card's own
        // coordinates and then mapped to the scene.
        QTest::mouseClick(view.get(), Qt::LeftButton, Qt::NoModifier,
                          target->mapToScene(QPointF(40, target->height() / 2)).toPoint());
        async::drainEvents();
    }
    // Reads the view model's state and not the card's, so a test can wait for the model to change
    // first and for the card to follow.
    Kind kind(ModelVariant variant) const { return vm->modelStates().at(variant).kind; }
    void screenshot(const char *name) { EXPECT_TRUE(saveScreenshot(view.get(), QString::fromLatin1(name))); }
    // Reports progress on a held download. The call index counts downloads in the order they
    // started, and the fraction runs from 0 to 1.
    void progress(std::size_t call, double fraction)
    {
        installer->calls.at(call)->progress(fraction, "Downloading…", false);
        async::drainEvents();
    }

    async::ManualClock installerClock; // first in, last out
    quillo::testing::TempFolder modelsFolder;
    // Declared before the two stores that are built on it, so it is destroyed after them.
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers{*defaults, [] { return kCompatible; }, nullptr};
    std::unique_ptr<settings::SettingsStore> settings;
    quillo::testing::HeldSwitches switches;
    // Not owned here: show() points it at the installer that the view model's dependencies took
    // over.
    quillo::testing::HeldModelInstaller *installer = nullptr;
    // These three are declared in the order they depend on each other. Destruction runs backwards,
    // which gives the same order as TearDown().
    std::unique_ptr<EngineSelectionViewModel> vm;
    std::unique_ptr<QQmlEngine> qmlEngine;
    std::unique_ptr<QQuickView> view;
};

// Nothing is installed, so each of the four variants starts out available.
TEST_F(ModelListView, AvailableCardsInOrderAndOnlyDownloadActs)
{
    show();
    const auto cards = findItems(view.get(), QStringLiteral("modelCardTitle"));
    // An assertion and not an expectation, because the loop below indexes the first four titles.
    ASSERT_EQ(cards.size(), 4);
    const char *titles[] = {"Turbo", "Fast", "Balanced", "Quality"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(itemText(cards[i]), QString::fromLatin1(titles[i]));
    for (const auto variant : quillo::models::kAllModelVariants) {
        SCOPED_TRACE(std::string(quillo::models::rawValue(variant)));
        // Both the look's choice and the button itself are checked, since a right choice could
        // still leave the button hidden.
        EXPECT_EQ(trailing(card(variant)), QStringLiteral("download"));
        EXPECT_TRUE(shown(in(card(variant), "modelCardDownload")));
        // The recommended mark stays hidden on an available card, Turbo included. The tests below
        // see it on Turbo once it is downloading or installed.
        EXPECT_FALSE(shown(in(card(variant), "modelCardRecommended")));
        // Turbo is the active model even with a cloud engine selected.
        EXPECT_DOUBLE_EQ(lookValue(card(variant), "fillOpacity"), variant == ModelVariant::turbo ? 0.1 : 0.03);
    }
    EXPECT_EQ(itemText(in(card(ModelVariant::fast), "modelCardDescription")), QStringLiteral("Best for daily use"));
    screenshot("model-list-available");

    clickBody(card(ModelVariant::balanced)); // an available card's body does nothing
    // Both fakes are checked, because a click on the body could wrongly start either a download or
    // a switch.
    EXPECT_TRUE(installer->calls.empty());
    EXPECT_TRUE(switches.started.empty());
}

TEST_F(ModelListView, DownloadShowsProgressAndCancelRestoresTheCard)
{
    show();
    click(in(card(ModelVariant::fast), "modelCardDownload"));
    // The held installer has recorded the call but does not finish it, so the card stays in its
    // downloading state for as long as the test needs.
    ASSERT_EQ(installer->calls.size(), 1u);
    EXPECT_EQ(installer->calls[0]->preset.id, "fast");
    ASSERT_TRUE(pumpUntil([&] { return trailing(card(ModelVariant::fast)) == QStringLiteral("cancel"); }, 10s));

    // Half of Fast's 770 MB is 385 MB, which gives the text awaited below.
    progress(0, 0.5);
    auto *bar = in(card(ModelVariant::fast), "modelProgressBar");
    ASSERT_TRUE(pumpUntil([&] { return itemText(in(bar, "modelProgressText")) == QStringLiteral("50% — 385 MB / 770 MB"); },
                          10s));
    settle();
    auto *fill = in(bar, "modelProgressFill");
    auto *track = in(bar, "modelProgressTrack");
    // The fill's width is measured against the track after settling, because it may still be
    // moving when the text is already right.
    EXPECT_NEAR(fill->width(), track->width() / 2, 0.5);
    // The progress bar takes the place of the description while a download runs.
    EXPECT_FALSE(shown(in(card(ModelVariant::fast), "modelCardDescription")));
    EXPECT_TRUE(shown(in(card(ModelVariant::fast), "modelCardCancel")));
    screenshot("model-list-downloading-half");

    // Values the download coordinator never reports still draw sanely: an empty
    // bar with 0% for one that is not a number, an empty bar with a negative
    // percentage for a negative one, a full bar with 100% beyond the end.
    struct Row {
        // The value put on the bar, the share of the track the fill should cover from 0 to 1, and
        // the text that should go with it.
        double progress;
        double fill;
        const char *text;
    };
    // Not a number counts as 0. For -0.25 the size is -192.5 MB, shown as -192. For 1.2 the
    // percentage stops at 100 while the size does not: 1.2 × 770 is 924.
    const Row rows[] = {{std::nan(""), 0, "0% — 0 MB / 770 MB"},
                        {-0.25, 0, "-25% — -192 MB / 770 MB"},
                        {1.2, 1, "100% — 924 MB / 770 MB"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        // Set on the bar itself, past the installer and the view model, so only the drawing is
        // under test.
        bar->setProperty("progress", row.progress);
        ASSERT_TRUE(pumpUntil([&] { return itemText(in(bar, "modelProgressText")) == QString::fromUtf8(row.text); }, 10s));
        settle();
        EXPECT_NEAR(fill->width(), track->width() * row.fill, 0.5);
    }

    click(in(card(ModelVariant::fast), "modelCardCancel"));
    // The click reaches the installer's cancel token at once. The model and then the card are
    // waited for, since they change only as events are pumped.
    EXPECT_TRUE(installer->calls[0]->cancel.isCancelled());
    ASSERT_TRUE(pumpUntil([&] { return kind(ModelVariant::fast) == Kind::available; }, 10s));
    ASSERT_TRUE(pumpUntil([&] { return trailing(card(ModelVariant::fast)) == QStringLiteral("download"); }, 10s));
    EXPECT_FALSE(shown(in(card(ModelVariant::fast), "modelProgressBar")));
}

TEST_F(ModelListView, ASecondDownloadCancelsTheFirst)
{
    show();
    click(in(card(ModelVariant::turbo), "modelCardDownload"));
    // Leaving the available state is what brings out Turbo's recommended mark, so this also shows
    // that the first download is under way.
    ASSERT_TRUE(pumpUntil([&] { return shown(in(card(ModelVariant::turbo), "modelCardRecommended")); }, 10s));
    click(in(card(ModelVariant::quality), "modelCardDownload"));
    ASSERT_EQ(installer->calls.size(), 2u);
    // Only one download runs at a time: starting Quality cancels Turbo's call, and Turbo's card
    // goes back to offering a download.
    EXPECT_TRUE(installer->calls[0]->cancel.isCancelled());
    ASSERT_TRUE(pumpUntil([&] {
        return trailing(card(ModelVariant::turbo)) == QStringLiteral("download") &&
               trailing(card(ModelVariant::quality)) == QStringLiteral("cancel");
    }, 10s));
    // Index 1 is Quality's call, as index 0 was cancelled. A quarter of 1860 MB is 465 MB.
    progress(1, 0.25);
    ASSERT_TRUE(pumpUntil([&] {
        return itemText(in(card(ModelVariant::quality), "modelProgressText")) == QStringLiteral("25% — 465 MB / 1860 MB");
    }, 10s));
}

TEST_F(ModelListView, AFailedDownloadShowsItsMessageAndRetries)
{
    show();
    click(in(card(ModelVariant::balanced), "modelCardDownload"));
    ASSERT_EQ(installer->calls.size(), 1u);
    // Ends the held call with the error made from HTTP status 404, which puts the card in its
    // failed state.
    installer->finish(0, fail(quillo::models::BuiltinModelInstallerError::fromHttpStatus(404)));
    ASSERT_TRUE(pumpUntil([&] { return shown(in(card(ModelVariant::balanced), "modelCardFailed")); }, 10s));
    settle();
    auto *failed = card(ModelVariant::balanced);
    // A failed card swaps its standard layout for another one that still gives the model's size
    // and adds the message.
    EXPECT_FALSE(shown(in(failed, "modelCardStandard")));
    EXPECT_EQ(itemText(in(failed, "modelCardDetails")), QStringLiteral("0.6B · 902 MB"));
    const QString message = itemText(in(failed, "modelCardFailedMessage"));
    // Only the start is compared, as the rest of the message depends on the error.
    EXPECT_TRUE(message.startsWith(QStringLiteral("Download failed"))) << message.toStdString();
    screenshot("model-list-failed");

    click(in(failed, "modelCardRetry"));
    // Retrying makes a new call for the same preset and leaves the finished one in the list, so
    // the count goes from 1 to 2.
    ASSERT_EQ(installer->calls.size(), 2u);
    EXPECT_EQ(installer->calls[1]->preset.id, "balanced");
    ASSERT_TRUE(pumpUntil([&] { return trailing(card(ModelVariant::balanced)) == QStringLiteral("cancel"); }, 10s));
    EXPECT_TRUE(shown(in(card(ModelVariant::balanced), "modelCardStandard")));
}

// Balanced is left uninstalled on purpose, so that a download can be tried while a switch is
// running.
TEST_F(ModelListView, ClickingAnInstalledCardSwitchesToIt)
{
    install(ModelVariant::turbo);
    install(ModelVariant::fast);
    install(ModelVariant::quality);
    show();
    ASSERT_EQ(vm->activeModel(), ModelVariant::turbo);
    // This pointer is used to the end of the test, so the test relies on a card being updated in
    // place when its state changes.
    auto *fast = card(ModelVariant::fast);
    EXPECT_EQ(trailing(fast), QStringLiteral("checkmark"));
    EXPECT_TRUE(shown(in(card(ModelVariant::turbo), "modelCardRecommended")));
    // Cloud engine selected: turbo is still marked active.
    EXPECT_EQ(trailing(card(ModelVariant::turbo)), QStringLiteral("activePill"));
    screenshot("model-list-installed");

    // Hover highlights a selectable card.
    QTest::mouseMove(view.get(), fast->mapToScene(QPointF(40, fast->height() / 2)).toPoint());
    ASSERT_TRUE(pumpUntil([&] { return fast->property("isHovered").toBool(); }, 10s));
    // The hover fill lies between the 0.03 of a plain card and the 0.1 of the active one.
    EXPECT_DOUBLE_EQ(lookValue(fast, "fillOpacity"), 0.08);

    clickBody(fast);
    ASSERT_EQ(switches.started.size(), 1u);
    // The active model changes as soon as the switch starts, not when it ends. Until the end, the
    // card shows a spinner instead of the active pill.
    EXPECT_EQ(vm->activeModel(), ModelVariant::fast);
    ASSERT_TRUE(pumpUntil([&] { return trailing(fast) == QStringLiteral("spinner"); }, 10s));
    EXPECT_TRUE(shown(in(fast, "modelCardSpinner")));
    auto *quality = card(ModelVariant::quality);
    // While the switch runs, the other installed cards dim their checkmark and icon, and the
    // chosen card dims its title.
    EXPECT_DOUBLE_EQ(lookValue(quality, "checkmarkOpacity"), 0.2);
    EXPECT_DOUBLE_EQ(lookValue(quality, "iconOpacity"), 0.3);
    EXPECT_DOUBLE_EQ(lookValue(fast, "titleOpacity"), 0.6);
    settle();
    screenshot("model-list-switch-running");

    clickBody(quality); // no selection while a switch runs
    EXPECT_EQ(switches.started.size(), 1u);
    EXPECT_EQ(vm->activeModel(), ModelVariant::fast);
    click(in(card(ModelVariant::balanced), "modelCardDownload")); // downloads still start
    // The first call in this test, because install() writes files and does not go through the
    // installer.
    EXPECT_EQ(installer->calls.size(), 1u);

    // Ends the switch that was held open. Only then does Fast trade its spinner for the active
    // pill, and Turbo gets a plain checkmark.
    switches.end(0, {});
    async::drainEvents();
    ASSERT_TRUE(pumpUntil([&] { return trailing(fast) == QStringLiteral("activePill"); }, 10s));
    EXPECT_TRUE(shown(in(fast, "modelCardActive")));
    EXPECT_EQ(trailing(card(ModelVariant::turbo)), QStringLiteral("checkmark"));
    // The selected engine has moved from the cloud provider to the on-device one, and not just the
    // model within it.
    EXPECT_EQ(settings->transcribeProviderId(), kBuiltin.id);
    // The active card ignores clicks.
    clickBody(fast);
    EXPECT_EQ(switches.started.size(), 1u);
    // It was hovered when it became active and keeps that flag: leaving an
    // active card is ignored.
    QTest::mouseMove(view.get(), view->rootObject()->mapToScene(QPointF(2, 2)).toPoint());
    // Gives the pointer's move time to take effect, so the flag checked next is one that was kept
    // and not one about to change.
    settle();
    EXPECT_TRUE(fast->property("isHovered").toBool());
    screenshot("model-list-active");
}

// A stand-in model that knows only Fast's state: the other variants show as
// available, and each button and card reaches the model's operation by name.
TEST(ModelListStubView, MissingStatesAreAvailableAndTapsReachTheModel)
{
    if (!hasDisplay())
        GTEST_SKIP() << "No X display";
    registerPagesQmlTypes();
    // Declared before the view, so it is destroyed after it.
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
    QQuickView view(&engine, nullptr);
    view.setResizeMode(QQuickView::SizeViewToRootObject);
    // No initial properties are set here: the stub scene brings its own model.
    view.setSource(QUrl::fromLocalFile(QStringLiteral(QUILLO_MODEL_LIST_STUB_SCENE)));
    for (const auto &error : view.errors())
        ADD_FAILURE() << error.toString().toStdString();
    ASSERT_NE(view.rootObject(), nullptr);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ASSERT_TRUE(settleAnimations(&view));

    const auto cardNamed = [&](const char *variant) {
        return findItem(&view, QStringLiteral("modelCard_") + QString::fromLatin1(variant));
    };
    // The stub model has no entry for these three, and a card without one must fall back to
    // "available".
    for (const char *variant : {"turbo", "balanced", "quality"})
        EXPECT_EQ(cardNamed(variant)->property("downloadState").toString(), QStringLiteral("available")) << variant;
    EXPECT_EQ(cardNamed("fast")->property("downloadState").toString(), QStringLiteral("installed"));
    EXPECT_TRUE(cardNamed("quality")->property("isActive").toBool());

    // Takes a point in the target's own coordinates, so the same helper can hit a button's centre
    // or a card's body.
    const auto clickOn = [&](QQuickItem *target, QPointF local) {
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(&view, Qt::LeftButton, Qt::NoModifier, target->mapToScene(local).toPoint());
    };
    auto *download = findItem(cardNamed("balanced"), QStringLiteral("modelCardDownload"));
    clickOn(download, QPointF(download->width() / 2, download->height() / 2));
    clickOn(cardNamed("fast"), QPointF(40, cardNamed("fast")->height() / 2));
    clickOn(cardNamed("turbo"), QPointF(40, cardNamed("turbo")->height() / 2)); // available: nothing
    // The root records the calls in order. Comparing the whole list also shows that the click on
    // Turbo's body added nothing.
    EXPECT_EQ(view.rootObject()->property("calls").toStringList(),
              (QStringList{QStringLiteral("download balanced"), QStringLiteral("select fast")}));
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
