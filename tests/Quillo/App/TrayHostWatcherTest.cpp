// The tray host watch over a session bus of the test's own (a real
// dbus-daemon): a StatusNotifierWatcher name that appears later is noticed,
// as is a tray found at one of the looks on the clock; the signal comes once.
#include "quillo/shell/TrayHostWatcher.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDeadlineTimer>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "quillo/async/ManualClock.h"

namespace quillo::shell {
namespace {

using namespace std::chrono_literals;
// Processes events until `done`, for at most `timeout`.
bool pumpUntil(const std::function<bool()> &done, std::chrono::milliseconds timeout)
{
    QDeadlineTimer deadline(timeout);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A dbus-daemon with the session bus's configuration, gone with the object.
class PrivateSessionBus {
public:
    ~PrivateSessionBus()
    {
        for (const auto &name : m_connections)
            QDBusConnection::disconnectFromBus(name);
        if (m_daemon.state() != QProcess::NotRunning) {
            m_daemon.kill();
            m_daemon.waitForFinished(10000);
        }
    }

    bool start(std::string *why)
    {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty()) {
            *why = "dbus-daemon is not installed";
            return false;
        }
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        QByteArray line;
        while (!line.contains('\n')) {
            if (!m_daemon.waitForReadyRead(30000)) {
                *why = "dbus-daemon printed no address: " + m_daemon.readAllStandardError().toStdString();
                return false;
            }
            line += m_daemon.readAllStandardOutput();
        }
        m_address = QString::fromUtf8(line.left(line.indexOf('\n')).trimmed());
        return true;
    }

    QDBusConnection connect(const QString &name)
    {
        m_connections.push_back(name);
        return QDBusConnection::connectToBus(m_address, name);
    }

private:
    QProcess m_daemon;
    QString m_address;
    std::vector<QString> m_connections;
};

class TrayHostWatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why;
        if (!bus.start(&why))
            GTEST_SKIP() << why;
    }

    PrivateSessionBus bus;
    async::ManualClock clock;
    bool available = false;
    int looks = 0;
};

TEST_F(TrayHostWatcherTest, ATrayHostThatAppearsLaterIsNoticed)
{
    TrayHostWatcher watcher(bus.connect(QStringLiteral("quillo")), clock, [this] {
        ++looks;
        return available;
    });
    QSignalSpy appeared(&watcher, &TrayHostWatcher::trayAvailable);
    watcher.start();
    EXPECT_EQ(looks, 0);

    // The desktop's tray starts after Quillo and takes the watcher's name.
    available = true;
    QDBusConnection host = bus.connect(QStringLiteral("host"));
    ASSERT_TRUE(host.isConnected());
    ASSERT_TRUE(host.registerService(QString::fromLatin1(TrayHostWatcher::kWatcherService)));
    ASSERT_TRUE(pumpUntil([&] { return appeared.count() == 1; }, 30s));
    EXPECT_EQ(looks, 1);
    EXPECT_FALSE(watcher.isWatching());

    // Once: later looks and names change nothing.
    clock.advance(TrayHostWatcher::kLookInterval * 3);
    EXPECT_EQ(appeared.count(), 1);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(TrayHostWatcherTest, ATrayWithoutTheBusNameIsFoundAtALook)
{
    TrayHostWatcher watcher(bus.connect(QStringLiteral("quillo")), clock, [this] {
        ++looks;
        return available;
    });
    QSignalSpy appeared(&watcher, &TrayHostWatcher::trayAvailable);
    watcher.start();
    clock.advance(TrayHostWatcher::kLookInterval);
    EXPECT_EQ(looks, 1);
    EXPECT_EQ(appeared.count(), 0);
    EXPECT_TRUE(watcher.isWatching());

    // An X11 tray: no bus name, found by the next look.
    available = true;
    clock.advance(TrayHostWatcher::kLookInterval);
    EXPECT_EQ(appeared.count(), 1);
    EXPECT_EQ(looks, 2);
}

} // namespace
} // namespace quillo::shell
