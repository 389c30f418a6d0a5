#pragma once
// A control server on a free loopback port over a real router, and blocking
// raw-socket clients that run on worker threads while the test's main thread
// runs the server's event loop. The settings live in a real file in a
// temporary folder; the server's read deadline runs on a manual clock.
#include <QCoreApplication>
#include <QEventLoop>
#include <QTcpServer>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/control/ControlPlane.h"
#include "quillo/control/ControlRouter.h"
#include "quillo/control/ControlServer.h"
#include "quillo/control/HTTPControlPlaneProvider.h"
#include "quillo/control/fakes/FakeAudioInputDevices.h"
#include "quillo/core/Logger.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::control::testing {

using namespace std::chrono_literals;

// Runs the event loop until `done` holds, at most `bound`.
inline bool waitUntil(const std::function<bool()> &done, std::chrono::milliseconds bound = 30s)
{
    const auto until = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return done();
        QEventLoop loop;
        QTimer::singleShot(5ms, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

template <class T>
T waitFor(std::future<T> &future, std::chrono::milliseconds bound = 30s)
{
    const bool ready =
        waitUntil([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, bound);
    if (!ready)
        throw std::runtime_error("no result in time");
    return future.get();
}

// A port nothing listens on at the moment.
inline std::uint16_t freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// A blocking client connection to 127.0.0.1 with generous read and write
// limits, so that a missing reply fails a test instead of hanging it.
class RawClient {
public:
    explicit RawClient(std::uint16_t port)
    {
        m_fd = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{30, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = ::connect(m_fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    }
    ~RawClient() { ::close(m_fd); }
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;

    bool connected() const { return m_connected; }

    bool send(std::string_view bytes)
    {
        while (!bytes.empty()) {
            const auto sent = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(std::size_t(sent));
        }
        return true;
    }
    void finishSending() { ::shutdown(m_fd, SHUT_WR); }

    // Reads until `text` has arrived (true) or the stream ends (false).
    bool readUntil(std::string_view text)
    {
        while (m_received.find(text) == std::string::npos)
            if (!readSome())
                return false;
        return true;
    }
    // Everything up to the end of the stream (or an error, or the limit).
    std::string readAll()
    {
        while (readSome()) {
        }
        return m_received;
    }

private:
    bool readSome()
    {
        char buffer[8192];
        const auto got = ::recv(m_fd, buffer, sizeof buffer, 0);
        if (got <= 0)
            return false;
        m_received.append(buffer, std::size_t(got));
        return true;
    }

    int m_fd = -1;
    bool m_connected = false;
    std::string m_received;
};

// One exchange on a worker thread: the writes in order, then (if asked) the
// end of sending, then everything the server sends until it closes.
inline std::future<std::string> exchangeInBackground(std::uint16_t port, std::vector<std::string> writes,
                                                     bool finishSending = false)
{
    return std::async(std::launch::async, [port, writes = std::move(writes), finishSending] {
        RawClient client(port);
        if (!client.connected())
            return std::string("<refused>");
        for (const auto &bytes : writes)
            client.send(bytes);
        if (finishSending)
            client.finishSending();
        return client.readAll();
    });
}

struct Reply {
    std::string statusLine;
    int status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
    // The bytes after the Content-Length the reply announced (should be none).
    std::string trailing;
};

inline Reply parseReply(const std::string &bytes)
{
    Reply reply;
    const auto headEnd = bytes.find("\r\n\r\n");
    if (headEnd == std::string::npos)
        return reply;
    std::istringstream head(bytes.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    reply.statusLine = line;
    if (line.size() >= 12)
        reply.status = std::atoi(line.substr(9, 3).c_str());
    while (std::getline(head, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto colon = line.find(": ");
        if (colon != std::string::npos)
            reply.headers[line.substr(0, colon)] = line.substr(colon + 2);
    }
    const std::string rest = bytes.substr(headEnd + 4);
    const auto length = std::size_t(std::atoll(reply.headers["Content-Length"].c_str()));
    reply.body = rest.substr(0, length);
    reply.trailing = rest.size() > length ? rest.substr(length) : std::string();
    return reply;
}

struct FixedWallClock final : app::WallClock {
    std::uint64_t nowMs() const override { return 1'700'000'000'000; }
};

// The stores a router works on, the settings in a file.
struct RouterStores {
    quillo::testing::TempFolder temp;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::openFile(temp / "settings.json", clock);
    settings::ProviderStore providers{
        *defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); }, nullptr};
    settings::SettingsStore settings{*defaults, providers, [] { return std::optional<std::int64_t>(); }, nullptr};
    platform::fakes::FakePermissionClient permissions;
    hotword::HotwordStore hotwords{temp / "hotwords.json"};
    FixedWallClock wallClock;
    app::InteractionReliabilityStore reliability{wallClock};
    fakes::FakeAudioInputDevices devices;
    auth::CloudTokenCache tokens{clock};

    std::unique_ptr<ControlRouter> makeRouter()
    {
        return std::make_unique<ControlRouter>(settings, permissions, hotwords, providers, reliability, devices,
                                               temp / "models", ProviderCheckEnvironment{tokens, clock});
    }

    std::string settingsFile()
    {
        EXPECT_TRUE(defaults->flush());
        std::ifstream in(temp / "settings.json", std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// A running server on a port the system picked.
struct ServerHarness : RouterStores {
    std::unique_ptr<ControlRouter> router = makeRouter();
    ControlServer server{0, *router, clock};
    std::uint16_t port = 0;

    ServerHarness()
    {
        if (server.start())
            port = server.listeningPort();
    }

    std::string host() const { return "127.0.0.1:" + std::to_string(port); }

    // One request written in `writes`, its reply parsed.
    Reply exchange(std::vector<std::string> writes, bool finishSending = false)
    {
        auto future = exchangeInBackground(port, std::move(writes), finishSending);
        return parseReply(waitFor(future));
    }
    std::string exchangeRaw(std::vector<std::string> writes, bool finishSending = false)
    {
        auto future = exchangeInBackground(port, std::move(writes), finishSending);
        return waitFor(future);
    }
};

// A control plane whose HTTP providers serve the stores' router; its log in
// a temporary folder.
struct PlaneHarness : RouterStores {
    quillo::testing::TempFolder logs;
    core::Logger logger{logs.path(), clock.wallNow(), 3, clock};
    ControlPlane plane{logger, [this](std::uint16_t port) {
                           return std::make_unique<HTTPControlPlaneProvider>(port, makeRouter());
                       }};

    // The messages logged so far, without their time stamps.
    std::vector<std::string> messages() const
    {
        std::vector<std::string> out;
        for (const auto &line : logger.lines())
            out.push_back(line.substr(line.find("] ") + 2));
        return out;
    }

    // Applies the plane from the settings now and after every change of the
    // two control-server settings, as the application does.
    void applyFromSettings(Qt::ConnectionType type)
    {
        const auto apply = [this] {
            plane.apply(controlPlaneConfig(settings.controlServerEnabled(), settings.controlServerPort()));
        };
        QObject::connect(&settings, &settings::SettingsStore::controlServerPortChanged, &settings, apply, type);
        QObject::connect(&settings, &settings::SettingsStore::controlServerEnabledChanged, &settings, apply, type);
        apply();
    }
};

} // namespace quillo::control::testing
