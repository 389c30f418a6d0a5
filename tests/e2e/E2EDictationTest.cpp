// The whole dictation on a desktop of the test's own: the built quillo under
// Xvfb and openbox, a private PulseAudio with a virtual microphone, a fresh
// home with the on-device engine selected, and a window with one text field.
// The push-to-talk key is held through XTest while a spoken sentence plays
// into the microphone; the text must arrive in the field and in the history.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>

#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "E2EDesktop.h"
#include "E2ELog.h"
#include "quillo/app/MLXCompatibilityStatus.h"
#include "quillo/async/Clock.h"
#include "quillo/bridge/InstalledMemory.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/PrivatePulseAudio.h"
#include "quillo/testing/TempFolder.h"

using namespace std::chrono_literals;
using quillo::e2e::E2EDesktop;
using quillo::e2e::E2ELog;

namespace {

// Every wait is on a condition; these bounds only stop a run that hangs, and
// are generous so a loaded machine still passes.
constexpr auto kStepLimit = 120s;
constexpr auto kToolLimit = 180s;

constexpr const char *kModelId = "qwen3-asr-0.6b-4bit";
constexpr const char *kSentence = "The quick brown fox jumps over the lazy dog.";

std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Runs a program to its end; its standard output, or nothing (with `why`).
std::optional<QByteArray> run(const QString &program, const QStringList &arguments, std::string *why,
                              const QByteArray &input = {})
{
    QProcess process;
    process.start(program, arguments);
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    const bool finished = process.waitForFinished(static_cast<int>(std::chrono::milliseconds(kToolLimit).count()));
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (!finished)
            process.kill();
        *why = (program + QLatin1Char(' ') + arguments.join(QLatin1Char(' '))).toStdString() + " failed: " +
               process.readAllStandardError().toStdString();
        return std::nullopt;
    }
    return process.readAllStandardOutput();
}

// The byte count of a WAV file's "data" chunk.
std::uint64_t pcmBytes(const std::filesystem::path &wav)
{
    const std::string bytes = readFile(wav);
    auto le32 = [&](std::size_t at) {
        std::uint32_t v = 0;
        for (int i = 3; i >= 0; --i)
            v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
        return v;
    };
    for (std::size_t at = 12; at + 8 <= bytes.size();) {
        const std::uint32_t size = le32(at + 4);
        if (bytes.compare(at, 4, "data") == 0)
            return std::min<std::uint64_t>(size, bytes.size() - at - 8);
        at += 8 + size + (size & 1);
    }
    return 0;
}

// Lower-case words, punctuation dropped: what "the spoken words" compare by.
QString words(const QString &text)
{
    QString out;
    for (const QChar c : text.toLower())
        out += c.isLetterOrNumber() ? c : QLatin1Char(' ');
    return out.simplified();
}

// The fraction of pixels inside `area` that differ from `before`.
double changedFraction(const QImage &before, const QImage &after, const QRect &area)
{
    const QRect inside = area.intersected(after.rect()).intersected(before.rect());
    if (inside.isEmpty())
        return 0;
    std::int64_t changed = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y)
        for (int x = inside.left(); x <= inside.right(); ++x)
            changed += before.pixel(x, y) != after.pixel(x, y);
    return static_cast<double>(changed) / (static_cast<double>(inside.width()) * inside.height());
}

