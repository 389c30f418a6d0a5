/*
 * Silences the default output by running pactl, and later puts back what it found. Muting reads
 * the sink's name, mute flag and channel volumes into a snapshot, then sets the mute flag, or
 * volume 0 if the flag could not be read. Restoring writes the snapshot to that same sink, even if
 * the default has changed since. The snapshot lives in a State held by shared pointer, so a queued
 * job can outlive the muter. Queued calls run in order on one worker thread; direct calls block
 * their caller while pactl runs.
 */
#include "quillo/platform/SystemAudioMuter.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <qcoro/qcorofuture.h>

namespace quillo::platform {
namespace {

// Kept apart from -1, which run gives for a timeout or a crash, so that a pactl that cannot be
// started gets its own error.
constexpr int kCouldNotStart = -2;

Result<void, MuterError> failureOf(int status, const char *operation)
{
    if (status == kCouldNotStart)
        return fail(MuterError::pactlUnavailable());
    return fail(MuterError::pactlFailed(status, operation));
}

QString volumeArgument(std::uint32_t v) { return QString::number(v); }

// One thread for every muter: a restore runs after the mute it undoes, and the
// next recording's mute after the last one's restore.
QThreadPool &pactlWorker()
{
    // Destroyed at the process's end, after waiting for what is still queued:
    // the restore asked for as the recorder goes must still reach the server.
    static QThreadPool pool;
    // A function static is initialised once, even with several threads calling, so the limit is in
    // place before the pool is first handed out.
    static const bool serial = [] {
        pool.setMaxThreadCount(1);
        return true;
    }();
    (void)serial;
    return pool;
}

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

SystemAudioMuter::SystemAudioMuter(QString program, int timeoutMs)
    : m_state(std::make_shared<State>(State{std::move(program), timeoutMs, std::nullopt}))
{
}

// Runs one pactl command and blocks until it ends. The status is pactl's exit code, -1 if it
// crashed or was killed for running past the timeout, or kCouldNotStart; output is filled only
// after a normal exit.
SystemAudioMuter::Outcome SystemAudioMuter::run(const State &state, const QStringList &arguments)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C")); // pactl translates its answers
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // "--" ends pactl's options, so a sink name can never be read as one.
    process.start(state.program, QStringList{QStringLiteral("--")} + arguments);
    if (!process.waitForStarted(state.timeoutMs))
        return {kCouldNotStart, {}};
    if (!process.waitForFinished(state.timeoutMs)) {
        process.kill();
        // Collects the killed process before the QProcess is destroyed.
        process.waitForFinished(1000);
        return {-1, {}};
    }
    if (process.exitStatus() != QProcess::NormalExit)
        return {-1, {}};
    return {process.exitCode(), process.readAllStandardOutput().toStdString()};
}

std::optional<bool> SystemAudioMuter::parseMute(const std::string &output)
{
    // Matches the untranslated wording, which is why run sets LC_ALL to C. "Mute: yes" gives true;
    // output without such a line gives none, not false.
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
    // Only the first line holds the channel volumes.
    const auto line = text.section(QLatin1Char('\n'), 0, 0);
    if (!line.trimmed().startsWith(QLatin1String("Volume:")))
        return std::nullopt;
    // The number before the first slash is the raw volume: "front-left: 65536 / 100%, front-right:
    // 32768 / 50%" gives 65536 and 32768. "Volume:" itself is not taken for a channel, as no
    // number follows it directly.
    static const QRegularExpression channel(QStringLiteral("[\\w-]+:\\s*(\\d+)\\s*/"));
    std::vector<std::uint32_t> volumes;
    auto it = channel.globalMatch(line);
    while (it.hasNext()) {
        bool ok = false;
        const qulonglong value = it.next().captured(1).toULongLong(&ok);
        // One unusable number rejects the whole list, since a shortened one would no longer match
        // the sink's channels.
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

Result<void, MuterError> SystemAudioMuter::muteOutput() { return muteOutput(*m_state); }

QCoro::Task<Result<void, std::string>> SystemAudioMuter::muteAsync()
{
    // The job holds the state, not the muter, and nothing after the wait touches the muter.
    auto muting = QtConcurrent::run(&pactlWorker(), [state = m_state]() -> Result<void, std::string> {
        auto muted = muteOutput(*state);
        if (!muted)
            return fail(describe(muted.error()));
        return {};
    });
    co_return co_await muting;
}

void SystemAudioMuter::restoreLater()
{
    (void)QtConcurrent::run(&pactlWorker(), [state = m_state] { restore(*state); });
}

Result<void, MuterError> SystemAudioMuter::muteOutput(State &state)
{
    // Already muted by us. Reading again would record the silenced state as the one to restore.
    if (state.backend)
        return {};
    const auto sink = run(state, {QStringLiteral("get-default-sink")});
    if (sink.status != 0)
        return failureOf(sink.status, "get default output device");
    SinkSnapshot snapshot;
    snapshot.sink = QString::fromStdString(sink.output).trimmed().toStdString();
    // The alias means whichever sink is the default when a command runs, so a restore could not
    // use it to find the sink that was muted.
    if (snapshot.sink.empty() || snapshot.sink == "@DEFAULT_SINK@")
        return fail(MuterError::outputDeviceUnavailable());
    const QString name = QString::fromStdString(snapshot.sink);

    // Either reading may fail alone; the sink is given up only when both do.
    if (const auto mute = run(state, {QStringLiteral("get-sink-mute"), name}); mute.status == 0)
        snapshot.muted = parseMute(mute.output);
    if (const auto volume = run(state, {QStringLiteral("get-sink-volume"), name}); volume.status == 0)
        snapshot.volumes = parseVolumes(volume.output);
    if (!snapshot.muted && !snapshot.volumes)
        return fail(MuterError::unsupported());

    // The mute flag is preferred, as it leaves the channel volumes untouched. Volume 0 is the
    // fallback for a sink whose flag could not be read.
    if (snapshot.muted) {
        const auto set = run(state, {QStringLiteral("set-sink-mute"), name, QStringLiteral("1")});
        if (set.status != 0) {
            // A command that failed may still have taken effect: put back what was read.
            writeBack(state, snapshot);
            return failureOf(set.status, "set sink mute");
        }
    } else {
        snapshot.changedVolume = true;
        const auto set = run(state, {QStringLiteral("set-sink-volume"), name, QStringLiteral("0")});
        if (set.status != 0) {
            writeBack(state, snapshot);
            return failureOf(set.status, "set sink volume");
        }
    }
    // Stored only once the sink is silenced, so after a failed mute there is nothing to restore
    // and the next mute starts afresh.
    state.backend = std::move(snapshot);
    return {};
}

void SystemAudioMuter::writeBack(const State &state, const SinkSnapshot &snapshot)
{
    const QString name = QString::fromStdString(snapshot.sink);
    // Each write is tried on its own; a failure is skipped.
    if (snapshot.muted)
        (void)run(state, {QStringLiteral("set-sink-mute"), name,
                          *snapshot.muted ? QStringLiteral("1") : QStringLiteral("0")});
    // One value per channel, in the order read, keeps the balance: 65536 and 32768 go back as two
    // arguments.
    if (snapshot.volumes) {
        QStringList arguments{QStringLiteral("set-sink-volume"), name};
        for (auto v : *snapshot.volumes)
            arguments << volumeArgument(v);
        (void)run(state, arguments);
    }
}

void SystemAudioMuter::restore() { restore(*m_state); }

void SystemAudioMuter::restore(State &state)
{
    if (!state.backend)
        return;
    const SinkSnapshot snapshot = std::move(*state.backend);
    // Emptied before the writes, so a second restore does nothing and the next mute takes a new
    // snapshot even if a write fails.
    state.backend.reset();
    writeBack(state, snapshot);
}

} // namespace quillo::platform
