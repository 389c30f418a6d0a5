// The main window scene on a real X display: one dark "Quillo" window of
// 960 x 640 holding a new dashboard view model, fronted while open, dropped
// with its view model on close and built anew on the next opening.
#include <QPointer>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "quillo/async/ManualClock.h"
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

auth::ConfigSources noSources()
{
    auth::ConfigSources sources;
    sources.env = [](const std::string &) -> std::optional<std::string> { return std::nullopt; };
    return sources;
}

class AppMainWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!hasDisplay())
            GTEST_SKIP() << "No X display";
        scene = std::make_unique<MainWindowScene>(
            mainui::dashboard::viewmodels::DashboardStores{settings, providers, history, hotwords, *authStore,
                                                           cloudTokens, composeModes},
            MainWindowScene::ViewServices{permissions, app::MLXCompatibilityStatus::Compatible{}, clock}, activation, std::weak_ptr<orchestrator::QuilloModel>());
    }

    void TearDown() override { scene.reset(); }

    static auth::AuthClientOptions clientOptions()
    {
        auth::AuthClientOptions options;
        options.sources = noSources();
        return options;
    }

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
    auth::SystemAuthBrowser browser{{[](const QUrl &) { return true; }, {}}};
    std::unique_ptr<auth::AuthStore> authStore = makeAuthStore();
    auth::NoOpTokenFetcher fetcher;
    auth::CloudTokenCache cache{clock};
    auth::CloudTokenStore cloudTokens{tokenOptions()};
    platform::fakes::FakePermissionClient permissions;
    AppActivation activation;
    std::unique_ptr<MainWindowScene> scene;
};

TEST_F(AppMainWindowTest, OpensOneDarkQuilloWindowHoldingItsViewModel)
{
    QSignalSpy opened(scene.get(), &MainWindowScene::windowOpened);
    scene->open();

    QQuickView *window = scene->window();
    ASSERT_NE(window, nullptr);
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
    EXPECT_EQ(root->property("dashboard").value<QObject *>(), scene->viewModel());
    // Dark: the first face (the onboarding, nothing granted) on the window's
    // background, which shows in its free lower-left corner.
    const QImage frame = window->grabWindow();
    ASSERT_FALSE(frame.isNull());
    EXPECT_EQ(frame.pixelColor(8, frame.height() - 8), QColor(28, 28, 30));
    quillo::testing::views::saveScreenshot(window, QStringLiteral("app-main-window"));

    // Opening again fronts the same window and builds nothing.
    auto *viewModel = scene->viewModel();
    scene->open();
    EXPECT_EQ(scene->window(), window);
    EXPECT_EQ(scene->viewModel(), viewModel);
    EXPECT_EQ(opened.count(), 1);
}

TEST_F(AppMainWindowTest, ClosingDropsTheContentAndReopeningBuildsANewViewModel)
{
    QSignalSpy opened(scene.get(), &MainWindowScene::windowOpened);
    QSignalSpy closed(scene.get(), &MainWindowScene::windowClosed);
    scene->open();
    ASSERT_TRUE(pumpUntil([&] { return scene->window()->isExposed(); }, 60s));
    QPointer<QObject> first = scene->viewModel();
    QPointer<QQuickView> firstWindow = scene->window();
    ASSERT_TRUE(first);

    firstWindow->close();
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

    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    permissions.microphone = audio::MicrophonePermission::Status::authorized;
    settings.setOnboardingCompleted(true);
    scene->open();
    QQuickView *window = scene->window();
    ASSERT_TRUE(pumpUntil([&] { return window->isExposed(); }, 60s));
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("sidebarView")) != nullptr; }, 60s));
    EXPECT_EQ(findItem(window, QStringLiteral("onboardingView")), nullptr);
    EXPECT_EQ(permissions.accessibilityPrompts, 0);

    // Every page in the window, the two sub-pages of Transcribe included.
    auto &dashboard = *scene->viewModel();
    struct Page {
        const char *nav;
        bool hotwords;
        bool replacements;
        const char *item;
        const char *screenshot;
    };
    const Page pages[] = {
        {"home", false, false, "homePage", "app-main-window-dashboard"},
        {"transcribe", false, false, "transcribePage", "app-main-window-page-transcribe"},
        {"transcribe", false, true, "textReplacementsPage", "app-main-window-page-text-replacements"},
        {"transcribe", true, true, "hotwordSettingsPage", "app-main-window-page-hotwords"},
        {"compose", true, true, "composePage", "app-main-window-page-compose"},
        {"settings", true, true, "settingsPage", "app-main-window-page-settings"},
    };
    for (const auto &page : pages) {
        SCOPED_TRACE(page.item);
        dashboard.setSelectedNavName(QString::fromLatin1(page.nav));
        dashboard.transcribeSettingsViewModel().setShowTextReplacements(page.replacements);
        dashboard.hotwordEditorViewModel().setShowHotwordSettings(page.hotwords);
        ASSERT_TRUE(pumpUntil([&] { return findItem(window, QString::fromLatin1(page.item)) != nullptr; }, 60s));
        ASSERT_TRUE(quillo::testing::views::settleAnimations(window));
        // The sidebar's selection has finished moving.
        ASSERT_TRUE(pumpUntil(
            [&] {
                for (auto *button : quillo::testing::views::findItems(window, QStringLiteral("sidebarNav_") +
                                                                                  QString::fromLatin1(page.nav)))
                    if (!button->property("isSelected").toBool() || button->property("isFading").toBool())
                        return false;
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
    SystemMainUIRouter router(activation);
    scene->follow(router);
    ASSERT_FALSE(scene->isOpen());

    router.open(app::MainUIRoute::transcribe);
    ASSERT_TRUE(pumpUntil([&] { return scene->isOpen() && scene->window()->isExposed(); }, 60s));
    QQuickView *window = scene->window();
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("transcribePage")) != nullptr; }, 60s));
    EXPECT_EQ(scene->viewModel()->selectedNavName(), QStringLiteral("transcribe"));
    EXPECT_EQ(activation.activationPolicy(), ActivationPolicy::regular);

    scene->viewModel()->setSettingsTabName(QStringLiteral("about"));
    router.open(app::MainUIRoute::settings);
    ASSERT_TRUE(pumpUntil([&] { return findItem(window, QStringLiteral("settingsPage")) != nullptr; }, 60s));
    EXPECT_EQ(scene->window(), window) << "the open window is reused";
    EXPECT_EQ(scene->viewModel()->settingsTabName(), QStringLiteral("account"));
}

} // namespace
} // namespace quillo::shell
