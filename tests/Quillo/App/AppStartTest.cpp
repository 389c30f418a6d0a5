// The real executable's start and end: it starts without a model installed
// and without a system tray, and a setting changed just before SIGTERM is in
// the settings file after the exit.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTcpServer>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>

#include "AppTestSettings.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/testing/TempFolder.h"

namespace {

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// A port nothing listens on right now.
quint16 freePort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

class AppStartTest : public ::testing::Test {
protected:
    AppStartTest()
    {
        for (const char *name : {"home", "run"})
            ::mkdir((home.path() / name).c_str(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        const auto path = [&](const char *name) { return QString::fromStdString((home.path() / name).string()); };
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
        env.insert("XDG_STATE_HOME", path("home") + "/state");
        env.insert("XDG_CONFIG_HOME", path("home") + "/config");
        env.insert("XDG_RUNTIME_DIR", path("run"));
        // No system tray and no display server's windows: the start must not need them.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // No keyring of the user's may be reached.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("run") + "/no-bus");
        env.remove("PULSE_SERVER");
        // xdg-mime's plain rules (mimeapps.list under XDG_CONFIG_HOME), none of
        // a desktop's own tools, and no system entries.
        for (const char *name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION", "GNOME_DESKTOP_SESSION_ID"})
            env.remove(QString::fromLatin1(name));
        env.insert("XDG_DATA_DIRS", path("home") + "/system-data");
        // The test reads the log's copy on standard error, which is a pipe here.
        env.insert("QUILLO_LOG_STDERR", "1");
    }

    ~AppStartTest() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }

    void start()
    {
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUILLO_EXECUTABLE), {});
        ASSERT_TRUE(process.waitForStarted(60000));
    }

    bool said(const QByteArray &text)
    {
        output += process.readAllStandardError();
        return output.contains(text);
    }

    bool waitFor(const QByteArray &text)
    {
        return waitUntil([&] { return said(text) || process.state() == QProcess::NotRunning; }) && said(text);
    }

    // SIGTERM, then the exit: a normal one with status 0.
    void terminateAndExpectCleanExit()
    {
        ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
        ASSERT_TRUE(process.waitForFinished(60000));
        output += process.readAllStandardError();
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit) << output.constData();
        EXPECT_EQ(process.exitCode(), 0) << output.constData();
        EXPECT_TRUE(output.contains("[App] app.stop reason=signal")) << output.constData();
    }

    std::string settingsFile()
    {
        auto contents = quillo::files::readFile(dataHome / "Quillo" / "settings.json");
        return contents ? *contents : std::string();
    }

    quillo::testing::TempFolder home;
    std::filesystem::path dataHome = home.path() / "home" / "data";
    QProcessEnvironment env;
    QProcess process;
    QByteArray output;
};

TEST_F(AppStartTest, WithoutAModelTheStartRoutesToTheMainWindowAndEndsCleanly)
{
    quillo::testing::writeQuilloSettings(dataHome, "\"onboardingCompleted\": true");
    start();

    ASSERT_TRUE(waitFor("App starting")) << output.constData();
    // The model is missing (or a permission, on a machine without audio):
    // the start-up stage blocks on a page of the main window.
    ASSERT_TRUE(waitFor("Startup: none -> blocked(route: ")) << output.constData();
    ASSERT_TRUE(waitFor("[App] app.start tray=unavailable")) << output.constData();
    ASSERT_TRUE(waitFor("[App] main window opened")) << output.constData();
    EXPECT_FALSE(said("EventTap: started"));
    terminateAndExpectCleanExit();
    // Opened once by itself, never again.
    EXPECT_EQ(output.count("[App] main window opened"), 1) << output.constData();

    // A fresh home has no handler of the sign-in callback: this copy wrote
    // one that starts it and made it the desktop's, as xdg-mime reads back.
    EXPECT_TRUE(said("[App] sign-in handler registered: quillo-url-handler.desktop for x-scheme-handler/quillo"))
        << output.constData();
    const auto entry = quillo::files::readFile(dataHome / "applications" / "quillo-url-handler.desktop");
    ASSERT_TRUE(entry);
    EXPECT_NE(entry->find(std::string("Exec=\"") + QUILLO_EXECUTABLE + "\" %u\n"), std::string::npos) << *entry;
    QProcess query;
    query.setProcessEnvironment(env);
    query.start(QStringLiteral("xdg-mime"), {QStringLiteral("query"), QStringLiteral("default"),
                                             QStringLiteral("x-scheme-handler/quillo")});
    ASSERT_TRUE(query.waitForFinished(60000));
    EXPECT_EQ(query.readAllStandardOutput().trimmed(), QByteArray("quillo-url-handler.desktop"));

    // The next start finds it in place and leaves it.
    output.clear();
    start();
    ASSERT_TRUE(waitFor("[App] sign-in handler: the desktop's handler of x-scheme-handler/quillo starts this copy"))
        << output.constData();
    terminateAndExpectCleanExit();
}

// What comes after the tray (the main window, the cues' players, the
// handler's registration on its worker thread) may still be under way when
// the signal comes: the copy still ends cleanly, and says at most once what
// became of the handler.
TEST_F(AppStartTest, TerminatedRightAfterTheTrayIsUpItEndsCleanly)
{
    quillo::testing::writeQuilloSettings(dataHome, "\"onboardingCompleted\": true");
    for (int run = 0; run < 3; ++run) {
        output.clear();
        start();
        ASSERT_TRUE(waitFor("[App] app.start tray=")) << output.constData();
        terminateAndExpectCleanExit();
        EXPECT_LE(output.count("[App] sign-in handler"), 1) << output.constData();
    }
}

TEST_F(AppStartTest, ASettingChangedJustBeforeTerminateIsWritten)
{
    const quint16 port = freePort();
    ASSERT_NE(port, 0);
    quillo::testing::writeQuilloSettings(dataHome, "\"playSound\": true, \"controlServerPort\": " + std::to_string(port),
                                         true);
    start();
    ASSERT_TRUE(waitFor("ControlPlane(http): started")) << output.constData();

    // The control API switches the sound cues off; the settings file saves a
    // change only after a short quiet period, so the save is still pending
    // when the signal comes right after the reply. (Not the onboarding flag:
    // the main window's gate clears it while a permission is missing, as it
    // is on this machine.)
    QNetworkAccessManager network;
    const QUrl general(QStringLiteral("http://127.0.0.1:%1/api/settings/general").arg(port));
    QNetworkRequest request(general);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    std::unique_ptr<QNetworkReply> reply(network.put(request, QByteArray(R"({"playSound": false})")));
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); })) << output.constData();
    ASSERT_EQ(reply->error(), QNetworkReply::NoError) << reply->errorString().toStdString();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    terminateAndExpectCleanExit();

    const std::string saved = settingsFile();
    EXPECT_NE(saved.find("\"playSound\": false"), std::string::npos) << saved;
}

} // namespace
