#include <QDate>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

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

} // namespace
