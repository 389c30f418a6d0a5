// The main window scene on a real X display: one dark "Quillo" window of
// 960 x 640 holding a new dashboard view model, fronted while open, dropped
// with its view model on close and built anew on the next opening.
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "quillo/async/ManualClock.h"
#include "quillo/async/Sleep.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/NoOpTokenFetcher.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/mainui/dashboard/view/DashboardViewState.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/shell/AppActivation.h"
#include "quillo/shell/MainWindowScene.h"
#include "quillo/shell/SystemMainUIRouter.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/testing/ViewTestSupport.h"

namespace quillo::shell {
namespace {

using namespace std::chrono_literals;
using quillo::testing::views::findItem;
using quillo::testing::views::hasDisplay;
using quillo::testing::views::pumpUntil;

// Drives one MainWindowScene through a real window, while the stores, clients and permissions
// behind it are in-memory, temporary or fake objects owned by the test class. A test sets
// permissions and settings, opens the scene, pumps events until the window is exposed or an item
// appears, and then reads the QML items and the view models. Time inside the scene comes from a
// manual clock that a test has to advance. The auth objects get their environment lookup from
// noSources, which answers nothing, so variables set on the test machine do not reach them that
// way.
auth::ConfigSources noSources()
{
    auth::ConfigSources sources;
    sources.env = [](const std::string &) -> std::optional<std::string> { return std::nullopt; };
    return sources;
}

// Holds everything the scene is built from. Members are initialised in the order they are declared
// and several use earlier ones, so a member must stay below those its initialiser names: settings
// below providers, keychain below secrets, authStore below client, browser, defaults, keychain and
// clock.
class AppMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp, so scene stays null and the test body does not run.
        // TearDown still runs, and resetting a null pointer does nothing.
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        // The last argument is an empty weak_ptr: no dictation model stands behind the window in
        // these tests.
        scene = std::make_unique<MainWindowScene>(
            mainui::dashboard::viewmodels::DashboardStores{settings, providers, history, hotwords, *authStore,
                                                           cloudTokens, composeModes},
            MainWindowScene::ViewServices{permissions, app::MLXCompatibilityStatus::Compatible{}, clock}, activation, std::weak_ptr<orchestrator::QuilloModel>());
    }

    // Drops the window while the stores it was built from still exist. A test may have reset the
    // scene already, as the download test does, and a second reset has no effect.
    void TearDown() override { scene.reset(); }

    static auth::AuthClientOptions clientOptions()
    {
        auth::AuthClientOptions options;
        options.sources = noSources();
        return options;
    }

    // Runs as the initialiser of authStore, when only the members declared above it exist. If
    // authStore moved above defaults, for example, defaults.get() would read a pointer not yet
    // constructed.
    std::unique_ptr<auth::AuthStore> makeAuthStore()
    {
        auth::AuthStoreOptions options;
        options.client = &client;
        options.browser = &browser;
        options.defaults = defaults.get();
        options.keychain = &keychain;
        options.clock = &clock;
        options.sources = noSources();
        return std::make_unique<auth::AuthStore>(std::move(options));
    }

    // Runs as the initialiser of cloudTokens, so fetcher, clock and cache must stay declared above
    // it.
    auth::CloudTokenStoreOptions tokenOptions()
    {
        auth::CloudTokenStoreOptions options;
        options.fetcher = &fetcher;
        options.clock = &clock;
        options.cache = &cache;
        return options;
    }

