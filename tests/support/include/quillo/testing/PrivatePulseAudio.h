#pragma once
// A PulseAudio server of the test's own: started in a private runtime folder
// with one null sink ("quillo_null") and one null source ("quillo_mic", the
// default input), so
// that audio code meets a real server without touching the user's. Clients
// reach it through PULSE_SERVER, which start() sets for this process and its
// children and the destructor removes again.
#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <filesystem>
#include <memory>
#include <string>

#include "quillo/testing/TempFolder.h"

namespace quillo::testing {

class PrivatePulseAudio {
public:
    ~PrivatePulseAudio() { stop(); }

    // False (with `why`) when pulseaudio is missing or does not come up in time.
    bool start(std::string *why)
    {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("pulseaudio"));
        if (program.isEmpty()) {
            *why = "pulseaudio is not installed";
            return false;
        }
        m_folder = std::make_unique<TempFolder>();
        const auto runtime = QString::fromStdString(m_folder->path().string());
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
        env.insert(QStringLiteral("HOME"), runtime);
        env.remove(QStringLiteral("PULSE_SERVER"));
        env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        m_process = std::make_unique<QProcess>();
        m_process->setProcessEnvironment(env);
        m_process->setProcessChannelMode(QProcess::MergedChannels);
        m_process->start(program, {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                                   QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
                                   QStringLiteral("--disable-shm=yes"), QStringLiteral("-L"),
                                   QStringLiteral("module-null-sink sink_name=quillo_null"), QStringLiteral("-L"),
                                   QStringLiteral("module-null-source source_name=quillo_mic"), QStringLiteral("-L"),
                                   QStringLiteral("module-native-protocol-unix auth-anonymous=1")});
        const auto socket = m_folder->path() / "pulse" / "native";
        for (int i = 0; i < 100 && m_process->state() != QProcess::NotRunning; ++i) {
            if (std::filesystem::exists(socket)) {
                m_server = "unix:" + socket.string();
                qputenv("PULSE_SERVER", QByteArray::fromStdString(m_server));
                // A real (silent) source as the default input, not the sink's monitor.
                QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("set-default-source"), QStringLiteral("quillo_mic")});
                return true;
            }
            QThread::msleep(50);
        }
        *why = "pulseaudio did not start: " + m_process->readAll().toStdString();
        stop();
        return false;
    }

    void stop()
    {
        if (!m_server.empty())
            qunsetenv("PULSE_SERVER");
        m_server.clear();
        if (m_process && m_process->state() != QProcess::NotRunning) {
            m_process->terminate();
            if (!m_process->waitForFinished(3000)) {
                m_process->kill();
                m_process->waitForFinished(3000);
            }
        }
        m_process.reset();
        m_folder.reset();
    }

    const std::string &server() const { return m_server; }

private:
    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<QProcess> m_process;
    std::string m_server;
};

} // namespace quillo::testing
