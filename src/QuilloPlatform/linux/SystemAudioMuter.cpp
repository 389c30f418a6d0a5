#include "quillo/platform/SystemAudioMuter.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

namespace quillo::platform {
namespace {

constexpr int kCouldNotStart = -2;

Result<void, MuterError> failureOf(int status, const char *operation)
{
    if (status == kCouldNotStart)
        return fail(MuterError::pactlUnavailable());
    return fail(MuterError::pactlFailed(status, operation));
}

QString volumeArgument(std::uint32_t v) { return QString::number(v); }

} // namespace

std::string describe(const MuterError &error)
{
    switch (error.kind()) {
    case MuterError::Kind::pactlFailed:
        return "pactl error (" + std::to_string(error.status()) + ") during " + error.operation() + ".";
    case MuterError::Kind::pactlUnavailable:
        return "pactl is not available (install pulseaudio-utils).";
    case MuterError::Kind::outputDeviceUnavailable:
        return "No default output audio device.";
    case MuterError::Kind::unsupported:
        return "Default output device does not support mute/volume control.";
    }
    return {};
}

SystemAudioMuter::SystemAudioMuter(QString program, int timeoutMs) : m_program(std::move(program)), m_timeoutMs(timeoutMs) {}

SystemAudioMuter::Outcome SystemAudioMuter::run(const QStringList &arguments) const
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // pactl translates its answers
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // "--" ends pactl's options, so a sink name can never be read as one.
    process.start(m_program, QStringList{QStringLiteral("--")} + arguments);
    if (!process.waitForStarted(m_timeoutMs))
        return {kCouldNotStart, {}};
    if (!process.waitForFinished(m_timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        return {-1, {}};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {-1, {}};
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

std::optional<bool> SystemAudioMuter::parseMute(const std::string &output)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*Mute:\\s*(yes|no)\\s*$"),
                                            QRegularExpression::MultilineOption);
    const auto match = pattern.match(QString::fromStdString(output));
    if (!match.hasMatch())
        return std::nullopt;
    return match.captured(1) == QLatin1String("yes");
}

std::optional<std::vector<std::uint32_t>> SystemAudioMuter::parseVolumes(const std::string &output)
{
    // "Volume: front-left: 65536 / 100% / 0.00 dB,   front-right: 65536 / 100% / 0.00 dB"
    // or, for a mono sink, "Volume: mono: 65536 / 100% / 0.00 dB".
    const QString text = QString::fromStdString(output);
    const auto line = text.section(QLatin1Char('\n'), 0, 0);
    if (!line.trimmed().startsWith(QLatin1String("Volume:")))
        return std::nullopt;
    static const QRegularExpression channel(QStringLiteral("[\\w-]+:\\s*(\\d+)\\s*/"));
    std::vector<std::uint32_t> volumes;
    auto it = channel.globalMatch(line);
    while (it.hasNext()) {
        bool ok = false;
        const qulonglong value = it.next().captured(1).toULongLong(&ok);
        if (!ok || value > 0xFFFFFFFFULL)
            return std::nullopt;
        volumes.push_back(static_cast<std::uint32_t>(value));
    }
    if (volumes.empty())
        return std::nullopt;
    return volumes;
}

Result<void, std::string> SystemAudioMuter::mute()
{
    auto muted = muteOutput();
    if (!muted)
        return fail(describe(muted.error()));
    return {};
}

Result<void, MuterError> SystemAudioMuter::muteOutput()
{
    if (m_backend)
        return {};
    const auto sink = run({QStringLiteral("get-default-sink")});
    if (sink.status != 0)
        return failureOf(sink.status, "get default output device");
    SinkSnapshot snapshot;
    snapshot.sink = QString::fromStdString(sink.output).trimmed().toStdString();
    if (snapshot.sink.empty() || snapshot.sink == "@DEFAULT_SINK@")
        return fail(MuterError::outputDeviceUnavailable());
    const QString name = QString::fromStdString(snapshot.sink);

    if (const auto mute = run({QStringLiteral("get-sink-mute"), name}); mute.status == 0)
        snapshot.muted = parseMute(mute.output);
    if (const auto volume = run({QStringLiteral("get-sink-volume"), name}); volume.status == 0)
        snapshot.volumes = parseVolumes(volume.output);
    if (!snapshot.muted && !snapshot.volumes)
        return fail(MuterError::unsupported());

    if (snapshot.muted) {
        const auto set = run({QStringLiteral("set-sink-mute"), name, QStringLiteral("1")});
        if (set.status != 0) {
            // A command that failed may still have taken effect: put back what was read.
            writeBack(snapshot);
            return failureOf(set.status, "set sink mute");
        }
    } else {
        snapshot.changedVolume = true;
        const auto set = run({QStringLiteral("set-sink-volume"), name, QStringLiteral("0")});
        if (set.status != 0) {
            writeBack(snapshot);
            return failureOf(set.status, "set sink volume");
        }
    }
    m_backend = std::move(snapshot);
    return {};
}

void SystemAudioMuter::writeBack(const SinkSnapshot &snapshot) const
{
    const QString name = QString::fromStdString(snapshot.sink);
    // Each write is tried on its own; a failure is skipped.
    if (snapshot.muted)
        (void)run({QStringLiteral("set-sink-mute"), name, *snapshot.muted ? QStringLiteral("1") : QStringLiteral("0")});
    if (snapshot.volumes) {
        QStringList arguments{QStringLiteral("set-sink-volume"), name};
        for (auto v : *snapshot.volumes)
            arguments << volumeArgument(v);
        (void)run(arguments);
    }
}

void SystemAudioMuter::restore()
{
    if (!m_backend)
        return;
    const SinkSnapshot snapshot = std::move(*m_backend);
    m_backend.reset();
    writeBack(snapshot);
}

} // namespace quillo::platform
