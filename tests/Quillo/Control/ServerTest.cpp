// The control server over raw loopback sockets: the reply bytes, the replies
// the server gives by itself, requests read whole across writes, the
// interim reply to "Expect: 100-continue", the read deadline on a manual
// clock, peers that go away, stopping with connections open, clients of
// another user, the cap on open connections and running out of descriptors.
#include <gtest/gtest.h>

#include <QProcess>

#include <sys/resource.h>

#include <filesystem>
#include <memory>

#include "ServerHarness.h"
#include "quillo/control/HttpReply.h"
#include "quillo/control/LoopbackPeerOwner.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;

namespace {

TEST(ServerReplyBytes, StatusLineHeadersAndBodyInOrder)
{
    // The body is 22 bytes long: 7 for the quoted key, 11 for the quoted text, and 4 for the
    // braces, the colon and the space.
    EXPECT_EQ(formatReply(404, R"({"error": "Not found"})", "application/json"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 22\r\n"
              "Connection: close\r\n\r\n{\"error\": \"Not found\"}");
    // Bytes, not characters.
    EXPECT_NE(formatReply(200, "\xc3\xa9", "text/plain").find("Content-Length: 2\r\n"), std::string::npos);
}

TEST(ServerReplyBytes, ReasonPhrases)
{
    // The last four codes have names in the HTTP standard, yet they read "Unknown" here. The table
    // pins that wording, which clients see in the status line.
    const std::vector<std::pair<int, std::string_view>> table = {
        {200, "OK"},          {201, "Created"},   {204, "No Content"},
        {400, "Bad Request"}, {401, "Unauthorized"}, {404, "Not Found"},
        {500, "Internal Server Error"}, {501, "Not Implemented"}, {405, "Unknown"},
        {410, "Unknown"},     {403, "Unknown"},   {413, "Unknown"}};
    for (const auto &[code, text] : table)
        EXPECT_EQ(HTTPStatus::text(code), text) << code;
    EXPECT_EQ(formatReply(405, "{}", "application/json").rfind("HTTP/1.1 405 Unknown\r\n", 0), 0u);
}

TEST(ServerRouting, RoutedRequestGetsOneReplyAndTheConnectionCloses)
{
    ServerHarness h;
    // The harness sets its port only when the server has started, so 0 means that the start
    // failed.
    ASSERT_NE(h.port, 0);
    const auto raw = h.exchangeRaw({"GET /nope HTTP/1.1\r\nHost: " + h.host() + "\r\n\r\n"});
    // The whole reply is compared, so one extra byte, a second reply or a changed header order
    // would fail.
    EXPECT_EQ(raw, formatReply(404, R"({"error": "Not found"})", "application/json"));
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
}

// One request and the reply it must get. The suite covers both requests the server answers by
// itself and near misses that must still reach the router.
struct OwnReplyCase {
    // This becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char *name;
    // "<host>" stands for the server's own 127.0.0.1:<port>, "<port>" for its port.
    std::string request;
    // When true, the client ends its sending side after the request, so the server learns that no
    // more bytes will follow.
    bool finishSending;
    int status;
    std::string body;
};

std::string withServer(std::string text, const ServerHarness &h)
{
    // Each search starts again at the front, which ends because neither value contains a mark.
    // With port 40000, "evil:<port>" becomes "evil:40000".
    for (const auto &[mark, value] : {std::pair<std::string, std::string>{"<host>", h.host()},
                                      std::pair<std::string, std::string>{"<port>", std::to_string(h.port)}})
        for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark))
            text.replace(at, mark.size(), value);
    return text;
}

class ServerOwnReply : public ::testing::TestWithParam<OwnReplyCase> {};

