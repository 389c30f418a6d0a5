#pragma once
// The running application. start() brings the whole system up in a fixed
// order: the settings file, the provider and settings stores (their keychain
// clean-ups over the keychain), error reporting with the report e-mail, the
// hotword, compose-mode and recent-history stores, the account's sign-in and
// the per-user instance channel, the live environment and the dictation model
// over them, and the software updater; then the tray icon with its menu (or,
// on a desktop without a tray, a watch for one that comes later and the main
// window's own "Quit Quillo"), which is logged as "app.start". On the next
// turns of the event loop: the model's observation loops and start-up stage
// (a booting stage shows the "Starting…" HUD), the main window, which opens
// once by itself, and then what neither the tray nor the hotkey needs: the
// sound cues' players, and the desktop's handler of the sign-in callback,
// which is registered on a worker thread. Quit in the menu or the window and SIGINT/SIGTERM end the event
// loop; the destructor takes everything down in
// the reverse order, so a pending settings save is written. A `quillo` started
// by the desktop hands a sign-in callback over the instance channel. Main
// thread only; the activation holder must outlive it.
#include <QFutureWatcher>
#include <QObject>

#include <memory>
#include <string>

#include "quillo/bridge/Result.h"
#include "quillo/shell/SchemeHandlerRegistration.h"

class QSystemTrayIcon;

namespace quillo::app {
class InteractionReliabilityStore;
}
namespace quillo::auth {
class AuthClient;
class AuthStore;
class SystemAuthBrowser;
}
namespace quillo::core {
class Logger;
}
namespace quillo::history {
class RecentHistoryStore;
}
namespace quillo::keychain {
class KeychainHelper;
class SecretStore;
}
namespace quillo::orchestrator {
class QuilloModel;
}
namespace quillo::reporting {
class SentryIntegration;
}
namespace quillo::rewrite {
class ComposeModeStore;
}
namespace quillo::settings {
class ProviderStore;
class SettingsStore;
class UserDefaults;
}

namespace quillo::shell {

class AppActivation;
class InstanceChannelServer;
class LiveEnvironment;
class MainWindowScene;
class TrayHostWatcher;
class TrayMenu;
class UnixSignalWatcher;

class QuilloApp : public QObject {
    Q_OBJECT
public:
    explicit QuilloApp(AppActivation &activation, QObject *parent = nullptr);
    ~QuilloApp() override;

    void start();
    bool hasTrayIcon() const { return m_tray != nullptr; }
    // Starts a browser sign-in with the social provider ("google").
    void signIn(const std::string &provider);
    // "Open Quillo": regular, and the main window fronted or opened anew.
    void openMainWindow();

private:
    void startStores();
    void startAccount();
    void startModelObservers();
    void finishStart();
    void registerSchemeHandler();
    void logSchemeRegistration();
    void startModel();
    void startTray();
    void showTrayIcon();
    void autoOpenMainWindow();
    void quit(const char *reason);
    void openURL(const QString &url);

    AppActivation &m_activation;
    // Made in this order, taken down in the reverse one.
    std::unique_ptr<core::Logger> m_logger;
    std::unique_ptr<reporting::SentryIntegration> m_reporting;
    std::unique_ptr<keychain::SecretStore> m_secrets;
    std::unique_ptr<keychain::KeychainHelper> m_keychain;
    std::unique_ptr<settings::UserDefaults> m_defaults;
    std::unique_ptr<settings::ProviderStore> m_providerStore;
    std::unique_ptr<settings::SettingsStore> m_settings;
    std::unique_ptr<rewrite::ComposeModeStore> m_composeModes;
    std::unique_ptr<history::RecentHistoryStore> m_recentHistory;
    std::unique_ptr<auth::AuthClient> m_authClient;
    std::unique_ptr<auth::SystemAuthBrowser> m_authBrowser;
    std::unique_ptr<auth::AuthStore> m_authStore;
    std::unique_ptr<LiveEnvironment> m_environment;
    std::shared_ptr<orchestrator::QuilloModel> m_model;
    std::unique_ptr<MainWindowScene> m_mainWindow;
    std::unique_ptr<TrayMenu> m_trayMenu;
    InstanceChannelServer *m_channel = nullptr; // the process's activation listener
    QSystemTrayIcon *m_tray = nullptr;
    TrayHostWatcher *m_trayWatcher = nullptr; // while no tray shows
    UnixSignalWatcher *m_signals = nullptr;
    bool m_didAutoOpen = false;
    using SchemeHandlerResult = Result<SchemeHandlerRegistration::Outcome, std::string>;
    QFutureWatcher<SchemeHandlerResult> m_schemeRegistration;
    bool m_schemeRegistrationLogged = false;
};

} // namespace quillo::shell
