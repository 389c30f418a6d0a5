// The server over the real route table: replies of real handlers, bodies
// that arrive whole (in two writes, holding blank lines, 60 KB from curl),
// bad JSON that leaves the settings file alone, many concurrent clients, a
// port change made through the API itself, and requests still with the
// router when their server stops or goes away.
#include <gtest/gtest.h>

#include <QProcess>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ServerHarness.h"
#include "quillo/control/HttpReply.h"
#include "quillo/testing/LoopbackWebSocketServer.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;

namespace {

// Without a body the request carries no Content-Length at all. An empty string still counts as a
// body and announces "Content-Length: 0", which the bad-JSON test relies on.
std::string request(const std::string &method, const std::string &target, const std::string &host,
                    const std::optional<std::string> &body = std::nullopt)
{
    std::string text = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    if (body)
        text += "Content-Length: " + std::to_string(body->size()) + "\r\n";
    text += "\r\n";
    return text + body.value_or("");
}

TEST(ServerEndToEnd, HealthIsServed)
{
    ServerHarness h;
    const auto reply = h.exchange({request("GET", "/health", h.host())});
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(reply.headers.at("Content-Type"), "application/json");
    EXPECT_TRUE(json::parse(reply.body).is_object()) << reply.body;
}

TEST(ServerEndToEnd, MethodNotAllowedReadsUnknown)
{
    ServerHarness h;
    const auto raw =
        h.exchangeRaw({request("GET", "/api/providers/00000000-0000-0000-0000-000000000001/apikey", h.host())});
    EXPECT_EQ(raw.rfind("HTTP/1.1 405 Unknown\r\n", 0), 0u) << raw;
}

TEST(ServerEndToEnd, BlankLinesInABodyArriveAndContentLengthCountsBytes)
{
    ServerHarness h;
    // The body holds the same CR LF CR LF that ends the header, so only the first one may split
    // the request. A later split would lose words and the import would not count 3.
    const auto imported =
        h.exchange({request("POST", "/api/hotwords/import", h.host(), "caf\xc3\xa9\r\n\r\nbeta\r\n\r\n\r\ngamma")});
    ASSERT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(json::parse(imported.body)["imported"], 3);
    const auto raw = h.exchangeRaw({request("GET", "/api/hotwords/export", h.host())});
    const auto exported = parseReply(raw);
    EXPECT_EQ(exported.body, "caf\xc3\xa9\nbeta\ngamma");
    // "café" takes 5 bytes in UTF-8, "beta" 4, "gamma" 5, and the two line feeds 2, which makes 16
    // bytes for 15 characters.
    EXPECT_EQ(exported.headers.at("Content-Length"), "16");
    EXPECT_EQ(exported.trailing, "");
    EXPECT_EQ(raw.substr(raw.size() - 16), exported.body);
}

TEST(ServerEndToEnd, ABodyInTwoWritesArrivesWhole)
{
    ServerHarness h;
    const std::string body = "{\r\n\r\n\"ui\": {\"showHUD\": false}, \"audio\": {\"muteSystemAudio\": false}}";
    // The header is written by hand because request() has no way to add an Expect line.
    const std::string head = "PUT /api/settings HTTP/1.1\r\nHost: " + h.host() +
                             "\r\nExpect: 100-continue\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    // The client blocks on its socket, so it needs a thread of its own. Port, header and body are
    // copied in, and the worker never touches the harness.
    auto future = std::async(std::launch::async, [port = h.port, head, body] {
        RawClient client(port);
        client.send(head);
        // The header is in and the server waits for the body.
        if (!client.readUntil(std::string(kContinueReply)))
            return std::string("<no continue>");
        // The first 20 bytes end inside the "showHUD" key, so a server that parsed after the first
        // write would see broken JSON.
        client.send(body.substr(0, 20));
        client.send(body.substr(20));
        return client.readAll();
    });
    // waitFor keeps the event loop turning while it polls. A plain get() here would block the
    // thread the server runs on, and the client would never be answered.
    const auto raw = waitFor(future);
    ASSERT_EQ(raw.rfind(std::string(kContinueReply), 0), 0u) << raw;
    // parseReply takes the first status line it meets, so the interim reply has to be cut off
    // before the final one can be read.
    const auto reply = parseReply(raw.substr(kContinueReply.size()));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_FALSE(h.settings.showHUD());
    EXPECT_FALSE(h.settings.muteSystemAudio());

    // Header and body together in the first write, the body's end in a second.
    const std::string playSound = R"({"ui": {"playSound": false}})";
    const auto whole = request("PUT", "/api/settings", h.host(), playSound);
    // The last 9 bytes are ": false}}", so the first write stops right after the "playSound" key.
    EXPECT_EQ(h.exchange({whole.substr(0, whole.size() - 9), whole.substr(whole.size() - 9)}).status, 200);
    EXPECT_FALSE(h.settings.playSound());
}

TEST(ServerEndToEnd, BadJsonIsRefusedAndTheSettingsFileStaysAsItWas)
{
    ServerHarness h;
    // One good change comes first, so that the file has content to compare and showHUD has a value
    // that a wrongly accepted body would flip back to true.
    ASSERT_EQ(h.exchange({request("PUT", "/api/settings", h.host(), R"({"ui": {"showHUD": false}})")}).status, 200);
    const auto before = h.settingsFile();
    ASSERT_NE(before.find("showHUD"), std::string::npos) << before;
    // The first text lacks its last brace but would otherwise set showHUD to true. "[1, 2]" is
    // valid JSON but not an object, and the empty one is sent with a Content-Length of 0.
    for (const std::string bad : {R"({"ui": {"showHUD": true})", "not json", "[1, 2]", ""}) {
        const auto reply = h.exchange({request("PUT", "/api/settings", h.host(), bad)});
        EXPECT_EQ(reply.status, 400) << bad;
        EXPECT_EQ(reply.body, R"({"error": "Invalid JSON body"})") << bad;
    }
    // settingsFile() flushes the defaults before it reads, so a change still waiting to be written
    // would show up here too.
    EXPECT_EQ(h.settingsFile(), before);
    EXPECT_FALSE(h.settings.showHUD());
}

TEST(ServerEndToEnd, CurlPostsA60KilobyteHotwordImportThatArrivesWhole)
{
    ServerHarness h;
    std::string body;
    std::vector<std::string> words;
    // Counting from 100000 gives every line the same 11 bytes, line feed included. The loop stops
    // at the first size of at least 61440 bytes, which is 5586 words and 61446 bytes.
    for (int i = 0; body.size() < 60 * 1024; ++i) {
        words.push_back("term" + std::to_string(100000 + i));
        body += words.back() + "\n";
    }
    const auto file = h.temp / "import.txt";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before curl opens it.
    std::ofstream(file, std::ios::binary) << body;

    QProcess curl;
    // --data-binary sends the file as it is, whereas plain --data would strip the line breaks that
    // separate the words.
    curl.start("curl", {"-sS", "--max-time", "60", "-H", "Content-Type: text/plain", "--data-binary",
                        QString::fromStdString("@" + file.string()),
                        QString::fromStdString("http://" + h.host() + "/api/hotwords/import")});
    // The server answers from this thread's event loop, so the test polls the process instead of
    // blocking on it. The 90 s bound lies above curl's own 60 s, which lets curl report a timeout
    // itself.
    ASSERT_TRUE(waitUntil([&] { return curl.state() == QProcess::NotRunning; }, 90s));
    ASSERT_EQ(curl.exitCode(), 0) << curl.readAllStandardError().toStdString();
    const auto reply = json::parse(curl.readAllStandardOutput().toStdString());
    EXPECT_EQ(reply["imported"], words.size()) << reply.dump();

    const auto exported = h.exchange({request("GET", "/api/hotwords/export", h.host())});
    // The export puts a line feed between words and none after the last, in the order of the
    // import.
    std::string expected;
    for (const auto &word : words)
        expected += (expected.empty() ? "" : "\n") + word;
    EXPECT_EQ(exported.body, expected);
}

TEST(ServerEndToEnd, AThousandRequestsFromFiftyClientsGetOneReplyEach)
{
    ServerHarness h;
    constexpr int kClients = 50;
    constexpr int kRequestsEach = 20;
    std::mutex mutex;
    std::vector<std::string> problems;
    int replies = 0;
    std::vector<std::future<void>> clients;
    for (int c = 0; c < kClients; ++c)
        clients.push_back(std::async(std::launch::async, [&, port = h.port, host = h.host()] {
            for (int r = 0; r < kRequestsEach; ++r) {
                // The server closes after each reply, so each request needs a new connection: 50
                // clients with 20 requests make 1000 connections.
                RawClient client(port);
                client.send(request("GET", "/health", host));
                const auto raw = client.readAll();
                const auto reply = parseReply(raw);
                std::size_t statusLines = 0;
                // The status lines are counted in the raw bytes, because parseReply would report a
                // second reply only as trailing bytes.
                for (auto at = raw.find("HTTP/1.1 "); at != std::string::npos; at = raw.find("HTTP/1.1 ", at + 1))
                    ++statusLines;
                // The lock covers both problems and replies, which all the workers share. The
                // network exchange stays outside it, so the clients really overlap.
                std::lock_guard lock(mutex);
                if (reply.status != 200 || statusLines != 1 || !reply.trailing.empty())
                    problems.push_back(raw.empty() ? "<no reply>" : raw);
                else
                    ++replies;
            }
        }));
    ASSERT_TRUE(waitUntil(
        [&] {
            // A wait of zero seconds only asks whether a worker is done, so the event loop gets
            // its turn between two polls.
            return std::all_of(clients.begin(), clients.end(),
                               [](auto &f) { return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
        },
        120s));
    EXPECT_EQ(replies, kClients * kRequestsEach);
    // The streamed text is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(problems.empty()) << problems.size() << " bad, first: " << problems.front();
    // A client can see the end of its reply before the server has dropped the connection, hence
    // the wait instead of a direct comparison.
    EXPECT_TRUE(waitUntil([&] { return h.server.openConnections() == 0; }));
}

TEST(ServerEndToEnd, PeerThatStopsSendingAfterAWholeRequestGetsItsReply)
{
    ServerHarness h;
    // The last argument shuts down the client's sending side after the request. The server must
    // not take that end of stream for a peer that has gone.
    const auto sync = h.exchange({request("GET", "/health", h.host())}, true);
    EXPECT_EQ(sync.status, 200);
    // The import awaits the hotword store before it answers.
    const auto async = h.exchange({request("POST", "/api/hotwords/import", h.host(), "alpha\nbeta")}, true);
    EXPECT_EQ(async.status, 200) << async.body;
    EXPECT_EQ(json::parse(async.body)["imported"], 2);
}

// The parameter is how the plane hears of a settings change. Direct applies it inside the setter,
// while the request that made the change is still being handled; queued applies it on a later turn
// of the event loop.
class ServerPortChange : public ::testing::TestWithParam<Qt::ConnectionType> {};

TEST_P(ServerPortChange, AnsweredThenTheOldPortRefusesAndTheNewOneServes)
{
    PlaneHarness h;
    const auto first = freePort();
    std::uint16_t second = freePort();
    // freePort() releases its probe before it returns, so two calls may give the same number, and
    // the move needs two different ports.
    while (second == first)
        second = freePort();
    h.settings.setControlServerPort(first);
    h.applyFromSettings(GetParam());
    ASSERT_TRUE(h.plane.isRunning());

    const auto host = "127.0.0.1:" + std::to_string(first);
    auto moving = exchangeInBackground(
        first, {request("PUT", "/api/settings", host,
                        R"({"system": {"controlServer": {"port": )" + std::to_string(second) + "}}}")});
    // The reply comes over the connection to the old port, so moving the plane must not cut off
    // the request that asked for the move.
    const auto reply = parseReply(waitFor(moving));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, R"({"status": "ok"})");
    // Four messages mean that the second start has been logged as well. The one at index 2 must
    // name the new port.
    ASSERT_TRUE(waitUntil([&] { return h.plane.isRunning() && h.messages().size() == 4; }));
    EXPECT_EQ(h.messages()[2], "ControlPlane(http): starting on 127.0.0.1:" + std::to_string(second));

    auto old = exchangeInBackground(first, {request("GET", "/health", host)});
    EXPECT_EQ(waitFor(old), "<refused>");
    // The Host header has to carry the new port, since a loopback name with another port is
    // refused with 403.
    auto moved = exchangeInBackground(second, {request("GET", "/health", "localhost:" + std::to_string(second))});
    EXPECT_EQ(parseReply(waitFor(moved)).status, 200);

    // Switched off through the API: answered, then nothing listens.
    const auto movedHost = "127.0.0.1:" + std::to_string(second);
    auto off = exchangeInBackground(
        second, {request("PUT", "/api/settings", movedHost, R"({"system": {"controlServer": {"enabled": false}}})")});
    EXPECT_EQ(parseReply(waitFor(off)).body, R"({"status": "ok"})");
    // With a queued connection the setting changes first and the plane stops later, so both are
    // awaited.
    ASSERT_TRUE(waitUntil([&] { return !h.settings.controlServerEnabled() && !h.plane.isRunning(); }));
    auto gone = exchangeInBackground(second, {request("GET", "/health", movedHost)});
    EXPECT_EQ(waitFor(gone), "<refused>");
    // The servers that answered are gone before the stores they used.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

INSTANTIATE_TEST_SUITE_P(Observation, ServerPortChange, ::testing::Values(Qt::DirectConnection, Qt::QueuedConnection),
                         [](const auto &param) {
                             return std::string(param.param == Qt::DirectConnection ? "direct" : "queued");
                         });

// A provider check against a peer that never answers keeps its request with
// the router until the check's own limit passes on the manual clock.
std::string stalledCheck(const quillo::testing::SilentTcpListener &silent)
{
    return json{{"kind", "openai_chat"},
                {"config", {{"baseURL", "http://127.0.0.1:" + std::to_string(silent.port()) + "/v1"}, {"model", "m"}}},
                {"apiKey", "sk-test"}}
        .dump();
}

TEST(ServerInFlight, StoppedServerSendsNoReplyAndSurvivesTheLateAnswer)
{
    quillo::testing::SilentTcpListener silent;
    ServerHarness h;
    auto pending = exchangeInBackground(h.port, {request("POST", "/api/providers/validate", h.host(), stalledCheck(silent))});
    // The accepted connection proves that the request has passed the router and its check is under
    // way, so the stop really hits a request in flight.
    ASSERT_TRUE(waitUntil([&] { return silent.acceptedCount() == 1; }));
    h.server.stop();
    // An empty result means that the client connected and then saw the stream end without a byte.
    // A failed connect would read "<refused>".
    EXPECT_EQ(waitFor(pending), "");
    h.clock.advance(30s);
    // The check's limit passes only when the manual clock moves, so its answer reaches a server
    // that has already stopped. The server is idle once that answer has been dealt with.
    EXPECT_TRUE(waitUntil([&] { return h.server.isIdle(); }));
}

TEST(ServerInFlight, DestroyedServerIsNotTouchedByTheLateAnswer)
{
    quillo::testing::SilentTcpListener silent;
    // Bare stores instead of a ServerHarness let the test destroy the server alone, while the
    // router and the stores live on.
    RouterStores stores;
    auto router = stores.makeRouter();
    auto server = std::make_unique<ControlServer>(0, *router, stores.clock);
    ASSERT_TRUE(server->start());
    const auto host = "127.0.0.1:" + std::to_string(server->listeningPort());
    auto pending =
        exchangeInBackground(server->listeningPort(), {request("POST", "/api/providers/validate", host, stalledCheck(silent))});
    ASSERT_TRUE(waitUntil([&] { return silent.acceptedCount() == 1; }));
    server.reset();
    EXPECT_EQ(waitFor(pending), "");
    stores.clock.advance(30s);
    // The check closes its connection to the silent peer when it ends, which shows that it ran to
    // its end after the server was destroyed.
    EXPECT_TRUE(waitUntil([&] { return silent.openCount() == 0; }));
}

TEST(ServerInFlight, ADisabledPlaneStillAnswersTheRequestItsServerHolds)
{
    quillo::testing::SilentTcpListener silent;
    PlaneHarness h;
    const auto port = freePort();
    h.plane.apply({true, port});
    ASSERT_TRUE(h.plane.isRunning());
    const auto host = "127.0.0.1:" + std::to_string(port);
    auto pending = exchangeInBackground(port, {request("POST", "/api/providers/validate", host, stalledCheck(silent))});
    ASSERT_TRUE(waitUntil([&] { return silent.acceptedCount() == 1; }));
    // Unlike a direct stop(), disabling the plane closes the listener but lets the request already
    // accepted finish, as the two checks below show.
    h.plane.apply({false, port});
    auto refused = exchangeInBackground(port, {request("GET", "/health", host)});
    EXPECT_EQ(waitFor(refused), "<refused>");
    h.clock.advance(30s);
    const auto reply = parseReply(waitFor(pending));
    EXPECT_EQ(reply.status, 200);
    // A provider that fails its check is a normal result: the status is 200 and the verdict is in
    // the body.
    EXPECT_EQ(json::parse(reply.body)["valid"], false) << reply.body;
    // Objects waiting for deleteLater are destroyed here, while the harness and its stores still
    // exist.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
