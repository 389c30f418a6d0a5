/*
 * Runs the built executable offscreen, waits for its start line, sends SIGTERM and expects exit
 * code 0 and a stop line that gives the signal as the reason.
 */
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>

namespace {

// The real executable starts, says so, and stops cleanly on SIGTERM.
TEST(ApplicationShellTest, StartsAndStopsCleanlyOnTerminate)
{
    QProcess process;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(QUILLO_EXECUTABLE), {});
    ASSERT_TRUE(process.waitForStarted(10000));

    QByteArray output;
    // At most 100 waits of 100 ms, about 10 s. Output is gathered across rounds because the line
    // may arrive in pieces.
    for (int i = 0; i < 100 && !output.contains("app.start"); ++i) {
        process.waitForReadyRead(100);
        output += process.readAllStandardError();
    }
    ASSERT_TRUE(output.contains("[App] app.start")) << output.constData();

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    ASSERT_TRUE(process.waitForFinished(10000));
    output += process.readAllStandardError();
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(output.contains("[App] app.stop reason=signal")) << output.constData();
}

} // namespace
