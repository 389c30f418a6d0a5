/*
 * Tests the socket over which a newly started copy passes an address or a plain activation request
 * to the running one. The server lives in the test's thread and needs its event loop, while the
 * sending calls block until they have an outcome. Tests that expect delivery therefore send from a
 * second thread and keep this one processing events. The other tests call the senders directly, as
 * the outcome there needs no answer from a server. Folder permissions, leftover sockets, message
 * limits and the search for an address on the command line are covered as well.
 */
#include "quillo/shell/InstanceChannel.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "quillo/testing/TempFolder.h"

namespace quillo::shell {
namespace {

// Keeps the event loop turning until the sender is done; blocking in get() straight away would
// stop the server from answering it. After the deadline get() still blocks until the sender
// returns.
template <class T>
T waitFor(std::future<T> &future)
{
    QDeadlineTimer deadline(10000);
    while (future.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return future.get();
}

class InstanceChannelTest : public ::testing::Test {
protected:
    // Creates just the runtime folder; the Quillo folder inside it is left to the server or to the
    // test.
    InstanceChannelTest() { ::mkdir(runtime.c_str(), 0700); }

    // Hands `url` over from another thread while this one serves.
    HandOver handOver(const std::string &url)
    {
        // launch::async forces a real thread. A deferred call would not start until get(), when
        // this thread no longer serves the socket.
        auto sending = std::async(std::launch::async, [this, url] { return handOverURL(url, socket); });
        return waitFor(sending);
    }

    testing::TempFolder folder;
    // This path and the next are built from the members above them, so the order of the three
    // matters.
    std::filesystem::path runtime = folder.path() / "run";
    std::filesystem::path socket = runtime / "Quillo" / "com.quillo.app.activate";
};

TEST_F(InstanceChannelTest, RunningCopyReceivesTheAddressAsSent)
{
    InstanceChannelServer server(socket);
    ASSERT_TRUE(server.listen());
    struct stat info {};
    ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    std::vector<QString> received;
    QObject::connect(&server, &InstanceChannelServer::urlReceived, [&](const QString &url) { received.push_back(url); });
    // Chosen to show any rewriting on the way: parsing as a URL would lower the scheme's case, and
    // decoding once would turn %252C into %2C.
    const std::string url = "QUILLO://auth/callback?cookie=a%3Db%252C%20c&x=%E2%82%AC";
    EXPECT_EQ(handOver(url), HandOver::delivered);
    EXPECT_EQ(handOver("quillo://second"), HandOver::delivered);
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].toStdString(), url);
    EXPECT_EQ(received[1].toStdString(), "quillo://second");
}

TEST_F(InstanceChannelTest, ActivationRequestsWithAndWithoutAnAddress)
{
    InstanceChannelServer server(socket);
    ASSERT_TRUE(server.listen());
    std::vector<QString> activations;
    std::vector<QString> urls;
    QObject::connect(&server, &InstanceChannelServer::activationRequested,
                     [&](const QString &url) { activations.push_back(url); });
    QObject::connect(&server, &InstanceChannelServer::urlReceived, [&](const QString &url) { urls.push_back(url); });

    const auto request = [&](std::optional<std::string> url) {
        auto sending = std::async(std::launch::async, [this, url] { return requestActivation(url, socket); });
        return waitFor(sending);
    };
    EXPECT_EQ(request(std::nullopt), HandOver::delivered);
    EXPECT_EQ(request("quillo://auth/callback?cookie=x"), HandOver::delivered);
    // Two requests give two activations but one address: the request without an address arrives as
    // an empty string and does not emit urlReceived.
    EXPECT_EQ(activations, (std::vector<QString>{QString(), QStringLiteral("quillo://auth/callback?cookie=x")}));
    EXPECT_EQ(urls, std::vector<QString>{QStringLiteral("quillo://auth/callback?cookie=x")});
}

TEST_F(InstanceChannelTest, SocketIsNamedForActivationInTheRuntimeFolder)
{
    const paths::EnvLookup env = [&](const std::string &name) -> std::optional<std::string> {
        if (name == "XDG_RUNTIME_DIR")
            return runtime.string();
        if (name == "HOME")
            return folder.path().string();
        return std::nullopt;
    };
    EXPECT_EQ(instanceSocketPath(env), socket);
}

TEST_F(InstanceChannelTest, NobodyListening)
{
    // Here not even the Quillo folder exists; further down the folder is there but holds no
    // socket. Both count as nobody running.
    EXPECT_EQ(handOverURL("quillo://x", socket), HandOver::noRunningCopy);
    EXPECT_EQ(requestActivation(std::nullopt, socket), HandOver::noRunningCopy);
    std::filesystem::create_directories(socket.parent_path());
    // The folder was created under the process's umask, which commonly lets others in. Without
    // narrowing it the answer would be refused, as the next test shows.
    std::filesystem::permissions(socket.parent_path(), std::filesystem::perms::owner_all);
    EXPECT_EQ(handOverURL("quillo://x", socket), HandOver::noRunningCopy);
}

TEST_F(InstanceChannelTest, FolderOthersMayEnterIsRefusedOnBothSides)
{
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0755);
    InstanceChannelServer server(socket);
    EXPECT_FALSE(server.listen());
    // Refused although nobody is listening, so the folder's mode outweighs the missing socket.
    EXPECT_EQ(handOverURL("quillo://x", socket), HandOver::refused);
}

