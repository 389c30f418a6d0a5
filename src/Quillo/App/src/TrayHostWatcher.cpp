#include "quillo/shell/TrayHostWatcher.h"

#include <QDBusServiceWatcher>

namespace quillo::shell {

TrayHostWatcher::TrayHostWatcher(QDBusConnection bus, async::Clock &clock, std::function<bool()> available,
                                 QObject *parent)
    : QObject(parent), m_bus(std::move(bus)), m_clock(clock), m_available(std::move(available))
{
}

TrayHostWatcher::~TrayHostWatcher() { m_clock.cancel(m_timer); }

void TrayHostWatcher::start()
{
    if (m_watching)
        return;
    m_watching = true;
    if (m_bus.isConnected()) {
        m_serviceWatcher = new QDBusServiceWatcher(QString::fromLatin1(kWatcherService), m_bus,
                                                   QDBusServiceWatcher::WatchForRegistration, this);
        connect(m_serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, &TrayHostWatcher::look);
    }
    scheduleLook();
}

void TrayHostWatcher::scheduleLook()
{
    m_timer = m_clock.schedule(kLookInterval, [this] {
        m_timer = async::kNoTimer;
        look();
        if (m_watching)
            scheduleLook();
    });
}

void TrayHostWatcher::look()
{
    if (!m_watching || !m_available())
        return;
    stop();
    Q_EMIT trayAvailable();
}

void TrayHostWatcher::stop()
{
    m_watching = false;
    m_clock.cancel(m_timer);
    m_timer = async::kNoTimer;
    // Later: this may run inside the watcher's own signal.
    if (m_serviceWatcher)
        m_serviceWatcher->deleteLater();
    m_serviceWatcher = nullptr;
}

} // namespace quillo::shell