    quillo::testing::TempFolder temp;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers{
        *defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); }, nullptr};
    settings::SettingsStore settings{*defaults, providers};
    history::RecentHistoryStore history{history::RecentHistoryStore::Options{temp / "history.jsonl", 50, {}}};
    hotword::HotwordStore hotwords{temp / "hotwords.json"};
    rewrite::ComposeModeStore composeModes{*defaults};
    keychain::MemorySecretStore secrets;
    keychain::KeychainHelper keychain{secrets};
    auth::AuthClient client{clientOptions()};
    // The callback returns true and does nothing with the URL, so no real browser starts through
    // it.
    auth::SystemAuthBrowser browser{{[](const QUrl &) { return true; }, {}}};
    std::unique_ptr<auth::AuthStore> authStore = makeAuthStore();
    auth::NoOpTokenFetcher fetcher;
    auth::CloudTokenCache cache{clock};
    auth::CloudTokenStore cloudTokens{tokenOptions()};
    platform::fakes::FakePermissionClient permissions;
    AppActivation activation;
    std::unique_ptr<MainWindowScene> scene;
};

// Checks the window from the C++ side, then the properties of the QML root, then a pixel of the
// rendered frame, so a colour that is set but not painted still fails.
TEST_F(AppMainWindowTest, OpensOneDarkQuilloWindowHoldingItsViewModel)
{
    QSignalSpy opened(scene.get(), &MainWindowScene::windowOpened);
    scene->open();

    QQuickView *window = scene->window();
    ASSERT_NE(window, nullptr);
    // The frame is grabbed further down, which needs a window that is on screen. On a timeout the
    // assertion ends the test here.
    ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 60s));
    EXPECT_EQ(window->title(), QStringLiteral("Quillo"));
    EXPECT_EQ(window->objectName(), QStringLiteral("quillo-main-window"));
    EXPECT_EQ(window->size(), QSize(960, 640));
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);
    EXPECT_EQ(activation.mainQuickWindow(), window);

    QQuickItem *root = findItem(window, QStringLiteral("mainWindowRoot"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("color").value<QColor>(), QColor(28, 28, 30));
    EXPECT_EQ(root->size(), QSizeF(960, 640));
    ASSERT_NE(scene->viewModel(), nullptr);
    // Compares addresses: the QML root must show the very view model the scene returns, not an
    // equal one.
    EXPECT_EQ(root->property("dashboard").value<QObject *>(), scene->viewModel());
    // Dark: the first face (the onboarding, nothing granted) on the window's
    // background, which shows in its free lower-left corner.
    const QImage frame = window->grabWindow();
    ASSERT_FALSE(frame.isNull());
    // A point 8 pixels in from the left and bottom edges; in a frame 640 pixels high that is x 8,
    // y 632.
    EXPECT_EQ(frame.pixelColor(8, frame.height() - 8), QColor(28, 28, 30));
    quillo::testing::views::saveScreenshot(window, QStringLiteral("app-main-window"));

    // Opening again fronts the same window and builds nothing.
    auto *viewModel = scene->viewModel();
    scene->open();
    EXPECT_EQ(scene->window(), window);
    EXPECT_EQ(scene->viewModel(), viewModel);
    // The spy was attached before the first opening, so a second windowOpened would make this 2.
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(AppMainWindowTest, ClosingDropsTheContentAndReopeningBuildsANewViewModel)
{
    QSignalSpy opened(scene.get(), &MainWindowScene::windowOpened);
    QSignalSpy closed(scene.get(), &MainWindowScene::windowClosed);
    scene->open();
    ASSERT_TRUE(pumpUntil([&] { return scene->window()->isExposed(); }, 60s));
    // A QPointer turns null when its object is destroyed. That is how the test sees both deletions
    // after the close, where a raw pointer would dangle.
    QPointer<QObject> first = scene->viewModel();
    QPointer<QQuickView> firstWindow = scene->window();
    ASSERT_TRUE(first);

    firstWindow->close();
    // The checks below follow without more pumping, so the window and its view model have to be
    // gone by the time this wait returns.
    ASSERT_TRUE(pumpUntil([&] { return closed.count() == 1; }, 60s));
    EXPECT_FALSE(scene->isOpen());
    EXPECT_TRUE(first.isNull()) << "the view model goes with its window";
    EXPECT_TRUE(firstWindow.isNull());
    EXPECT_FALSE(activation.hasMainWindow());

    scene->open();
    ASSERT_NE(scene->viewModel(), nullptr);
    EXPECT_EQ(opened.count(), 2);
    EXPECT_TRUE(scene->window()->isVisible());
    EXPECT_EQ(activation.mainQuickWindow(), scene->window());
    QQuickItem *root = findItem(scene->window(), QStringLiteral("mainWindowRoot"));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->property("dashboard").value<QObject *>(), scene->viewModel());
}