TEST_F(InstanceChannelTest, SocketLeftByAGoneCopyIsReplacedOneThatAnswersIsNot)
{
    std::filesystem::create_directories(socket.parent_path());
    ::chmod(socket.parent_path().c_str(), 0700);
    {
        // A socket file nobody listens on any more.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        // bind() creates the socket file and closing the descriptor does not remove it, so
        // connecting to it fails as it would after a copy that died.
        ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)), 0);
        ::close(fd);
    }
    InstanceChannelServer first(socket);
    ASSERT_TRUE(first.listen());
    InstanceChannelServer second(socket);
    const auto refused = second.listen();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "another copy is listening");
    // The second server's failed attempt must not have removed or replaced the socket file of the
    // first.
    EXPECT_EQ(handOver("quillo://still-first"), HandOver::delivered);
}

TEST_F(InstanceChannelTest, OverlongOrMultiLineAddressesAreNotSent)
{
    // A server is listening, so a refusal below is due to the address and not to a missing copy.
    InstanceChannelServer server(socket);
    ASSERT_TRUE(server.listen());
    // The newline would split this into two lines, the second shaped like a request of its own.
    EXPECT_EQ(handOverURL("quillo://a\nopen-url quillo://b", socket), HandOver::refused);
    // The prefix adds 9 bytes to kMaxMessageBytes, so the address alone is already over the limit.
    EXPECT_EQ(handOverURL("quillo://" + std::string(kMaxMessageBytes, 'a'), socket), HandOver::refused);
}

TEST(QuilloURLArgumentTest, FindsTheFirstQuilloAddress)
{
    struct Case {
        std::vector<const char *> argv;
        std::optional<std::string> found;
    };
    const Case cases[] = {
        {{"quillo"}, std::nullopt},
        {{"quillo", "--sign-in"}, std::nullopt},
        {{"quillo", "quillo://auth/callback?cookie=x"}, "quillo://auth/callback?cookie=x"},
        {{"quillo", "-v", "QuiLLo:auth", "quillo://b"}, "QuiLLo:auth"},
        {{"quillo", "https://quillo.example.com", "quillox://a", "xquillo://a"}, std::nullopt},
    };
    // These arrays lack the null pointer that ends a real argv, so the search has to go by the
    // count.
    for (const auto &row : cases)
        EXPECT_EQ(quilloURLArgument(static_cast<int>(row.argv.size()), row.argv.data()), row.found);
}

} // namespace
} // namespace quillo::shell