// The line-edit program: started on the display, asked for its text.
class E2EField {
public:
    bool start(const QProcessEnvironment &environment, std::string *why)
    {
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(QUILLO_E2E_FIELD), {});
        if (!m_process.waitForStarted(30000)) {
            *why = "the text field program did not start";
            return false;
        }
        return true;
    }
    std::optional<QString> text()
    {
        m_process.write("text\n");
        QDeadlineTimer deadline(kStepLimit);
        while (!m_process.canReadLine()) {
            if (deadline.hasExpired() || m_process.state() != QProcess::Running)
                return std::nullopt;
            m_process.waitForReadyRead(100);
        }
        const QByteArray line = m_process.readLine().trimmed();
        if (!line.startsWith("text: "))
            return std::nullopt;
        return QString::fromUtf8(QByteArray::fromBase64(line.mid(6)));
    }
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("quit\n");
        if (!m_process.waitForFinished(10000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    ~E2EField() { stop(); }

private:
    QProcess m_process;
};

// Kills the process when the test leaves, unless it has ended.
struct KillAtEnd {
    QProcess &process;
    ~KillAtEnd()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
};

class E2EDictationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const std::uint64_t memory = quillo::machine::installedMemoryBytes();
        if (memory < quillo::app::MLXCompatibilityStatus::kRequiredMemory)
            GTEST_SKIP() << "this machine has " << memory / (1024 * 1024)
                         << " MiB of memory; the on-device engine needs 8 GiB, so Quillo does not offer it";
        std::string missing;
        for (const char *tool : {"Xvfb", "openbox", "xdotool", "pulseaudio", "pactl", "paplay", "espeak-ng", "sox"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                missing += std::string(missing.empty() ? "" : ", ") + tool;
        ASSERT_TRUE(missing.empty()) << "the end-to-end test needs these programs, which are not installed: " << missing
                                     << " (bash scripts/install-deps.sh installs them)";
        std::string why;
        ASSERT_TRUE(m_desktop.start(&why)) << why;
        ASSERT_TRUE(m_pulse.start(&why)) << why;
        ASSERT_TRUE(m_pulse.addVirtualMicrophone(&why)) << why;

        m_home = m_root.path() / "home";
        m_runtime = m_root.path() / "runtime";
        for (const auto &folder : {m_home / ".local/share/Quillo/models", m_home / ".local/state", m_home / ".config",
                                   m_home / ".cache", m_runtime})
            std::filesystem::create_directories(folder);
        ::chmod(m_runtime.c_str(), 0700);
    }

    std::filesystem::path dataFolder() const { return m_home / ".local/share/Quillo"; }
    std::filesystem::path packageFolder() const { return dataFolder() / "models" / kModelId; }

    // Starts Quillo from this test's home, its output into quillo.out.
    void startQuillo(QProcess &quillo) const
    {
        quillo.setProcessEnvironment(environment());
        quillo.setProcessChannelMode(QProcess::MergedChannels);
        quillo.setStandardOutputFile(QString::fromStdString((m_root.path() / "quillo.out").string()));
        quillo.start(QStringLiteral(QUILLO_E2E_QUILLO), {});
    }

    QProcessEnvironment environment() const
    {
        auto env = QProcessEnvironment::systemEnvironment();
        const auto home = QString::fromStdString(m_home.string());
        env.insert(QStringLiteral("HOME"), home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), home + QStringLiteral("/.local/state"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
        env.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString::fromStdString(m_runtime.string()));
        env.insert(QStringLiteral("DISPLAY"), m_desktop.display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromStdString(m_pulse.server()));
        // Nothing of the developer's session: no bus, no reporting.
        for (const char *name : {"DBUS_SESSION_BUS_ADDRESS", "QUILLO_SENTRY_DSN", "SENTRY_DSN", "WAYLAND_DISPLAY",
                                 "QUILLO_MODEL_BASE_URL", "XAUTHORITY"})
            env.remove(QString::fromLatin1(name));
        return env;
    }

    // settings.json as a user who finished the onboarding and picked the
    // built-in engine would have it; the control server stays off, since other
    // tests run beside this one. Returns the selected provider's id.
    std::string writeSettings()
    {
        auto defaults = quillo::settings::UserDefaults::openFile(dataFolder() / "settings.json",
                                                                 quillo::async::SystemClock::shared());
        const auto compatible = [] {
            return quillo::app::MLXCompatibilityStatus::evaluate(true, quillo::app::MLXCompatibilityStatus::kRequiredMemory);
        };
        quillo::settings::ProviderStore providers(*defaults, compatible, {});
        std::string id;
        for (const auto &provider : providers.providers())
            if (provider.kind.kindCase() == quillo::ProviderKind::Case::builtin)
                id = provider.id.toString();
        namespace Keys = quillo::settings::SettingsKeys;
        defaults->setString(Keys::transcribeProviderId, id);
        defaults->setBool(Keys::onboardingCompleted, true);
        // Marked as set up, or the first start would turn the server on.
        defaults->setBool(Keys::controlServerInitialized, true);
        defaults->setBool(Keys::controlServerEnabled, false);
        EXPECT_TRUE(defaults->flush());
        return id;
    }

    // espeak-ng's sentence as 16 kHz mono PCM16.
    std::filesystem::path makeSentence(std::string *why)
    {
        const auto raw = m_root.path() / "espeak.wav", wav = m_root.path() / "sentence.wav";
        if (!run(QStringLiteral("espeak-ng"), {QStringLiteral("-w"), QString::fromStdString(raw.string()),
                                               QString::fromLatin1(kSentence)}, why) ||
            !run(QStringLiteral("sox"), {QString::fromStdString(raw.string()), QStringLiteral("-r"), QStringLiteral("16000"),
                                         QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"),
                                         QString::fromStdString(wav.string())}, why))
            return {};
        return wav;
    }

    // What the dictation must type: the package's transcript of the sentence
    // through the post-processing pipeline.
    std::optional<QString> expectedText(const std::filesystem::path &package, const std::filesystem::path &wav,
                                        std::string *why)
    {
        const auto transcript = run(QStringLiteral(QUILLO_E2E_ASR_TRANSCRIBE),
                                    {QStringLiteral("--model"), QString::fromStdString(package.string()),
                                     QString::fromStdString(wav.string())}, why);
        if (!transcript)
            return std::nullopt;
        const auto processed = run(QStringLiteral(QUILLO_E2E_POSTPROCESS), {}, why, transcript->trimmed() + "\n");
        if (!processed)
            return std::nullopt;
        return QString::fromUtf8(*processed).trimmed();
    }

    struct Dictation {
        QString field;
        std::string historyLine;
        std::uint64_t requestBytes = 0;
        std::uint64_t sentenceBytes = 0;
        bool hudSeen = false;
        int exitCode = -1;
        std::string settings;
        QString log;
    };

    // One whole dictation of the sentence, until Quillo has ended again.
    // `arrived` says when the field holds what was wanted.
    void dictate(const std::filesystem::path &wav, const std::function<bool(const QString &)> &arrived, Dictation &out)
    {
        out.sentenceBytes = pcmBytes(wav);
        const E2ELog log(m_home / ".local/state/Quillo/Logs");
        QProcess quillo;
        startQuillo(quillo);
        ASSERT_TRUE(quillo.waitForStarted(30000)) << "quillo did not start";
        const auto running = [&] { return quillo.state() == QProcess::Running; };
        const auto diagnostics = [&] {
            return "\n--- quillo's log ---\n" + log.text().right(6000).toStdString() + "\n--- quillo's output ---\n" +
                   readFile(m_root.path() / "quillo.out").substr(0, 6000);
        };
        const KillAtEnd ender{quillo};

        const auto waitUntil = [&](const std::function<bool()> &condition) {
            QDeadlineTimer deadline(kStepLimit);
            while (!condition()) {
                if (deadline.hasExpired() || !running())
                    return false;
                QThread::msleep(50);
            }
            return true;
        };
        // The main window: Quillo's 960 x 640 window (the HUD's windows carry the same title).
        QString mainWindow;
        ASSERT_TRUE(waitUntil([&] {
            for (const QString &window : m_desktop.visibleWindows(QStringLiteral("^Quillo$")))
                if (const auto frame = m_desktop.geometry(window); frame && frame->width() >= 900 && frame->height() >= 600)
                    mainWindow = window;
            return !mainWindow.isEmpty();
        })) << "Quillo's main window did not appear" << diagnostics();

        E2EField field;
        std::string why;
        ASSERT_TRUE(field.start(environment(), &why)) << why;
        QString fieldWindow;
        ASSERT_TRUE(waitUntil([&] {
            const auto found = m_desktop.visibleWindows(QStringLiteral("^Quillo E2E Field$"));
            fieldWindow = found.isEmpty() ? QString() : found.front();
            return !fieldWindow.isEmpty();
        })) << "the text field's window did not appear";
        // Activates the field's window. When it takes the focus from Quillo,
        // Quillo must have seen that before a key goes down: it ends any
        // push-to-talk when it stops being the active application, and on a
        // busy machine that news can come late.
        const auto resignations = [&] { return log.text().count(QStringLiteral("cancelAll: app resign active")); };
        const auto activateField = [&] {
            return waitUntil([&] {
                const auto active = m_desktop.xdotool({QStringLiteral("getactivewindow")});
                if (active && active->trimmed() == fieldWindow)
                    return true;
                const bool fromQuillo =
                    active && m_desktop.visibleWindowsOf(quillo.processId()).contains(active->trimmed());
                const auto before = resignations();
                m_desktop.xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), fieldWindow}, 10s);
                if (fromQuillo) {
                    QDeadlineTimer noticed(30s);
                    while (resignations() == before && !noticed.hasExpired() && running())
                        QThread::msleep(50);
                }
                return false;
            });
        };
        ASSERT_TRUE(activateField()) << "the text field's window could not be activated";

        ASSERT_TRUE(log.waitFor(QRegularExpression(QStringLiteral("EventTap: started")), QDeadlineTimer(kStepLimit), running))
            << "the hotkey listener did not start" << diagnostics();
        // Quillo brings its main window to the front once at launch, which on a
        // busy machine can come after the activation above: the field must
        // hold the focus when the key goes down.
        ASSERT_TRUE(activateField()) << "the text field's window lost the focus";
        // Every time Quillo became active it must have handled losing the
        // focus again before the key goes down: that news is handled on a
        // later turn of its loop, and a key that beats it is cancelled.
        const auto activeNow = [&] {
            const QString text = log.text();
            return text.count(QStringLiteral("App: became active")) > text.count(QStringLiteral("App: resigned active"));
        };
        ASSERT_TRUE(waitUntil([&] { return !activeNow(); }))
            << "Quillo did not notice that it lost the focus" << diagnostics();
        const QImage before = m_desktop.grabRoot();
        ASSERT_FALSE(before.isNull());

        ASSERT_TRUE(m_desktop.xdotool({QStringLiteral("keydown"), QStringLiteral("Super_R")}));
        ASSERT_TRUE(log.waitFor(QRegularExpression(QStringLiteral("AudioCapture: started mode=streaming")),
                                QDeadlineTimer(kStepLimit), running))
            << "the recording did not start" << diagnostics();

        QProcess player;
        player.start(QStringLiteral("paplay"), {QStringLiteral("--device=") + m_pulse.virtualMicrophoneSink(),
                                                QString::fromStdString(wav.string())});
        // The listening HUD: a Quillo window other than the main window whose
        // area looks different from the screen before the key went down.
        QImage during;
        QDeadlineTimer hudDeadline(kStepLimit);
        while (!out.hudSeen && !hudDeadline.hasExpired() && running()) {
            during = m_desktop.grabRoot();
            for (const QString &window : m_desktop.visibleWindowsOf(quillo.processId())) {
                const auto frame = window == mainWindow ? std::nullopt : m_desktop.geometry(window);
                if (frame && frame->width() * frame->height() >= 400 && changedFraction(before, during, *frame) >= 0.05)
                    out.hudSeen = true;
            }
            if (!out.hudSeen)
                QThread::msleep(100);
        }
        if (!during.isNull()) {
            QDir().mkpath(QStringLiteral(QUILLO_E2E_SCREENSHOT_DIR));
            during.save(QStringLiteral(QUILLO_E2E_SCREENSHOT_DIR "/e2e-listening.png"));
        }
        EXPECT_TRUE(player.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStepLimit).count())) &&
                    player.exitCode() == 0)
            << "paplay failed: " << player.readAllStandardError().toStdString();
        ASSERT_TRUE(m_desktop.xdotool({QStringLiteral("keyup"), QStringLiteral("Super_R")}));

        EXPECT_TRUE(waitUntil([&] {
            const auto text = field.text();
            out.field = text.value_or(QString());
            return text && arrived(*text);
        })) << "the field holds \"" << out.field.toStdString() << "\"" << diagnostics();

        const auto history = dataFolder() / "history.jsonl";
        waitUntil([&] {
            std::istringstream lines(readFile(history));
            for (std::string line; std::getline(lines, line);)
                if (!line.empty())
                    out.historyLine = line;
            return !out.historyLine.empty();
        });
        const auto requests = log.text();
        auto matches = QRegularExpression(QStringLiteral("request_start .*bytes=(\\d+)")).globalMatch(requests);
        while (matches.hasNext())
            out.requestBytes = matches.next().captured(1).toULongLong();

        ::kill(static_cast<pid_t>(quillo.processId()), SIGTERM);
        ASSERT_TRUE(quillo.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStepLimit).count())))
            << "quillo did not end on SIGTERM" << diagnostics();
        EXPECT_EQ(quillo.exitStatus(), QProcess::NormalExit) << diagnostics();
        out.exitCode = quillo.exitCode();
        out.settings = readFile(dataFolder() / "settings.json");
        out.log = log.text();
        // The run's log beside the grab, for whoever looks at the grab.
        std::ofstream(QUILLO_E2E_SCREENSHOT_DIR "/e2e-quillo.log", std::ios::binary | std::ios::trunc)
            << log.text().toStdString();
        if (out.exitCode != 0 || !out.hudSeen)
            ADD_FAILURE() << "exit code " << out.exitCode << ", HUD seen " << out.hudSeen << diagnostics();
    }

    // What every dictation's log must show: no step of it taken for an
    // anomaly, the model warmed up once at start (a dictation that waits for
    // it joins that load), and, from the recording's start to the dictation's
    // last traced line, every diagnostic line with the dictation's provider
    // and trace id.
    void expectCleanLog(const QString &log)
    {
        const QStringList lines = log.split(QLatin1Char('\n'));
        int anomalies = 0, starts = 0;
        for (const QString &line : lines) {
            anomalies += line.contains(QStringLiteral("INTERACTION_ANOMALY"));
            starts += line.contains(QStringLiteral("Warmup: starting")) &&
                      !line.contains(QStringLiteral("source=foreground"));
        }
        EXPECT_EQ(anomalies, 0) << log.toStdString();
        EXPECT_EQ(starts, 1) << log.toStdString();

        const QRegularExpression category(QStringLiteral("^\\[[0-9:.]+\\] \\[(TRACE|DIAG|PERF|INSERT)\\] "));
        const QRegularExpression bound(
            QStringLiteral("^\\[[0-9:.]+\\] \\[(TRACE|DIAG|PERF|INSERT)\\] \\[local-mlx\\] \\[ptt:\\d+ generation:\\d+\\] "));
        qsizetype first = -1, last = -1;
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (first < 0 && lines[i].contains(QStringLiteral("AudioCapture: started mode=streaming")))
                first = i;
            if (first >= 0 && bound.match(lines[i]).hasMatch())
                last = i;
        }
        ASSERT_GE(first, 0) << log.toStdString();
        ASSERT_GT(last, first) << "no line of the dictation carries its trace\n" << log.toStdString();
        for (qsizetype i = first; i <= last; ++i) {
            if (category.match(lines[i]).hasMatch()) {
                EXPECT_TRUE(bound.match(lines[i]).hasMatch()) << lines[i].toStdString();
            }
        }
    }

    void expectSettingsKept(const std::string &settings, const std::string &providerId)
    {
        const auto json = nlohmann::json::parse(settings, nullptr, false);
        ASSERT_TRUE(json.is_object()) << settings;
        EXPECT_EQ(json.value("onboardingCompleted", false), true) << settings;
        EXPECT_EQ(json.value("controlServerEnabled", true), false) << settings;
        EXPECT_EQ(json.value("transcribeProviderId", std::string()), providerId) << settings;
    }

    quillo::testing::TempFolder m_root;
    std::filesystem::path m_home, m_runtime;
    E2EDesktop m_desktop;
    quillo::testing::PrivatePulseAudio m_pulse;
};