// Installs until cancelled, reporting the progress the test hands it.
struct HeldDownload {
    // Empty until install is called. The test polls it as a bool to learn that the download has
    // begun, then calls it to report progress in the installer's place.
    models::InstallProgress progress;
    // Installs that ended by cancellation. The struct is shared between test and installer, so the
    // count can still be read after the scene and its installer are gone.
    int cancelled = 0;
};

// An installer that never finishes a download. install puts the progress callback where the test
// can reach it and returns a task that sleeps on the given clock. The test using it does not
// advance that clock, so the task ends by cancellation.
class HoldingInstaller final : public models::BuiltinModelInstalling {
public:
    HoldingInstaller(async::Clock &clock, std::shared_ptr<HeldDownload> held) : m_clock(clock), m_held(std::move(held)) {}

    QCoro::Task<Result<void, models::BuiltinModelInstallerError>>
    install(models::ModelPreset, models::InstallProgress progress, async::CancellationToken cancel) override
    {
        // A second install replaces the callback of the first, so the test reports for the latest
        // download.
        m_held->progress = std::move(progress);
        return hold(m_clock, m_held, std::move(cancel));
    }

private:
    // Static, and given its own copies of held and cancel, so the suspended coroutine does not
    // need the installer object. The clock is passed by reference and must outlive the task.
    static QCoro::Task<Result<void, models::BuiltinModelInstallerError>>
    hold(async::Clock &clock, std::shared_ptr<HeldDownload> held, async::CancellationToken cancel)
    {
        (void)co_await async::sleepFor(std::chrono::hours(24), cancel, clock);
        // Counts a wait that was cut short. One that lasted the full 24 hours would return the
        // same error but leave the count as it was.
        if (cancel.isCancelled())
            ++held->cancelled;
        co_return fail(models::BuiltinModelInstallerError::cancelledError());
    }

    async::Clock &m_clock;
    std::shared_ptr<HeldDownload> m_held;
};

