// The control server over raw loopback sockets: the reply bytes, the replies
// the server gives by itself, requests read whole across writes, the
// interim reply to "Expect: 100-continue", the read deadline on a manual
// clock, peers that go away, and stopping with connections open.
#include <gtest/gtest.h>

#include "ServerHarness.h"
#include "quillo/control/HttpReply.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;

namespace {

TEST(ServerReplyBytes, StatusLineHeadersAndBodyInOrder)
{
    EXPECT_EQ(formatReply(404, R"({"error": "Not found"})", "application/json"),
              "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\nContent-Length: 22\r\n"
              "Connection: close\r\n\r\n{\"error\": \"Not found\"}");
    // Bytes, not characters.
    EXPECT_NE(formatReply(200, "\xc3\xa9", "text/plain").find("Content-Length: 2\r\n"), std::string::npos);
}

TEST(ServerReplyBytes, ReasonPhrases)
{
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
    ASSERT_NE(h.port, 0);
    const auto raw = h.exchangeRaw({"GET /nope HTTP/1.1\r\nHost: " + h.host() + "\r\n\r\n"});
    EXPECT_EQ(raw, formatReply(404, R"({"error": "Not found"})", "application/json"));
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
}

struct OwnReplyCase {
    const char *name;
    // "<host>" stands for the server's own 127.0.0.1:<port>, "<port>" for its port.
    std::string request;
    bool finishSending;
    int status;
    std::string body;
};

std::string withServer(std::string text, const ServerHarness &h)
{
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
    EXPECT_EQ(reply.headers.at("Connection"), "close");
    EXPECT_EQ(reply.headers.at("Content-Type"), "application/json");
    EXPECT_EQ(reply.trailing, "");
}

const std::string kNotFound = R"({"error": "Not found"})";
const std::string kForbidden = R"({"error": "Forbidden"})";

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
    auto future = exchangeInBackground(h.port, {"PUT /nope HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"});
    ASSERT_TRUE(waitUntil([&] { return h.server.openConnections() == 1; }));
    h.clock.advance(ControlServer::kReadDeadline - 1s);
    EXPECT_EQ(h.server.openConnections(), 1u);
    h.clock.advance(1s);
    EXPECT_EQ(waitFor(future), "");
    EXPECT_EQ(h.server.openConnections(), 0u);
}

TEST(ServerReading, SlowPeerWithinTheDeadlineIsServed)
{
    ServerHarness h;
    std::promise<void> advanced;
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
    advanced.set_value();
    EXPECT_EQ(parseReply(waitFor(future)).status, 404);
}

TEST(ServerReading, PeerThatKeepsTheConnectionAfterItsReplyIsClosedAtTheDeadline)
{
    ServerHarness h;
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
    EXPECT_EQ(h.server.openConnections(), 1u);
    h.clock.advance(ControlServer::kReadDeadline);
    EXPECT_EQ(h.server.openConnections(), 0u);
    closed.set_value();
    waitFor(client);
}

TEST(ServerReading, PeerThatGoesAwayMidRequestIsDropped)
{
    ServerHarness h;
    EXPECT_EQ(h.exchangeRaw({"PUT /nope HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc"}, true), "");
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
    {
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
    auto idle = exchangeInBackground(h.port, {"GET /nope HTTP/1.1\r\n"});
    ASSERT_TRUE(waitUntil([&] { return h.server.openConnections() == 1; }));
    h.server.stop();
    EXPECT_FALSE(h.server.isRunning());
    EXPECT_EQ(waitFor(idle), "");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ControlServer] Stopped\n");
    EXPECT_EQ(h.exchangeRaw({"GET /nope HTTP/1.1\r\n\r\n"}), "<refused>");
}

TEST(ServerStopping, StartPrintsTheListeningPortAndATakenPortIsAnError)
{
    RouterStores stores;
    auto router = stores.makeRouter();
    ControlServer first(0, *router, stores.clock);
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(first.start());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "[ControlServer] Listening on port " + std::to_string(first.listeningPort()) + "\n");
    ControlServer second(first.listeningPort(), *router, stores.clock);
    const auto started = second.start();
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().empty());
    EXPECT_FALSE(second.isRunning());
}

} // namespace