TEST_F(E2EDictationTest, DictatesIntoTheFocusedField)
{
    std::string why;
    ASSERT_TRUE(run(QStringLiteral(QUILLO_E2E_MAKE_PACKAGE),
                    {QStringLiteral("--out"), QString::fromStdString(packageFolder().string()),
                     QStringLiteral("--fixed-transcript")}, &why)) << why;
    const std::string providerId = writeSettings();
    ASSERT_FALSE(providerId.empty());
    const auto wav = makeSentence(&why);
    ASSERT_FALSE(wav.empty()) << why;
    const auto expected = expectedText(packageFolder(), wav, &why);
    ASSERT_TRUE(expected) << why;
    ASSERT_FALSE(expected->isEmpty());

    Dictation result;
    dictate(wav, [&](const QString &text) { return text == *expected; }, result);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(result.field.toStdString(), expected->toStdString());

    const auto entry = nlohmann::json::parse(result.historyLine, nullptr, false);
    ASSERT_TRUE(entry.is_object()) << "history.jsonl: " << result.historyLine;
    EXPECT_EQ(entry.value("t", std::string()), expected->toStdString());
    ASSERT_TRUE(entry.contains("ctx") && entry["ctx"].is_object()) << result.historyLine;
    EXPECT_EQ(entry["ctx"].value("source", std::string()), "pushToTalk");

    ASSERT_GT(result.sentenceBytes, 0u);
    EXPECT_GE(result.requestBytes * 10, result.sentenceBytes * 8)
        << "the recogniser got " << result.requestBytes << " bytes of the sentence's " << result.sentenceBytes;
    EXPECT_EQ(result.exitCode, 0);
    expectSettingsKept(result.settings, providerId);
    expectCleanLog(result.log);
}