TEST_F(AppMainWindowTest, ADownloadGoesOnWithTheWindowClosedAndItsProgressShowsWhenItReopens)
{
    // No model of the real data folder counts as installed.
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((temp / "data").string()));
    auto held = std::make_shared<HeldDownload>();
    // Set before the first opening, so that a download started by the opening itself goes through
    // this installer too.
    scene->setModelInstaller(std::make_unique<HoldingInstaller>(clock, held));
    scene->open();
    ASSERT_NE(scene->viewModel(), nullptr);
    scene->viewModel()->engineSelectionViewModel().startDownload(quillo::models::ModelVariant::fast);
    // The callback appears once install has been called, which may be some turns of the event loop
    // after startDownload.
    ASSERT_TRUE(pumpUntil([&] { return bool(held->progress); }, 60s));
    held->progress(0.5, "Downloading…", false);
    // Asks the scene for its view model on each call, so after the reopening it reads the new one.
    // The doubles are compared exactly: the state must carry the very value handed to the
    // callback.
    const auto progressShown = [&](double progress) {
        const auto state = scene->viewModel()->engineSelectionViewModel().modelStates().at(quillo::models::ModelVariant::fast);
        return state.isDownloading() && state.progress == progress;
    };
    ASSERT_TRUE(pumpUntil([&] { return progressShown(0.5); }, 60s));
    // A copy of the state, kept because the view model it came from goes with the window.
    const auto shown = scene->viewModel()->engineSelectionViewModel().modelStates().at(quillo::models::ModelVariant::fast);
    const int cancelledBefore = held->cancelled; // the start may have replaced the opening's own download

    scene->window()->close();
    ASSERT_TRUE(pumpUntil([&] { return !scene->isOpen(); }, 60s));
    // Compared with the earlier count, not with 0. If the start had replaced a first download, the
    // count is 1 before the close, must still be 1 here and becomes 2 on quitting; otherwise it
    // runs 0, 0, 1.
    EXPECT_EQ(held->cancelled, cancelledBefore);
    ASSERT_NE(scene->modelDownloads(), nullptr);
    EXPECT_TRUE(scene->modelDownloads()->isRunning(quillo::models::ModelVariant::fast));

    scene->open();
    // Checked without pumping: the new view model must start from the state of the running
    // download and not wait for its next progress report.
    EXPECT_EQ(scene->viewModel()->engineSelectionViewModel().modelStates().at(quillo::models::ModelVariant::fast), shown);
    held->progress(0.8, "Downloading…", false);
    EXPECT_TRUE(pumpUntil([&] { return progressShown(0.8); }, 60s));

    scene.reset(); // quitting ends the download
    EXPECT_TRUE(pumpUntil([&] { return held->cancelled == cancelledBefore + 1; }, 60s));
    // A null array means the variable was not set, so it is removed again and not left behind with
    // an empty value.
    if (savedData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", savedData);
}

TEST_F(AppMainWindowTest, ShowsTheOnboardingUntilEverythingIsGrantedAndFinishedThenTheDashboard)
{
    scene->open();
    ASSERT_TRUE(pumpUntil([&] { return scene->window()->isExposed(); }, 60s));
    ASSERT_NE(scene->viewState(), nullptr);
    ASSERT_TRUE(pumpUntil([&] { return findItem(scene->window(), QStringLiteral("onboardingView")) != nullptr; }, 60s));
    EXPECT_EQ(findItem(scene->window(), QStringLiteral("sidebarView")), nullptr);
    EXPECT_EQ(findItem(scene->window(), QStringLiteral("dashboardView"))->size(), QSizeF(960, 640));
    ASSERT_TRUE(quillo::testing::views::settleAnimations(scene->window()));
    quillo::testing::views::saveScreenshot(scene->window(), QStringLiteral("app-main-window-onboarding"));
    scene->window()->close();
    ASSERT_TRUE(pumpUntil([&] { return !scene->isOpen(); }, 60s));
    EXPECT_EQ(scene->viewState(), nullptr) << "the view's state goes with its window";

    // Changed while the window is closed, so the next opening finds them in place and the clock
    // need not be advanced.
    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    permissions.microphone = audio::MicrophonePermission::Status::authorized;
    settings.setOnboardingCompleted(true);
    scene->open();
    QQuickView *window = scene->window();
    ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 60s));
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("sidebarView")) != nullptr; }, 60s));
    EXPECT_EQ(findItem(window, QStringLiteral("onboardingView")), nullptr);
    // Counted since the start of the test, so the first opening, with nothing granted, must not
    // have prompted by itself either.
    EXPECT_EQ(permissions.accessibilityPrompts, 0);

    // Every page in the window, the two sub-pages of Transcribe included.
    auto &dashboard = *scene->viewModel();
    // One row per screenshot: nav selects the page, the two flags choose the sub-page of
    // Transcribe, and item is the object whose appearance proves that the page is shown.
    struct Page {
        const char *nav;
        bool hotwords;
        bool replacements;
        const char *item;
        const char *screenshot;
    };
    // Both flags are set for each row. With replacements alone Transcribe shows the text
    // replacements, and with both it shows the hotwords, so hotwords take precedence. The last two
    // rows leave both on, and Compose and Settings must still show their own pages.
    const Page pages[] = {
        {"home", false, false, "homePage", "app-main-window-dashboard"},
        {"transcribe", false, false, "transcribePage", "app-main-window-page-transcribe"},
        {"transcribe", false, true, "textReplacementsPage", "app-main-window-page-text-replacements"},
        {"transcribe", true, true, "hotwordSettingsPage", "app-main-window-page-hotwords"},
        {"compose", true, true, "composePage", "app-main-window-page-compose"},
        {"settings", true, true, "settingsPage", "app-main-window-page-settings"},
    };
    for (const auto &page : pages) {
        // Names the page in a failure message, since the rows share the same assertions.
        SCOPED_TRACE(page.item);
        dashboard.setSelectedNavName(QString::fromLatin1(page.nav));
        dashboard.transcribeSettingsViewModel().setShowTextReplacements(page.replacements);
        dashboard.hotwordEditorViewModel().setShowHotwordSettings(page.hotwords);
        ASSERT_TRUE(pumpUntil([&] { return findItem(window, QString::fromLatin1(page.item)) != nullptr; }, 60s));
        ASSERT_TRUE(quillo::testing::views::settleAnimations(window));
        // The sidebar's selection has finished moving.
        ASSERT_TRUE(pumpUntil(
            [&] {
                // First the button of the chosen page: it must be selected and its fade over.
                for (auto *button : quillo::testing::views::findItems(window, QStringLiteral("sidebarNav_") +
                                                                                  QString::fromLatin1(page.nav)))
                    if (!button->property("isSelected").toBool() || button->property("isFading").toBool())
                        return false;
                // Then all four buttons, because the one that just lost the selection fades as
                // well. A button that is not found is passed over and does not hold up the wait.
                for (const char *nav : {"home", "transcribe", "compose", "settings"})
                    if (auto *button = findItem(window, QStringLiteral("sidebarNav_") + QString::fromLatin1(nav));
                        button && button->property("isFading").toBool())
                        return false;
                return true;
            },
            60s));
        EXPECT_TRUE(quillo::testing::views::saveScreenshot(window, QString::fromLatin1(page.screenshot)));
    }
}

