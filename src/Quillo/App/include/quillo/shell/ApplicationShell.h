#pragma once
// The running application as far as it exists today: the process logger,
// error reporting when a reporting address is configured, a tray icon with a
// Quit command, a start and a stop line (in the day's log file
// and on stderr), and a clean exit on Quit or on SIGINT/SIGTERM. Lives on the
// main thread.
#include <QObject>

#include <memory>

class QMenu;
class QSystemTrayIcon;

namespace quillo::core {
class Logger;
}
namespace quillo::reporting {
class SentryIntegration;
}

namespace quillo::shell {

class UnixSignalWatcher;

class ApplicationShell : public QObject {
    Q_OBJECT
public:
    explicit ApplicationShell(QObject *parent = nullptr);
    ~ApplicationShell() override;

    void start();
    bool hasTrayIcon() const { return m_tray != nullptr; }

private:
    void quit(const char *reason);

    std::unique_ptr<core::Logger> m_logger;
    std::unique_ptr<reporting::SentryIntegration> m_reporting;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon *m_tray = nullptr;
    UnixSignalWatcher *m_signals = nullptr;
};

} // namespace quillo::shell
