// Two (or more) real copies in a temporary home: the guard lets one run, a
// second one asks it to come to the front and exits 0.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quillo/testing/TempFolder.h"

namespace {

bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

// One copy of the probe and what it printed so far.
struct Copy {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    QByteArray output;

    std::vector<std::string> lines()
    {
        output += process->readAllStandardOutput();
        std::vector<std::string> all;
        for (const QByteArray &line : output.split('\n')) {
            if (!line.isEmpty())
                all.push_back(line.toStdString());
        }
        return all;
    }
    bool said(const std::string &line)
    {
        for (const auto &each : lines()) {
            if (each == line)
                return true;
        }
        return false;
    }
    std::vector<std::string> linesStartingWith(const std::string &prefix)
    {
        std::vector<std::string> found;
        for (const auto &each : lines()) {
            if (each.rfind(prefix, 0) == 0)
                found.push_back(each);
        }
        return found;
    }
    bool finished() const { return process->state() == QProcess::NotRunning; }
};

class GuardProcessTest : public ::testing::Test {
protected:
    GuardProcessTest()
    {
        for (const char *name : {"home", "run"})
            ::mkdir((home.path() / name).c_str(), 0700);
        env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", QString::fromStdString((home.path() / "home").string()));
        env.insert("XDG_DATA_HOME", QString::fromStdString(dataHome.string()));
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString((home.path() / "run").string()));
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }

    ~GuardProcessTest() override
    {
        for (auto &copy : copies) {
            if (!copy->finished()) {
                copy->process->kill();
                copy->process->waitForFinished(10000);
            }
        }
        for (const pid_t child : strayChildren)
            ::kill(child, SIGKILL);
    }

    Copy &start(const QStringList &arguments = {})
    {
        copies.push_back(std::make_unique<Copy>());
        Copy &copy = *copies.back();
        copy.process->setProcessEnvironment(env);
        copy.process->setProcessChannelMode(QProcess::SeparateChannels);
        copy.process->start(QStringLiteral(QUILLO_GUARD_PROBE), arguments);
        EXPECT_TRUE(copy.process->waitForStarted(60000));
        return copy;
    }

    // A copy that gets going and listens.
    Copy &startRunning(const QStringList &arguments = {})
    {
        Copy &copy = start(arguments);
        EXPECT_TRUE(waitUntil([&] { return copy.said("listening yes") || copy.finished(); }));
        EXPECT_TRUE(copy.said("guard holds-lock")) << copy.output.constData();
        EXPECT_TRUE(copy.said("listening yes")) << copy.output.constData();
        return copy;
    }

    // A second copy: gone at once with status 0, having printed nothing.
    void expectEndsAtOnce(const QStringList &arguments = {})
    {
        Copy &copy = start(arguments);
        ASSERT_TRUE(waitUntil([&] { return copy.finished(); }));
        EXPECT_EQ(copy.process->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(copy.process->exitCode(), 0);
        EXPECT_TRUE(copy.lines().empty()) << copy.output.constData();
    }

    quillo::testing::TempFolder home;
    std::filesystem::path dataHome = home.path() / "home" / "data";
    std::filesystem::path lockFile = dataHome / "Quillo" / "quillo.lock";
    QProcessEnvironment env;
    std::vector<std::unique_ptr<Copy>> copies;
    std::vector<pid_t> strayChildren;
};

TEST_F(GuardProcessTest, SecondCopiesEndAndTheFirstIsActivatedOnceForEach)
{
    Copy &first = startRunning();
    struct stat info {};
    ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 0);
    ASSERT_EQ(::stat(lockFile.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    const std::string callback = "quillo://auth/callback?cookie=a%3Db";
    expectEndsAtOnce({QString::fromStdString(callback)});
    ASSERT_TRUE(waitUntil([&] { return first.said("activation url=" + callback); })) << first.output.constData();
    expectEndsAtOnce();
    ASSERT_TRUE(waitUntil([&] { return first.said("activation url="); })) << first.output.constData();

    // Each request was taken once, both before the second copy ended.
    EXPECT_EQ(first.linesStartingWith("activation"),
              (std::vector<std::string>{"activation url=" + callback, "activation url="}));
    // With no main window the delegate asked for one each time.
    EXPECT_EQ(first.linesStartingWith("open-main-window").size(), 2u);
    EXPECT_FALSE(first.finished());
}

TEST_F(GuardProcessTest, SecondCopyStartedBeforeTheFirstListensStillEnds)
{
    Copy &first = start({"--wait-stdin"});
    ASSERT_TRUE(waitUntil([&] { return first.said("waiting"); })) << first.output.constData();
    EXPECT_TRUE(first.said("guard holds-lock"));
    expectEndsAtOnce({"quillo://auth/callback?cookie=early"});

    first.process->write("go\n");
    ASSERT_TRUE(waitUntil([&] { return first.said("listening yes"); })) << first.output.constData();
    // The early request reached nobody; a later one arrives alone.
    expectEndsAtOnce();
    ASSERT_TRUE(waitUntil([&] { return first.said("activation url="); })) << first.output.constData();
    EXPECT_EQ(first.linesStartingWith("activation"), std::vector<std::string>{"activation url="});
}

TEST_F(GuardProcessTest, LockIsFreeAfterTheFirstIsKilledEvenWhileItsChildRuns)
{
    Copy &first = startRunning({"--spawn-child"});
    const auto children = first.linesStartingWith("child ");
    ASSERT_EQ(children.size(), 1u) << first.output.constData();
    const pid_t child = static_cast<pid_t>(std::stol(children[0].substr(6)));
    strayChildren.push_back(child);

    ::kill(static_cast<pid_t>(first.process->processId()), SIGKILL);
    ASSERT_TRUE(waitUntil([&] { return first.finished(); }));
    ASSERT_EQ(::kill(child, 0), 0) << "the child should outlive the copy that started it";

    // The next copy gets the lock, and the channel the killed one left behind.
    Copy &next = startRunning();
    expectEndsAtOnce();
    ASSERT_TRUE(waitUntil([&] { return next.said("activation url="); })) << next.output.constData();
}

TEST_F(GuardProcessTest, UnopenableLockFileLetsBothStart)
{
    // Root may open any file whatever its mode: a folder in its place cannot
    // be opened for writing by anybody. Both run; only the first can hold the
    // channel.
    std::filesystem::create_directories(lockFile);
    Copy &first = start();
    ASSERT_TRUE(waitUntil([&] { return first.said("listening yes"); })) << first.output.constData();
    Copy &second = start();
    ASSERT_TRUE(waitUntil([&] { return second.said("listening no"); })) << second.output.constData();
    for (Copy *copy : {&first, &second}) {
        EXPECT_TRUE(copy->said("guard unguarded"));
        EXPECT_FALSE(copy->finished());
    }
    // A sign-in callback still reaches the copy that listens, and its
    // carrier ends.
    expectEndsAtOnce({"quillo://auth/callback?cookie=unguarded"});
    ASSERT_TRUE(waitUntil([&] { return first.said("activation url=quillo://auth/callback?cookie=unguarded"); }))
        << first.output.constData();
    EXPECT_TRUE(second.linesStartingWith("activation").empty());
}

} // namespace