// A user's own realtime provider, added and selected, stays selected through
// every opening of the window: the onboarding's setup step shown by itself,
// and the dashboard's transcription page, opened, closed and opened again.
TEST_F(AppMainWindowTest, OpeningTheWindowNeverChangesTheChosenEngine)
{
    const AIProviderConfig own{Uuid::random(), "My realtime", OpenAIRealtimeProviderConfig{"ws://127.0.0.1:9", "rt"}};
    providers.add(own); // as the control API adds one
    settings.setTranscribeProviderId(own.id);
    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    permissions.microphone = audio::MicrophonePermission::Status::authorized;

    // onboardingCompleted is stored before the window opens and decides which face it shows; item
    // is the object that proves it.
    struct Opening {
        const char *name;
        bool onboardingCompleted;
        const char *item;
    };
    // Each face is opened twice, because every opening builds a new view model, and the second
    // could overwrite the choice where the first did not.
    const Opening openings[] = {
        {"onboarding setup step", false, "onboardingView"},
        {"onboarding setup step again", false, "onboardingView"},
        {"dashboard", true, "sidebarView"},
        {"dashboard again", true, "sidebarView"},
    };
    for (const auto &opening : openings) {
        SCOPED_TRACE(opening.name);
        settings.setOnboardingCompleted(opening.onboardingCompleted);
        scene->open();
        QQuickView *window = scene->window();
        ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 60s));
        ASSERT_TRUE(pumpUntil([&] { return findItem(window, QString::fromLatin1(opening.item)) != nullptr; }, 60s));
        // The onboarding has no such page, so only the two dashboard rows go on to Transcribe.
        if (opening.onboardingCompleted) {
            scene->viewModel()->setSelectedNavName(QStringLiteral("transcribe"));
            ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("transcribePage")) != nullptr; }, 60s));
        }
        ASSERT_TRUE(quillo::testing::views::settleAnimations(window));
        // Checked with the window open and settled, and once more after the close, since either
        // building or dropping the window could write the setting.
        EXPECT_EQ(settings.transcribeProviderId(), own.id);
        window->close();
        ASSERT_TRUE(pumpUntil([&] { return !scene->isOpen(); }, 60s));
        EXPECT_EQ(settings.transcribeProviderId(), own.id);
    }
    // What the next launch reads.
    settings::ProviderStore relaunchedProviders{
        *defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); }, nullptr};
    // Fresh stores over the same defaults: a choice that settings held in memory but never wrote
    // would be lost here.
    settings::SettingsStore relaunched{*defaults, relaunchedProviders};
    // Gathered for the failure message alone: the providers that were loaded, and the index of
    // each load issue.
    std::string names;
    for (const auto &p : relaunchedProviders.providers())
        names += p.name + "; ";
    for (const auto &issue : relaunchedProviders.loadIssues())
        names += "issue at " + std::to_string(issue.index) + "; ";
    EXPECT_EQ(relaunched.transcribeProviderId(), own.id) << names;
}