TEST_P(ServerOwnReply, AnsweredAsExpected)
{
    const auto &c = GetParam();
    ServerHarness h;
    const auto reply = h.exchange({withServer(c.request, h)}, c.finishSending);
    EXPECT_EQ(reply.status, c.status) << reply.statusLine;
    EXPECT_EQ(reply.body, c.body);
    // at() throws when the header is absent, so a missing header fails the case just as a wrong
    // value does.
    EXPECT_EQ(reply.headers.at("Connection"), "close");
    EXPECT_EQ(reply.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(reply.trailing, "");
}

// No route matches /nope, so this body shows that a request got past the server's own checks and
// reached the router.
const std::string kNotFound = R"({"error": "Not found"})";
const std::string kForbidden = R"({"error": "Forbidden"})";

// The not-UTF-8 body has a length of 2, but 0xC3 needs a continuation byte and "(" is none. The
// upgrade text is found anywhere in the request, even in an 18-byte body, and only in this exact
// case. An Origin header is refused whatever its value, "null" included. A Host must be a loopback
// name in any case with the server's own port, and a request without Host is let through.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServerOwnReply,
    ::testing::Values(
        OwnReplyCase{"method_alone", "GET\r\n\r\n", false, 400, "Bad Request"},
        OwnReplyCase{"method_alone_then_end_of_sending", "GET", true, 400, "Bad Request"},
        OwnReplyCase{"request_line_only_then_end_of_sending", "GET /nope HTTP/1.1\r\n", true, 404, kNotFound},
        OwnReplyCase{"not_utf8", "GET /nope\xff HTTP/1.1\r\n\r\n", false, 400, "Bad Request"},
        OwnReplyCase{"not_utf8_in_body", "PUT /nope HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xc3(", false, 400,
                     "Bad Request"},
        OwnReplyCase{"websocket_upgrade", "GET /ws HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n\r\n", false,
                     501, "WebSocket not implemented yet"},
        OwnReplyCase{"websocket_text_in_body", "PUT /nope HTTP/1.1\r\nContent-Length: 18\r\n\r\nUpgrade: websocket",
                     false, 501, "WebSocket not implemented yet"},
        OwnReplyCase{"lower_case_upgrade_is_routed", "GET /nope HTTP/1.1\r\nupgrade: websocket\r\n\r\n", false, 404,
                     kNotFound},
        OwnReplyCase{"origin", "GET /nope HTTP/1.1\r\nHost: <host>\r\nOrigin: http://example.com\r\n\r\n", false, 403,
                     kForbidden},
        OwnReplyCase{"origin_null", "GET /nope HTTP/1.1\r\norigin: null\r\n\r\n", false, 403, kForbidden},
        OwnReplyCase{"foreign_host", "GET /nope HTTP/1.1\r\nHost: attacker.example:<port>\r\n\r\n", false, 403,
                     kForbidden},
        OwnReplyCase{"loopback_host_other_port", "GET /nope HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", false, 403,
                     kForbidden},
        OwnReplyCase{"host_without_port", "GET /nope HTTP/1.1\r\nHost: localhost\r\n\r\n", false, 403, kForbidden},
        OwnReplyCase{"two_hosts", "GET /nope HTTP/1.1\r\nHost: <host>\r\nHost: evil:<port>\r\n\r\n", false, 403,
                     kForbidden},
        OwnReplyCase{"localhost_any_case_is_routed", "GET /nope HTTP/1.1\r\nHOST: LocalHost:<port>\r\n\r\n", false, 404,
                     kNotFound},
        OwnReplyCase{"no_host_is_routed", "GET /nope HTTP/1.1\r\n\r\n", false, 404, kNotFound},
        OwnReplyCase{"too_large", "PUT /nope HTTP/1.1\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'x'), false,
                     413, R"({"error": "Request too large"})"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ServerReading, ContinueIsSentAndTheBodyFollows)
{
    ServerHarness h;
    auto future = std::async(std::launch::async, [port = h.port] {
        RawClient client(port);
        client.send("PUT /nope HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
        if (!client.readUntil(std::string(kContinueReply)))
            return std::string("<no continue>");
        // The two writes make up the 4 announced bytes, so the server must keep "ab" until "cd"
        // arrives.
        client.send("ab");
        client.send("cd");
        return client.readAll();
    });
    const auto raw = waitFor(future);
    ASSERT_EQ(raw.rfind(std::string(kContinueReply), 0), 0u) << raw;
    EXPECT_EQ(parseReply(raw.substr(kContinueReply.size())).status, 404);
}

TEST(ServerReading, SilentPeerIsCutOffAtTheDeadline)
{
    ServerHarness h;
    // Only 3 of the 10 announced bytes are sent, so the request can never become complete.
    auto future = exchangeInBackground(h.port, {"PUT /nope HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"});
    // The clock may move only once the server holds the connection; time that passes earlier would
    // not count towards its deadline.
    ASSERT_TRUE(waitUntil([&] { return h.server.openConnections() == 1; }));
    h.clock.advance(ControlServer::kReadDeadline - 1s);
    EXPECT_EQ(h.server.openConnections(), 1u);
    // This last second reaches the deadline exactly. The connection is then closed without any
    // reply, so the client reads an empty string.
    h.clock.advance(1s);
    EXPECT_EQ(waitFor(future), "");
    EXPECT_EQ(h.server.openConnections(), 0u);
}

TEST(ServerReading, SlowPeerWithinTheDeadlineIsServed)
{
    ServerHarness h;
    std::promise<void> advanced;
    // The worker's lambda copies its captures, and a plain future cannot be copied, so the signal
    // is shared.
    auto go = advanced.get_future().share();
    auto future = std::async(std::launch::async, [port = h.port, go] {
        RawClient client(port);
        client.send("PUT /nope HTTP/1.1\r\nContent-Length: 3\r\n\r\na");
        go.wait();
        client.send("bc");
        return client.readAll();
    });
    ASSERT_TRUE(waitUntil([&] { return h.server.openConnections() == 1; }));
    h.clock.advance(ControlServer::kReadDeadline - 1s);
    // The client sends its last two bytes only after the clock has moved, which puts them one
    // second before the deadline.
    advanced.set_value();
    EXPECT_EQ(parseReply(waitFor(future)).status, 404);
}

TEST(ServerReading, PeerThatKeepsTheConnectionAfterItsReplyIsClosedAtTheDeadline)
{
    ServerHarness h;
    // The reply is handed over through a promise because returning it would end the thread's
    // function and close the socket that has to stay open.
    std::promise<std::string> replied;
    auto reply = replied.get_future();
    std::promise<void> closed;
    auto serverClosed = closed.get_future().share();
    auto client = std::async(std::launch::async, [port = h.port, serverClosed, &replied] {
        RawClient raw(port);
        raw.send("GET /nope HTTP/1.1\r\n\r\n");
        // The reply ends with the server's half-close; this client stays.
        replied.set_value(raw.readAll());
        serverClosed.wait();
    });
    EXPECT_EQ(parseReply(waitFor(reply)).status, 404);
    // The reply has been sent in full, but the peer has not closed its side, so the connection
    // still counts as open.
    EXPECT_EQ(h.server.openConnections(), 1u);
    h.clock.advance(ControlServer::kReadDeadline);
    EXPECT_EQ(h.server.openConnections(), 0u);
    // This lets the worker go, and its socket closes. It must be finished before the test ends,
    // since it holds a reference to the promise.
    closed.set_value();
    waitFor(client);
}

TEST(ServerReading, PeerThatGoesAwayMidRequestIsDropped)
{
    ServerHarness h;
    // The client ends its sending 7 bytes short. The request can no longer be completed, so it is
    // dropped without a reply.
    EXPECT_EQ(h.exchangeRaw({"PUT /nope HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, true), "");
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
    {
        // This client closes its socket completely instead of only its sending side. It can run on
        // the main thread because the system accepts the connection and buffers the bytes without
        // the event loop.
        RawClient client(h.port);
        client.send("PUT /nope HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    }
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
    // Still serving.
    EXPECT_EQ(h.exchange({"GET /nope HTTP/1.1\r\n\r\n"}).status, 404);
}

TEST(ServerStopping, StopClosesListenerAndOpenConnections)
{
    ServerHarness h;
    ::testing::internal::CaptureStdout();
    // The blank line that ends a header is missing, so the server keeps waiting and the connection
    // is still open when it stops.
    auto idle = exchangeInBackground(h.port, {"GET /nope HTTP/1.1\r\n"});
    ASSERT_TRUE(waitUntil([&] { return h.server.openConnections() == 1; }));
    h.server.stop();
    EXPECT_FALSE(h.server.isRunning());
    EXPECT_EQ(waitFor(idle), "");
    // The capture began after the harness had started its server, so the line about listening is
    // not part of it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ControlServer] Stopped\n");
    EXPECT_EQ(h.exchangeRaw({"GET /nope HTTP/1.1\r\n\r\n"}), "<refused>");
}

TEST(ServerStopping, StartPrintsTheListeningPortAndATakenPortIsAnError)
{
    // A ServerHarness starts its server while it is being built, too early to capture what the
    // start prints.
    RouterStores stores;
    auto router = stores.makeRouter();
    ControlServer first(0, *router, stores.clock);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(first.start());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ControlServer] Listening on port " + std::to_string(first.listeningPort()) + "\n");
    // The first server still listens on this port, so the second start must fail with a message
    // and leave that server not running.
    ControlServer second(first.listeningPort(), *router, stores.clock);
    const auto started = second.start();
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().empty());
    EXPECT_FALSE(second.isRunning());
}

// curl's output for `arguments`, run as the given command prefix.
std::string runClient(QStringList command)
{
    QProcess process;
    const auto program = command.takeFirst();
    process.start(program, command);
    // A program that cannot be started also ends up as not running. Its output is then empty,
    // which parseReply turns into status 0.
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }, 90s));
    return process.readAllStandardOutput().toStdString();
}

TEST(ServerPeers, AnotherUsersClientIsRefusedAndThisUsersIsServed)
{
    // Switching to another user takes root, so without it the test is skipped and does not fail.
    if (::geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    ServerHarness h;
    const auto url = QString::fromStdString("http://" + h.host() + "/health");
    ::testing::internal::CaptureStdout();
    // curl runs as "nobody" with no extra groups, and -i prints the header too, so that parseReply
    // can read the output.
    const auto foreign = runClient({"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "curl", "-sS",
                                    "-i", "--max-time", "60", url});
    const auto printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(parseReply(foreign).status, 403) << foreign;
    EXPECT_NE(printed.find("[ControlServer] Refused a connection from user 65534\n"), std::string::npos) << printed;

    // The same request from the test's own user is the counterpart: only the owner of the client
    // differs.
    const auto own = runClient({"curl", "-sS", "-i", "--max-time", "60", url});
    EXPECT_EQ(parseReply(own).status, 200) << own;
}

// An address of the given family and port for the table lookups.
sockaddr_storage endpoint(const char *address, std::uint16_t port)
{
    // The storage is large enough for both address families and starts zeroed, so the fields not
    // set below stay 0.
    sockaddr_storage storage{};
    if (std::string_view(address).find(':') == std::string_view::npos) {
        auto &v4 = reinterpret_cast<sockaddr_in &>(storage);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        ::inet_pton(AF_INET, address, &v4.sin_addr);
    } else {
        auto &v6 = reinterpret_cast<sockaddr_in6 &>(storage);
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        ::inet_pton(AF_INET6, address, &v6.sin6_addr);
    }
    return storage;
}

TEST(ServerPeers, OwnerFoundInTheProcTablesByBothEnds)
{
    // 127.0.0.1:51820 (the client, uid 1000) <-> 127.0.0.1:8080 (the server, uid 0).
    const std::string v4 =
        "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
        "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 11 1 0 100 0 0 10 0\n"
        "   1: 0100007F:1F90 0100007F:CA6C 01 00000000:00000000 00:00000000 00000000     0        0 12 1 0 20 4 30 10 -1\n"
        "   2: 0100007f:ca6c 0100007f:1f90 01 00000000:00000000 00:00000000 00000000  1000        0 13 1 0 20 4 30 10 -1\n"
        "   3: 0100007F:CA6D 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1001x       0 14 1 0 20 4 30 10 -1\n"
        "   4: 0100007F:CA6E 0100007F:1F90 01\n";
    // The table writes each 32-bit word of an address in the machine's byte order, so ::1 ends in
    // 01000000. Ports are plain hex: CA6C is 51820 and 1F90 is 8080.
    const std::string v6 =
        "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
        "tm->when retrnsmt   uid  timeout inode\n"
        "   0: 00000000000000000000000001000000:CA6C 00000000000000000000000001000000:1F90 01 00000000:00000000 "
        "00:00000000 00000000  1002        0 15 1 0 20 4 30 10 -1\n";
    struct Case {
        const char *name;
        const std::string &table;
        sockaddr_storage local, remote;
        std::optional<uid_t> owner;
    };
    const Case cases[] = {
        {"client_end_in_lower_case_hex", v4, endpoint("127.0.0.1", 51820), endpoint("127.0.0.1", 8080), 1000},
        {"server_end", v4, endpoint("127.0.0.1", 8080), endpoint("127.0.0.1", 51820), 0},
        {"listener_is_not_a_peer", v4, endpoint("127.0.0.1", 8080), endpoint("0.0.0.0", 0), 0},
        {"other_port_not_listed", v4, endpoint("127.0.0.1", 51830), endpoint("127.0.0.1", 8080), std::nullopt},
        {"uid_that_is_not_a_number", v4, endpoint("127.0.0.1", 51821), endpoint("127.0.0.1", 8080), std::nullopt},
        {"row_cut_short", v4, endpoint("127.0.0.1", 51822), endpoint("127.0.0.1", 8080), std::nullopt},
        {"families_differ", v4, endpoint("127.0.0.1", 51820), endpoint("::1", 8080), std::nullopt},
        {"ipv6_loopback", v6, endpoint("::1", 51820), endpoint("::1", 8080), 1002},
        {"ipv6_address_in_an_ipv4_table", v4, endpoint("::1", 51820), endpoint("::1", 8080), std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ownerInProcTable(c.table, c.local, c.remote), c.owner) << c.name;
}

TEST(ServerConnections, PastTheCapConnectionsWaitAndAreServedOnceOthersClose)
{
    ServerHarness h;
    std::vector<std::unique_ptr<RawClient>> held;
    // Eight connections more than the cap are opened. They all count as connected on the client
    // side, because the system completes them before the server accepts them.
    for (std::size_t i = 0; i < ControlServer::kMaxConnections + 8; ++i) {
        held.push_back(std::make_unique<RawClient>(h.port));
        ASSERT_TRUE(held.back()->connected());
    }
    ASSERT_TRUE(waitUntil([&] { return h.server.openConnections() == ControlServer::kMaxConnections; }));
    auto waiting = exchangeInBackground(h.port, {"GET /nope HTTP/1.1\r\n\r\n"});
    // The cap holds while connections keep arriving.
    for (int i = 0; i < 20; ++i) {
        // Each turn gives the server a chance to accept one of the waiting connections, which it
        // must not take while it is full.
        QCoreApplication::processEvents();
        EXPECT_LE(h.server.openConnections(), ControlServer::kMaxConnections);
    }
    // Closing the held connections frees their places, and only then can the request queued behind
    // them be answered.
    held.clear();
    EXPECT_EQ(parseReply(waitFor(waiting)).status, 404);
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
    EXPECT_TRUE(h.server.isRunning());
    EXPECT_EQ(h.exchange({"GET /nope HTTP/1.1\r\n\r\n"}).status, 404);
}

// Lowers the limit of open descriptors to what is open now, and puts it back.
struct DescriptorLimit {
    // The limits from before, needed unchanged to undo the lowering.
    rlimit saved{};
    DescriptorLimit()
    {
        ::getrlimit(RLIMIT_NOFILE, &saved);
        int highest = 0;
        for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
            highest = std::max(highest, std::stoi(entry.path().filename().string()));
        rlimit lowered = saved;
        // Descriptor numbers must stay below the limit. If 24 is the highest in use, the limit
        // becomes 25, and only gaps below it can still be filled.
        lowered.rlim_cur = rlim_t(highest + 1);
        ::setrlimit(RLIMIT_NOFILE, &lowered);
    }
    // Only the soft limit was lowered, so it can be raised again without special rights. Calling
    // this twice does no harm.
    void restore() { ::setrlimit(RLIMIT_NOFILE, &saved); }
    ~DescriptorLimit() { restore(); }
};

TEST(ServerConnections, RunningOutOfDescriptorsPausesAcceptingAndItGoesOnLater)
{
    // The server starts before the limit drops, since its listener needs a descriptor of its own.
    ServerHarness h;
    std::vector<int> clients;
    {
        // The limit holds only for this block and is put back on leaving it, also when an
        // assertion returns early.
        DescriptorLimit limit;
        // Every descriptor left goes to a client, so the server has none to accept with.
        for (;;) {
            // The loop takes up the remaining gaps one by one and ends when the system gives out
            // no further descriptor.
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            if (fd < 0)
                break;
            clients.push_back(fd);
        }
        ASSERT_FALSE(clients.empty());
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(h.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Connecting uses a socket that exists already, and the system completes it without the
        // server. Only the server's accept needs a new descriptor and fails.
        ASSERT_EQ(::connect(clients.front(), reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
        ASSERT_TRUE(waitUntil([&] { return h.server.isAcceptPaused(); }));
        EXPECT_TRUE(h.server.isRunning());
        // The server still listens, but the connection has not been taken and so does not count as
        // open.
        EXPECT_EQ(h.server.openConnections(), 0u);
    }
    for (const int fd : clients)
        ::close(fd);
    // Free descriptors alone do not end the pause; it runs on the manual clock, which has to be
    // moved on.
    h.clock.advance(ControlServer::kAcceptPause);
    ASSERT_TRUE(waitUntil([&] { return !h.server.isAcceptPaused(); }));
    EXPECT_EQ(h.exchange({"GET /nope HTTP/1.1\r\n\r\n"}).status, 404);
}

} // namespace
