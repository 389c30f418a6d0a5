#pragma once
// The running application as far as it exists today: the process logger,
// error reporting when a reporting address is configured, a tray icon with a
// Quit command, a start and a stop line (in the day's log file
// and on stderr), and a clean exit on Quit or on SIGINT/SIGTERM. It owns the
// account's sign-in (the authentication store over the keychain and the
// settings file) and listens on the per-user instance channel, through which a
// `quillo` started by the desktop hands over a sign-in callback. Lives on the
// main thread.
#include <QObject>

#include <memory>
#include <string>

class QMenu;
class QSystemTrayIcon;

namespace quillo::auth {
class AuthClient;
class AuthStore;
class SystemAuthBrowser;
}
namespace quillo::core {
class Logger;
}
namespace quillo::keychain {
class KeychainHelper;
class SecretStore;
}
namespace quillo::settings {
class UserDefaults;
}
namespace quillo::reporting {
class SentryIntegration;
}

namespace quillo::shell {

class InstanceChannelServer;
class UnixSignalWatcher;

class ApplicationShell : public QObject {
    Q_OBJECT
public:
    explicit ApplicationShell(QObject *parent = nullptr);
    ~ApplicationShell() override;

    void start();
    bool hasTrayIcon() const { return m_tray != nullptr; }
    // Starts a browser sign-in with the social provider ("google").
    void signIn(const std::string &provider);

private:
    void quit(const char *reason);
    void startAccount();
    void openURL(const QString &url);

    std::unique_ptr<core::Logger> m_logger;
    std::unique_ptr<reporting::SentryIntegration> m_reporting;
    std::unique_ptr<keychain::SecretStore> m_secrets;
    std::unique_ptr<keychain::KeychainHelper> m_keychain;
    std::unique_ptr<settings::UserDefaults> m_defaults;
    std::unique_ptr<auth::AuthClient> m_authClient;
    std::unique_ptr<auth::SystemAuthBrowser> m_authBrowser;
    std::unique_ptr<auth::AuthStore> m_authStore;
    InstanceChannelServer *m_channel = nullptr; // the process's activation listener
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    UnixSignalWatcher *m_signals = nullptr;
};

} // namespace quillo::shell