TEST_F(AppMainWindowTest, WithoutATrayTheWindowSaysSoAndQuitsItself)
{
    // Set before the opening, so the window comes up with the strip already in place.
    scene->trayPresence().setTrayShown(false);
    QSignalSpy quits(&scene->trayPresence(), &TrayPresence::quitRequested);
    scene->open();
    QQuickView *window = scene->window();
    ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 60s));
    QQuickItem *bar = findItem(window, QStringLiteral("noTrayBar"));
    QQuickItem *button = findItem(window, QStringLiteral("quitQuilloButton"));
    ASSERT_NE(bar, nullptr);
    ASSERT_NE(button, nullptr);
    ASSERT_TRUE(bar->isVisible());
    EXPECT_EQ(quillo::testing::views::itemText(findItem(window, QStringLiteral("noTrayText"))),
              QStringLiteral("This desktop shows no tray icon: closing the window keeps Quillo running."));
    // The dashboard ends where the strip begins.
    QQuickItem *dashboard = findItem(window, QStringLiteral("dashboardView"));
    // The two share the window's height: a strip of 40, for instance, would leave the dashboard
    // 600.
    EXPECT_EQ(dashboard->height() + bar->height(), 640);
    ASSERT_TRUE(quillo::testing::views::settleAnimations(window));
    quillo::testing::views::saveScreenshot(window, QStringLiteral("app-main-window-no-tray"));

    // The click goes to the button's place in the scene, so the layout must have settled first, as
    // it has above.
    QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, quillo::testing::views::sceneCentre(button));
    // The spy merely counts the request. Nothing here ends the process, so the same window serves
    // for the rest of the test.
    ASSERT_TRUE(pumpUntil([&] { return quits.count() == 1; }, 60s));

    // A tray that appears later takes the strip away.
    scene->trayPresence().setTrayShown(true);
    ASSERT_TRUE(pumpUntil([&] { return !bar->isVisible(); }, 60s));
    // The dashboard must take back the strip's height, not just lose sight of the strip.
    EXPECT_EQ(dashboard->height(), 640);
}

