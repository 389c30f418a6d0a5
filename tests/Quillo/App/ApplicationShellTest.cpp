#include <QDate>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "AppTestSettings.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/testing/TempFolder.h"

namespace {

// The real executable starts, says so, and stops cleanly on SIGTERM; both
// lines also reach the day's log file, which only the user can read.
TEST(ApplicationShellTest, StartsAndStopsCleanlyOnTerminate)
{
    quillo::testing::TempFolder state;
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(state.path().string()));
    // Its own home: a copy running for the user (or another test) would hold
    // the single-instance lock and end this one at once.
    const QString home = QString::fromStdString((state.path() / "home").string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + "/data");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + "/config");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + "/run");
    quillo::testing::writeQuilloSettings(state.path() / "home" / "data");
    // Standard error here is a pipe: the copy of the log has to be asked for.
    env.insert(QStringLiteral("QUILLO_LOG_STDERR"), QStringLiteral("1"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLO_EXECUTABLE), {});
    ASSERT_TRUE(process.waitForStarted(60000));
    // The child writes its log file for its own local day.
    const auto day = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();

    // A generous bound: a loaded machine can take many seconds to start it.
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (!output.contains("app.start") && !deadline.hasExpired() && process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        output += process.readAllStandardError();
    }
    ASSERT_TRUE(output.contains("[App] app.start")) << output.constData();

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    output += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output.contains("[App] app.stop reason=signal")) << output.constData();

    const auto folder = state.path() / "Quillo" / "Logs";
    auto file = folder / ("quillo-" + day + ".log");
    if (!std::filesystem::exists(file)) // the test straddled midnight
        file = folder / ("quillo-" + QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString() + ".log");
    const auto contents = quillo::files::readFile(file);
    ASSERT_TRUE(contents) << contents.error().describe();
    EXPECT_NE(contents->find("] [App] app.start"), std::string::npos) << *contents;
    EXPECT_NE(contents->find("] [App] app.stop reason=signal"), std::string::npos) << *contents;
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Without QUILLO_LOG_STDERR and with standard error not a terminal, the log
// lines go to the private day file only.
TEST(ApplicationShellTest, LogLinesStayOutOfAStandardErrorThatIsNoTerminal)
{
    quillo::testing::TempFolder state;
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_STATE_HOME"), QString::fromStdString(state.path().string()));
    const QString home = QString::fromStdString((state.path() / "home").string());
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + "/data");
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + "/config");
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home + "/run");
    env.remove(QStringLiteral("QUILLO_LOG_STDERR"));
    quillo::testing::writeQuilloSettings(state.path() / "home" / "data");
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLO_EXECUTABLE), {});
    ASSERT_TRUE(process.waitForStarted(60000));

    const auto folder = state.path() / "Quillo" / "Logs";
    const auto logText = [&] {
        std::string all;
        if (std::filesystem::exists(folder))
            for (const auto &entry : std::filesystem::directory_iterator(folder))
                if (auto contents = quillo::files::readFile(entry.path()))
                    all += *contents;
        return all;
    };
    QByteArray output;
    const QDeadlineTimer deadline(60000);
    while (logText().find("[App] app.start") == std::string::npos && !deadline.hasExpired() &&
           process.state() == QProcess::Running) {
        process.waitForReadyRead(100);
        output += process.readAllStandardError();
    }
    ASSERT_NE(logText().find("[App] app.start"), std::string::npos) << logText();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(60000));
    output += process.readAllStandardError();
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_NE(logText().find("[App] app.stop reason=signal"), std::string::npos) << logText();
    EXPECT_FALSE(output.contains("[App] app.start")) << output.constData();
    EXPECT_FALSE(output.contains("App starting")) << output.constData();
}

} // namespace
