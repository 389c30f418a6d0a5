#pragma once
// A PulseAudio server of the test's own: started in a private runtime folder
// with one null sink ("quillo_null") and one null source ("quillo_mic", the
// default input), so
// that audio code meets a real server without touching the user's. Clients
// reach it through PULSE_SERVER, which start() sets for this process and its
// children and the destructor removes again. addVirtualMicrophone() grows it
// with a microphone that plays what is sent to a sink: a second null sink
// whose monitor is remapped as a real source and made the default input.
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

    // Loads the virtual microphone: sound played into virtualMicrophoneSink()
    // reaches every recorder of the default source. False (with `why`) when
    // pactl fails.
    bool addVirtualMicrophone(std::string *why)
    {
        const auto pactl = [&](const QStringList &arguments) {
            QProcess process;
            process.setProcessChannelMode(QProcess::MergedChannels);
            process.start(QStringLiteral("pactl"), arguments);
            const bool ok = process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit &&
                            process.exitCode() == 0;
            if (!ok)
                *why = "pactl " + arguments.join(QLatin1Char(' ')).toStdString() + " failed: " +
                       process.readAll().toStdString();
            return ok;
        };
        return pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                      QStringLiteral("sink_name=") + QLatin1String(kVirtualMicrophoneSink)}) &&
               pactl({QStringLiteral("load-module"), QStringLiteral("module-remap-source"),
                      QStringLiteral("master=") + QLatin1String(kVirtualMicrophoneSink) + QStringLiteral(".monitor"),
                      QStringLiteral("source_name=") + QLatin1String(kVirtualMicrophone)}) &&
               pactl({QStringLiteral("set-default-source"), QLatin1String(kVirtualMicrophone)});
    }

    static constexpr const char *kVirtualMicrophoneSink = "quillo_mic_speaker";
    static constexpr const char *kVirtualMicrophone = "quillo_virtual_mic";
    static QString virtualMicrophoneSink() { return QLatin1String(kVirtualMicrophoneSink); }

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