TEST_F(AppMainWindowTest, AtItsMinimumSizeTheOnboardingStepsDoNotOverlap)
{
    scene->open();
    QQuickView *window = scene->window();
    ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 60s));
    EXPECT_EQ(window->minimumSize(), QSize(MainWindowScene::kMinimumWidth, MainWindowScene::kMinimumHeight));
    window->resize(window->minimumSize());
    // The resize goes through the window system and may take effect later, so the size is waited
    // for before anything is measured.
    ASSERT_TRUE(pumpUntil([&] { return window->size() == window->minimumSize(); }, 60s));

    // Items under different parents have positions that cannot be compared directly, so each
    // rectangle is mapped to scene coordinates first.
    const auto rect = [](QQuickItem *item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); };
    // Each step's left-column items, the logo column beside them and the
    // footer's button below them, apart.
    const auto expectApart = [&](const QStringList &names) {
        // An ASSERT in this lambda returns from the lambda only: the failure is recorded and the
        // test body goes on.
        ASSERT_TRUE(quillo::testing::views::settleAnimations(window));
        // Looked up on each call, since the second call comes after the step has changed and its
        // items may be new ones.
        QQuickItem *logo = findItem(window, QStringLiteral("onboardingLogoColumn"));
        QQuickItem *next = findItem(window, QStringLiteral("onboardingContinue"));
        ASSERT_NE(logo, nullptr);
        ASSERT_NE(next, nullptr);
        for (const QString &name : names) {
            QQuickItem *item = findItem(window, name);
            ASSERT_NE(item, nullptr) << name.toStdString();
            // Edges may touch: an item that ends at x 400 passes beside a logo column that starts
            // at 400.
            EXPECT_LE(rect(item).right(), rect(logo).left()) << name.toStdString();
            EXPECT_LE(rect(item).bottom(), rect(next).top()) << name.toStdString();
            EXPECT_GE(rect(item).left(), 0) << name.toStdString();
        }
    };
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("inputMonitoringRow")) != nullptr; }, 60s));
    expectApart({QStringLiteral("microphoneRow"), QStringLiteral("accessibilityRow"),
                 QStringLiteral("inputMonitoringRow")});
    quillo::testing::views::saveScreenshot(window, QStringLiteral("app-main-window-minimum-permissions"));

    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    permissions.microphone = audio::MicrophonePermission::Status::authorized;
    // The window is already open, so it has to notice the new permissions by itself. Its clock
    // stands still until advanced; after these 5 seconds the setup step with the engine cards must
    // follow.
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("engineCard_volcengine")) != nullptr; }, 60s));
    expectApart({QStringLiteral("engineCard_dashscope"), QStringLiteral("engineCard_volcengine")});
    quillo::testing::views::saveScreenshot(window, QStringLiteral("app-main-window-minimum-setup"));
}

// The router the application hands the dictation model: with the window
// closed, a press refused for want of a voice model (route "transcribe")
// opens it on the Transcribe page; "settings" (the blocked-account prompts'
// "Open Settings") switches the open window to the Settings page's account tab.
TEST_F(AppMainWindowTest, TheRoutersAnnouncementsOpenTheWindowOnTheirPage)
{
    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    permissions.microphone = audio::MicrophonePermission::Status::authorized;
    settings.setOnboardingCompleted(true);
    // A local of the test body, so the router is already gone when TearDown drops the scene that
    // followed it.
    SystemMainUIRouter router(activation);
    // Must come before the first router.open, which reaches the closed scene through this.
    scene->follow(router);
    ASSERT_FALSE(scene->isOpen());

    router.open(app::MainUIRoute::transcribe);
    ASSERT_TRUE(pumpUntil([&] { return scene->isOpen() && scene->window()->isExposed(); }, 60s));
    QQuickView *window = scene->window();
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("transcribePage")) != nullptr; }, 60s));
    EXPECT_EQ(scene->viewModel()->selectedNavName(), QStringLiteral("transcribe"));
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);

    // Moves the tab away from the account one, so that finding the account tab below can only be
    // the work of the route and not a default.
    scene->viewModel()->setSettingsTabName(QStringLiteral("about"));
    router.open(app::MainUIRoute::settings);
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("settingsPage")) != nullptr; }, 60s));
    EXPECT_EQ(scene->window(), window) << "the open window is reused";
    EXPECT_EQ(scene->viewModel()->settingsTabName(), QStringLiteral("account"));
}

} // namespace
} // namespace quillo::shell
