// Two real copies of `quillo`: the running one opens the sign-in page (a
// recording xdg-open first on PATH) and the desktop's handler, a second
// `quillo` started with the callback address, hands it over and exits.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QProcessEnvironment>
#include <QUrlQuery>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "AppTestSettings.h"
#include "quillo/auth/SessionTokenExtraction.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/testing/FakeAuthServer.h"
#include "quillo/testing/TempFolder.h"

namespace {

using quillo::testing::FakeAuthServer;

// Keeps the test's own event loop turning while it waits: the QProcess state and the network reply
// polled here change as events are processed. The result is asked again after the deadline, so a
// late success still counts.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// Moves on by one byte after each match, so overlapping matches count too: "aa" occurs twice in
// "aaa".
std::size_t occurrences(const QByteArray &text, const QByteArray &what)
{
    std::size_t count = 0;
    for (qsizetype at = text.indexOf(what); at >= 0; at = text.indexOf(what, at + 1))
        ++count;
    return count;
}

// Gives each test a temporary home with its own runtime folder, settings and PATH, so that the
// started copies meet each other there and not a copy the user has running. Tests start processes
// through start() and read what they did from opened.txt and standard error.
class SignInHandOverTest : public ::testing::Test {
protected:
    SignInHandOverTest()
    {
        // Owner-only, as the XDG specification demands of a runtime directory.
        for (const char *name : {"home", "run", "bin"})
            ::mkdir((home.path() / name).c_str(), 0700);
        // The recording script appends its first argument as one line to opened.txt, so the number
        // of lines is the number of pages opened.
        const auto script = home.path() / "bin" / "xdg-open";
        // The stream is a temporary, closed at the end of this statement, so the script is
        // complete before it is made executable and run.
        std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened.string() << "'\n";
        ::chmod(script.c_str(), 0700);

        env = QProcessEnvironment::systemEnvironment();
        const auto path = [&](const char *name) { return QString::fromStdString((home.path() / name).string()); };
        env.insert("HOME", path("home"));
        env.insert("XDG_DATA_HOME", path("home") + "/data");
        env.insert("XDG_STATE_HOME", path("home") + "/state");
        env.insert("XDG_CONFIG_HOME", path("home") + "/config");
        env.insert("XDG_RUNTIME_DIR", path("run"));
        // The folder goes in front of the inherited PATH, so the recording xdg-open is found
        // before an installed one while other programs stay reachable.
        env.insert("PATH", path("bin") + ":" + env.value("PATH"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The test reads the log's copy on standard error, which is a pipe here.
        env.insert("QUILLO_LOG_STDERR", "1");
        env.insert("QUILLO_AUTH_BASE_URL", server.baseURL());
        // No keyring of the user's may be reached: the session bus is a
        // private one with a keyring of its own (its own CTest entry), or none.
        if (!keyring)
            env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + path("run") + "/no-bus");
        // The same folder as XDG_DATA_HOME above, written before a test can start a copy.
        quillo::testing::writeQuilloSettings(home.path() / "home" / "data");
    }

    // A failed assertion can leave a test before it stops its copy. The copy is killed and waited
    // for here, while the temporary folder it works in still exists.
    ~SignInHandOverTest() override
    {
        if (running && running->state() != QProcess::NotRunning) {
            running->kill();
            running->waitForFinished(10000);
        }
    }

    // The check is not fatal because gtest's ASSERT macros need a function returning void. The
    // caller owns the process, and destroying a QProcess kills a program that is still running.
    std::unique_ptr<QProcess> start(const QStringList &arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->start(QStringLiteral(QUILLO_EXECUTABLE), arguments);
        EXPECT_TRUE(process->waitForStarted(60000));
        return process;
    }

    // The handler's run: the address handed over, the handler gone at once.
    void handOver(const std::string &callback)
    {
        auto handler = start({QString::fromStdString(callback)});
        // A fatal failure here ends only this helper, not the test that called it.
        ASSERT_TRUE(waitUntil([&] { return handler->state() == QProcess::NotRunning; }));
        EXPECT_EQ(handler->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(handler->exitCode(), 0);
        // It never got as far as starting the application.
        EXPECT_FALSE(handler->readAllStandardError().contains("app.start"));
    }

    // Reads the file afresh on each call, so it can be polled. Before the first page is opened
    // there is no file, and the list is empty.
    std::vector<std::string> openedPages() const
    {
        std::vector<std::string> pages;
        std::ifstream in(opened);
        for (std::string line; std::getline(in, line);)
            pages.push_back(line);
        return pages;
    }

    // Reading drains the pipe, so each piece is added to output and the search covers everything
    // said so far. A text therefore matches even if an earlier call read it, or if it arrived in
    // two pieces.
    bool runningSaid(const QByteArray &text)
    {
        output += running->readAllStandardError();
        return output.contains(text);
    }

    // Plays the browser's part up to the redirect. Redirects are not followed, since the target is
    // a quillo address that no HTTP client can fetch; the address is taken from the Location
    // header. Without that header the result is empty, which the caller's prefix check catches.
    std::string callbackFromProxyPage(const std::string &page)
    {
        QNetworkRequest request(QUrl(QString::fromStdString(page)));
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        std::unique_ptr<QNetworkReply> reply(network.get(request));
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        return reply->rawHeader("Location").toStdString();
    }

    quillo::testing::TempFolder home;
    // Built from home, so it must stay declared after it.
    std::filesystem::path opened = home.path() / "opened.txt";
    FakeAuthServer server;
    QNetworkAccessManager network;
    QProcessEnvironment env;
    // Set before the constructor's body runs, which uses it to choose the bus address. It also
    // decides which sign-in outcome the test expects.
    const bool keyring = qEnvironmentVariableIsSet("QUILLO_PRIVATE_SECRET_SERVICE");
    // Stays null in a test that starts only a handler, hence the null check in the destructor.
    std::unique_ptr<QProcess> running;
    QByteArray output;
};

TEST_F(SignInHandOverTest, CallbackReachesTheRunningCopyOnceAndNothingSecretIsLogged)
{
    running = start({"--sign-in"});
    ASSERT_TRUE(waitUntil([&] { return openedPages().size() == 1; })) << output.constData();
    const std::string page = openedPages()[0];
    EXPECT_EQ(QUrl(QString::fromStdString(page)).path().toStdString(), server.proxyPath());

    const std::string callback = callbackFromProxyPage(page);
    // rfind with position 0 matches only at the start, so this is a prefix check.
    ASSERT_EQ(callback.rfind("quillo://auth/callback?cookie=", 0), 0u) << callback;
    // Taken from the callback so that its value can be looked for in the logs at the end.
    const auto token = quillo::auth::extractSessionToken(callback, {});
    ASSERT_TRUE(token);
    EXPECT_TRUE(server.isLive(*token));

    // Without a keyring the session cannot be kept, and the sign-in fails.
    const QByteArray outcome = keyring ? "signIn: success" : "signIn: failed domain=Keychain";
    handOver(callback);
    ASSERT_TRUE(waitUntil([&] { return runningSaid(outcome); })) << output.constData();
    EXPECT_TRUE(runningSaid("[App] sign-in callback taken"));

    // Again, with nothing waiting: dropped.
    handOver(callback);
    ASSERT_TRUE(waitUntil([&] { return runningSaid("sign-in callback dropped: no sign-in is waiting"); }))
        << output.constData();

    ::kill(static_cast<pid_t>(running->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return running->state() == QProcess::NotRunning; }));
    // Picks up what was written between the last poll and the exit, so that the count below and
    // the secret search cover the whole run.
    output += running->readAllStandardError();
    EXPECT_EQ(running->exitCode(), 0);
    // Two callbacks were handed over, but the dropped one must not be reported as received.
    EXPECT_EQ(occurrences(output, "signIn: callback received"), 1u);
    EXPECT_EQ(openedPages().size(), 1u);
    // The socket goes with the copy that listened.
    EXPECT_FALSE(std::filesystem::exists(home.path() / "run" / "Quillo" / "com.quillo.app.activate"));

    // Neither stderr nor the log file holds the token, the cookie text or a
    // sign-in address.
    QByteArray logs = output;
    // This is XDG_STATE_HOME from the constructor. A file that cannot be read adds nothing.
    for (const auto &entry : std::filesystem::recursive_directory_iterator(home.path() / "home" / "state")) {
        if (entry.is_regular_file())
            logs += QByteArray::fromStdString(quillo::files::readFile(entry.path()).value_or(""));
    }
    // Shows that the logs were really collected; the searches below would pass on empty text as
    // well.
    ASSERT_TRUE(logs.contains(outcome));
    // Fully decoded, so the search is for the cookie's plain text and not its percent-encoded
    // form.
    const QString cookie =
        QUrlQuery(QUrl(QString::fromStdString(callback))).queryItemValue("cookie", QUrl::FullyDecoded);
    for (const QByteArray &secret :
         {QByteArray::fromStdString(*token), cookie.toUtf8(), QByteArray("quillo://"), QByteArray::fromStdString(page),
          QByteArray("expo-authorization-proxy"), QByteArray("accounts.example.com"),
          QByteArray::fromStdString(server.oauthStateValue)})
        EXPECT_FALSE(logs.contains(secret)) << secret.constData();
}

TEST_F(SignInHandOverTest, WithoutARunningCopyTheHandlerStartsTheApplication)
{
    // Nothing listens in this test's runtime folder, so the process given the address has to
    // become the application itself.
    auto handler = start({"quillo://auth/callback?cookie=x"});
    output.clear();
    ASSERT_TRUE(waitUntil([&] {
        output += handler->readAllStandardError();
        return output.contains("[App] app.start");
    })) << output.constData();
    ::kill(static_cast<pid_t>(handler->processId()), SIGTERM);
    ASSERT_TRUE(waitUntil([&] { return handler->state() == QProcess::NotRunning; }));
    EXPECT_EQ(handler->exitCode(), 0);
}

} // namespace
