#pragma once
// Notices a tray host that comes after Quillo (a tray that starts later at
// login, or one the user adds): the StatusNotifierWatcher name appearing on
// the session bus, and a look every kLookInterval on the clock (an X11 tray
// announces itself on no bus). At each such moment it asks `available` and,
// the first time that says yes, emits trayAvailable() and stops. Main thread
// only; the clock must outlive it.
#include <QDBusConnection>
#include <QObject>

#include <functional>

#include "quillo/async/Clock.h"

class QDBusServiceWatcher;

namespace quillo::shell {

class TrayHostWatcher final : public QObject {
    Q_OBJECT
public:
    static constexpr const char *kWatcherService = "org.kde.StatusNotifierWatcher";
    static constexpr async::Duration kLookInterval = std::chrono::seconds(5);

    TrayHostWatcher(QDBusConnection bus, async::Clock &clock, std::function<bool()> available,
                    QObject *parent = nullptr);
    ~TrayHostWatcher() override;

    // Starts watching; nothing when already watching or done.
    void start();
    bool isWatching() const { return m_watching; }

Q_SIGNALS:
    void trayAvailable();

private:
    void look();
    void scheduleLook();
    void stop();

    QDBusConnection m_bus;
    async::Clock &m_clock;
    std::function<bool()> m_available;
    QDBusServiceWatcher *m_serviceWatcher = nullptr;
    async::TimerId m_timer = async::kNoTimer;
    bool m_watching = false;
};

} // namespace quillo::shell
