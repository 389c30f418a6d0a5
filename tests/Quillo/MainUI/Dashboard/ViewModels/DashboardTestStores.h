/*
 * Builds the stores a dashboard needs and hands out view models working on them, so a test can act
 * through the model and look at the stores, or the other way round. Members are constructed in
 * declaration order and later ones take earlier ones, so that order is part of the design. The
 * write observer is attached once all of them exist, so writes made while they are constructed are
 * not counted. Drop a model made here before the stores it works on.
 */
#pragma once
// The process-wide stores of a main window, made for one test: the settings
// and provider stores over a settings file, the history and hotword stores
// over their files, all in a temporary folder; signed out, with a token
// fetcher that never answers and an installer that fails at once. Counts
// every write to the settings file's keys.
#include <QCoreApplication>

#include <map>
#include <memory>
#include <string>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/history/RecentHistoryStore.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"
#include "quillo/models/BuiltinModelInstalling.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"
#include "quillo/testing/TestCloudTokenStore.h"

namespace quillo::mainui::dashboard::testing {

// Ends with the cancelled error without ever waiting, so a test that does not care about downloads
// needs no set-up.
class FailingInstaller final : public quillo::models::BuiltinModelInstalling {
public:
    QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>>
    install(quillo::models::ModelPreset, quillo::models::InstallProgress, async::CancellationToken) override
    {
        co_return fail(quillo::models::BuiltinModelInstallerError::cancelledError());
    }
};

// Each fetch ends at once as cancelled and yields no envelope, so no token ever arrives from it.
class SilentFetcher final : public auth::CloudTokenFetching {
public:
    QCoro::Task<Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>>
    fetchTokens(auth::CloudTokenFetchReason, async::CancellationToken) override
    {
        co_return fail(auth::CloudTokenFetchError(async::Error::cancelled()));
    }
};

struct DashboardTestStores {
    DashboardTestStores()
    {
        // Counts per key and ignores the value: two writes of playSound give {"playSound", 2}. The
        // lambda captures this, so the struct has to stay where it was built.
        defaults->setWriteObserver([this](std::string_view key, const settings::DefaultsValue *) {
            ++writes[std::string(key)];
        });
    }

    ~DashboardTestStores()
    {
        // Runs while the members still exist, so work already posted can reach the stores it
        // refers to.
        async::drainEvents();
    }

    // A static function so that its address serves both the provider store and the engine
    // dependencies.
    static app::MLXCompatibilityStatus compatible() { return app::MLXCompatibilityStatus::Compatible{}; }

    // The writes counted since the last call.
    std::map<std::string, int> takeWrites() { return std::exchange(writes, {}); }

    // Each call without arguments makes a new failing installer. The download coordinator is
    // borrowed, not owned, and has to outlive the model.
    std::unique_ptr<viewmodels::DashboardViewModel>
    makeDashboard(std::unique_ptr<quillo::models::BuiltinModelInstalling> installer = std::make_unique<FailingInstaller>(),
                  domain::transcribe::ModelDownloadCoordinator *sharedDownloads = nullptr)
    {
        viewmodels::EngineSelectionViewModel::Dependencies engine;
        engine.builtinModelInstaller = std::move(installer);
        engine.sharedModelDownloadCoordinator = sharedDownloads;
        engine.switchToSelectedProvider = [](async::CancellationToken) -> QCoro::Task<async::AsyncResult<void>> {
            co_return async::AsyncResult<void>{};
        };
        engine.compatibility = &compatible;
        // Keeps model files inside the temporary folder, so models installed on the machine do not
        // show up in a test.
        engine.modelsRoot = folder.path() / "models";
        return std::make_unique<viewmodels::DashboardViewModel>(
            viewmodels::DashboardStores{*settings, providers, history, hotwords, *authStore, *tokens, composeModes},
            std::move(engine));
    }

    // First, and so destroyed last, after the stores whose files lie in it.
    quillo::testing::TempFolder folder;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults =
        settings::UserDefaults::openFile(folder.path() / "settings.json", clock);
    std::map<std::string, int> writes;
    settings::ProviderStore providers{*defaults, &compatible, nullptr};
    std::unique_ptr<settings::SettingsStore> settings = std::make_unique<settings::SettingsStore>(*defaults, providers);
    history::RecentHistoryStore history{{folder.path() / "history.jsonl", 50, [](const std::string &) {}}};
    hotword::HotwordStore hotwords{folder.path() / "hotwords.json"};
    rewrite::ComposeModeStore composeModes{*defaults};
    keychain::MemorySecretStore secrets;
    keychain::KeychainHelper keychain{secrets};
    auth::AuthClient client;
    // Claims that the page was opened without opening anything.
    auth::SystemAuthBrowser browser{{[](const QUrl &) { return true; }, {}}};
    // Reads the defaults, client, browser, keychain and clock, so it must stay below them; moved
    // above the defaults, it would read a pointer not yet initialized.
    std::unique_ptr<auth::AuthStore> authStore = [this] {
        auth::AuthStoreOptions options;
        options.client = &client;
        options.browser = &browser;
        options.defaults = defaults.get();
        options.keychain = &keychain;
        options.clock = &clock;
        return std::make_unique<auth::AuthStore>(std::move(options));
    }();
    // Declared before the token store that is built on it.
    SilentFetcher fetcher;
    std::unique_ptr<auth::CloudTokenStore> tokens = quillo::testing::makeCloudTokenStore(fetcher, clock);
};

} // namespace quillo::mainui::dashboard::testing