// The hotkey pressed the moment the listener says it is up, while the rest of
// the start (the main window, the sound cues' players, the sign-in handler's
// registration) may still be under way: the press is taken, the recording
// starts, and the dictation ends.
TEST_F(E2EDictationTest, APressAsSoonAsTheListenerIsUpRecords)
{
    std::string why;
    ASSERT_TRUE(run(QStringLiteral(QUILLO_E2E_MAKE_PACKAGE),
                    {QStringLiteral("--out"), QString::fromStdString(packageFolder().string()),
                     QStringLiteral("--fixed-transcript")}, &why)) << why;
    ASSERT_FALSE(writeSettings().empty());

    const E2ELog log(m_home / ".local/state/Quillo/Logs");
    QProcess quillo;
    startQuillo(quillo);
    ASSERT_TRUE(quillo.waitForStarted(30000)) << "quillo did not start";
    const auto running = [&] { return quillo.state() == QProcess::Running; };
    const auto diagnostics = [&] { return "\n--- quillo's log ---\n" + log.text().right(6000).toStdString(); };
    const KillAtEnd ender{quillo};
    const auto waitFor = [&](const char *pattern) {
        return log.waitFor(QRegularExpression(QString::fromUtf8(pattern)), QDeadlineTimer(kStepLimit), running)
            .has_value();
    };

    ASSERT_TRUE(waitFor("EventTap: started")) << "the hotkey listener did not start" << diagnostics();
    ASSERT_TRUE(m_desktop.xdotool({QStringLiteral("keydown"), QStringLiteral("Super_R")}));
    const bool recorded = waitFor("AudioCapture: started mode=streaming");
    ASSERT_TRUE(m_desktop.xdotool({QStringLiteral("keyup"), QStringLiteral("Super_R")}));
    ASSERT_TRUE(recorded) << "the press did not start a recording" << diagnostics();
    EXPECT_TRUE(waitFor("interactionFinished -> idle sid=1")) << "the dictation did not end" << diagnostics();

    ::kill(static_cast<pid_t>(quillo.processId()), SIGTERM);
    ASSERT_TRUE(quillo.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStepLimit).count())))
        << "quillo did not end on SIGTERM" << diagnostics();
    EXPECT_EQ(quillo.exitStatus(), QProcess::NormalExit) << diagnostics();
    EXPECT_EQ(quillo.exitCode(), 0) << diagnostics();
}

// With a real model package named by QUILLO_E2E_MODEL_DIR the field holds the
// words that were spoken.
TEST_F(E2EDictationTest, RealModelTypesTheSpokenWords)
{
    const QString real = qEnvironmentVariable("QUILLO_E2E_MODEL_DIR");
    if (real.isEmpty())
        GTEST_SKIP() << "set QUILLO_E2E_MODEL_DIR to a model package folder to run this test";
    ASSERT_TRUE(std::filesystem::exists(real.toStdString() + "/model.safetensors")) << real.toStdString();
    std::filesystem::create_symlink(std::filesystem::absolute(real.toStdString()), packageFolder());
    const std::string providerId = writeSettings();
    std::string why;
    const auto wav = makeSentence(&why);
    ASSERT_FALSE(wav.empty()) << why;

    Dictation result;
    const QString spoken = words(QString::fromLatin1(kSentence));
    dictate(wav, [&](const QString &text) { return words(text) == spoken; }, result);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(words(result.field), spoken) << result.field.toStdString();
    EXPECT_EQ(result.exitCode, 0);
    expectSettingsKept(result.settings, providerId);
}

} // namespace
