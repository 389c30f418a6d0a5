// The sound-server probe against real PulseAudio servers of the test's own: one
// that accepts the client (with or without any audio device), one that refuses
// it (a TCP listener that wants a cookie the client does not have), and none.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QStandardPaths>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <random>
#include <string>

#include "SpeechFixture.h"
#include "quillo/audio/PulseServerProbe.h"
#include "quillo/testing/PrivatePulseAudio.h"

using namespace quillo;
using namespace quillo::audio;

namespace {

// Sets an environment variable for the scope, then restores what was there.
class ScopedEnv {
public:
    // The old value must be read before qputenv replaces it.
    ScopedEnv(const char *name, const std::string &value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_old = qgetenv(name);
        qputenv(name, QByteArray::fromStdString(value));
    }
    ~ScopedEnv()
    {
        if (m_old)
            qputenv(m_name, *m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly over a newer value.
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object, as a string literal does.
    const char *m_name;
    // Empty means the variable was not set at all, which differs from set to an empty value; the
    // destructor then removes it.
    std::optional<QByteArray> m_old;
};

bool pactl(const QStringList &arguments, std::string *output = nullptr)
{
    return audio::testing::runTool(QStringLiteral("pactl"), arguments, output);
}

// A loopback port the OS picks, free again when this returns.
int freeLoopbackPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which asks the system to choose one, and getsockname reads back the
    // choice. If a call fails, the function returns 0, which the caller checks for.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// The same seed gives the same 256 bytes, so seeds 1 and 2 yield two fixed cookies that differ.
void writeCookie(const std::filesystem::path &path, std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < 256; ++i)
        out.put(static_cast<char>(random() & 0xFF));
}

class PulseServerProbeTest : public ::testing::Test {
protected:
    // A skip in SetUp also leaves out the test body, so a machine without these tools reports a
    // skip, not a failure.
    void SetUp() override
    {
        std::string why;
        if (QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty())
            GTEST_SKIP() << "pactl is not installed";
        if (!pulse.start(&why))
            GTEST_SKIP() << why;
    }

    // GoogleTest builds a new fixture for each test, so modules loaded or unloaded in one test do
    // not reach the next.
    quillo::testing::PrivatePulseAudio pulse;
};

TEST_F(PulseServerProbeTest, AServerThatAcceptsTheClientGrantsItEvenWithoutAnyDevice)
{
    EXPECT_EQ(PulseServerProbe().probe(), MicrophoneAccess::granted);

    // No microphone, no output, not even a monitor: the server still accepts us.
    std::string output;
    ASSERT_TRUE(pactl({"unload-module", "module-null-source"}, &output)) << output;
    ASSERT_TRUE(pactl({"unload-module", "module-null-sink"}, &output)) << output;
    ASSERT_TRUE(pactl({"list", "short", "sources"}, &output));
    // Secures the premise of the last check: with a source still listed, a second grant would not
    // show that devices are irrelevant.
    ASSERT_EQ(output, "");
    EXPECT_EQ(PulseServerProbe().probe(), MicrophoneAccess::granted);
}

TEST_F(PulseServerProbeTest, AServerThatRefusesTheClientDeniesIt)
{
    quillo::testing::TempFolder folder;
    const auto serverCookie = folder / "server-cookie";
    const auto otherCookie = folder / "other-cookie";
    writeCookie(serverCookie, 1);
    writeCookie(otherCookie, 2);
    const int port = freeLoopbackPort();
    ASSERT_GT(port, 0);
    std::string output;
    // With anonymous access off, a client on this listener has to present the contents of
    // server-cookie.
    ASSERT_TRUE(pactl({"load-module", "module-native-protocol-tcp", "listen=127.0.0.1",
                       "port=" + QString::number(port), "auth-anonymous=0", "auth-cookie-enabled=1",
                       "auth-cookie=" + QString::fromStdString(serverCookie.string())},
                      &output))
        << output;

    // Set only after the module is loaded: pactl obeys this variable too, and would otherwise look
    // for a listener that does not exist yet.
    ScopedEnv server("PULSE_SERVER", "tcp:127.0.0.1:" + std::to_string(port));
    {
        // The inner block restores the variable before the right cookie is set. Server and port
        // stay the same, so the cookie alone explains the different answers.
        ScopedEnv cookie("PULSE_COOKIE", otherCookie.string());
        EXPECT_EQ(PulseServerProbe().probe(), MicrophoneAccess::denied) << "the server rejects the cookie";
    }
    ScopedEnv cookie("PULSE_COOKIE", serverCookie.string());
    EXPECT_EQ(PulseServerProbe().probe(), MicrophoneAccess::granted) << "the same listener accepts the right cookie";
}

TEST(PulseServerProbeNoServerTest, NoServerToAcceptTheClientDeniesIt)
{
    quillo::testing::TempFolder folder;
    // The socket path lies in a new temporary folder where nothing listens, so the connection must
    // fail. Without the fixture this test needs neither pactl nor a server, and runs where the
    // others are skipped.
    ScopedEnv server("PULSE_SERVER", "unix:" + (folder / "native").string());
    EXPECT_EQ(PulseServerProbe().probe(), MicrophoneAccess::denied);
}

} // namespace
