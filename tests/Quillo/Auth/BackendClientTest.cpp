/*
 * Tests, over loopback fakes, the chain that turns a login session into provider tokens: the URL
 * safety check, the exchange of a session for an identity token, the machine identifier, the
 * backend socket client, the fetcher built on them and the token store on top. Fixtures own a
 * manual clock, the fake servers and the object under test, which reaches back through raw
 * pointers and callbacks that capture the fixture. Time-outs and reconnections are therefore
 * stepped by advancing the clock, after waiting until the client has got far enough to have a
 * timer pending. Results are checked both from the caller's side and from the messages the fake
 * servers recorded.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <algorithm>
#include <functional>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/BackendClient.h"
#include "quillo/auth/ConvexValue.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/auth/ConvexTokenFetcher.h"
#include "quillo/auth/HubTokenExchange.h"
#include "quillo/auth/ProvisionMachineIDStore.h"
#include "quillo/testing/FakeAuthServer.h"
#include "quillo/testing/FakeConvexDeployment.h"
#include "quillo/testing/LoopbackWebSocketServer.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo;
using namespace quillo::auth;
using quillo::testing::LoopbackWebSocketServer;
using quillo::testing::ServerAction;
using quillo::testing::ServerConnection;
using quillo::testing::ServerFrame;

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Callers wrap this in ASSERT_TRUE, because the lines after it often index a vector or read an
// optional that is filled only once the condition holds.
bool waitUntil(const std::function<bool()> &condition)
{
    return LoopbackWebSocketServer::waitUntil(condition);
}

// A coroutine started but not awaited, so a test can act on the server while it is pending. The
// value stays empty until the coroutine finishes. Read it only after done(), and note the two
// layers: value->value() is the task's own result, which may itself be a Result holding an error.
template <class T>
struct Running {
    std::shared_ptr<std::optional<T>> value;
    QCoro::Task<> task;
    bool done() const { return value->has_value(); }
};

// Both parameters are taken by value so that they live in the coroutine frame. The shared slot
// thus outlasts the suspension even if the Running that was returned has gone.
template <class T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
{
    into->emplace(co_await std::move(task));
}

// Needs a T that std::optional can hold, so it does not fit a task without a result. The slot is
// created first and shared between the coroutine and the returned object.
template <class T>
Running<T> start(QCoro::Task<T> task)
{
    auto value = std::make_shared<std::optional<T>>();
    auto running = keep(std::move(task), value);
    return Running<T>{value, std::move(running)};
}

// ---- backend client --------------------------------------------------------

class BackendClientTest : public ::testing::Test {
protected:
    // The client goes first, while the clock, deployment and vectors it refers to still exist.
    // Draining afterwards runs what its destruction left queued before those members are destroyed
    // too.
    ~BackendClientTest() override
    {
        client.reset();
        async::drainEvents();
    }

    // Without an address the client talks to the fixture's fake deployment, and without a provider
    // it has no identity to offer. The delays run on the manual clock: a first reconnection is due
    // after advancing 1 s, and the idle limit after 60 s without a server message.
    void make(BackendClient::IdentityTokenProvider provider = {}, std::optional<QString> address = std::nullopt)
    {
        BackendClient::Options options;
        options.deploymentURL = QUrl(address.value_or(deployment.address()));
        options.identityTokenProvider = std::move(provider);
        options.clock = &clock;
        options.reconnectDelay = 1s;
        options.maxReconnectDelay = 16s;
        options.idleTimeout = 60s;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        client = std::make_unique<BackendClient>(std::move(options));
        // Registered straight after construction so that no change is missed. The tests expect the
        // list to begin with connected, so the state at registration is not reported.
        client->observeConnectionState([this](BackendClient::ConnectionState state) { states.push_back(state); });
    }

    // A provider handing out "jwt-1", "jwt-2", ... and counting its calls.
    BackendClient::IdentityTokenProvider countingProvider()
    {
        // The lambda is a plain function that returns the task of a static coroutine. The count
        // goes up at the call itself, and the number is copied into the coroutine frame, so the
        // coroutine does not depend on the lambda's captures after a suspension.
        return [this](async::CancellationToken) -> QCoro::Task<Result<std::string, CloudTokenFetchError>> {
            return provide(++provided);
        };
    }
    static QCoro::Task<Result<std::string, CloudTokenFetchError>> provide(int n)
    {
        co_return "jwt-" + std::to_string(n);
    }

    // Records what one subscription delivers. A completion holding no value would be an end
    // without an error, which is why the element type is optional.
    struct Subscription {
        std::vector<json> values;
        std::vector<std::optional<CloudTokenFetchError>> completions;
    };
    // The callbacks hold a reference to the record, so it must stay in place for as long as the
    // client can deliver to it. The returned id is also the query id used on the wire, which a
    // later test compares.
    BackendClient::SubscriptionId subscribe(Subscription &into, json args = {{"machineId", "m"}})
    {
        return client->subscribe(
            "tokens:current", std::move(args), [&into](const json &value) { into.values.push_back(value); },
            [&into](std::optional<CloudTokenFetchError> failure) { into.completions.push_back(failure); });
    }

    async::ManualClock clock;
    quillo::testing::FakeConvexDeployment deployment;
    // Declared after the clock and the deployment, which it uses by pointer or address.
    std::unique_ptr<BackendClient> client;
    std::vector<BackendClient::ConnectionState> states;
    std::vector<std::string> logs;
    int provided = 0;
};

using State = BackendClient::ConnectionState;

// Runs two actions over one socket, one answered and one failing, then reads the recorded messages
// to check the opening sequence.
TEST_F(BackendClientTest, AnActionGetsItsReplyAndAFailingOneItsError)
{
    make();
    deployment.actions = [](const std::string &path, const json &args, const std::optional<std::string> &identity) {
        // No provider was given to make(), so the deployment must see the request as anonymous.
        EXPECT_FALSE(identity.has_value());
        if (path == "tokens:heartbeat")
            return quillo::testing::FakeConvexDeployment::Outcome{
                true, {{"status", "ready"}, {"refreshAfter", convexInteger(1900000000)}, {"echo", args}}};
        return quillo::testing::FakeConvexDeployment::Outcome{false, "Uncaught Error: provisioning is down"};
    };
    const auto reply = async::runToCompletion(client->action("tokens:heartbeat", {{"machineId", "m"}}));
    ASSERT_TRUE(reply.has_value()) << describe(reply.error());
    // The reply carried refreshAfter in the encoded integer form of convexInteger(), and the
    // caller gets the plain number 1900000000. The echoed arguments show that the object arrived
    // unchanged.
    EXPECT_EQ(*reply, (json{{"status", "ready"}, {"refreshAfter", 1900000000}, {"echo", {{"machineId", "m"}}}}));
    const auto failed = async::runToCompletion(client->action("tokens:broken", json::object()));
    ASSERT_FALSE(failed.has_value());
    EXPECT_EQ(describe(failed.error()), "Uncaught Error: provisioning is down");

    // one socket, opened as the protocol says
    ASSERT_EQ(deployment.socketCount(), 1u);
    EXPECT_EQ(deployment.path(0), "/api/1.17.0/sync");
    const auto sent = deployment.messages(0);
    // Connect, Authenticate and the two actions make four messages, and the indexing below relies
    // on their order.
    ASSERT_GE(sent.size(), 4u);
    EXPECT_EQ(sent[0]["type"], "Connect");
    EXPECT_EQ(sent[0]["connectionCount"], 0);
    EXPECT_EQ(sent[0]["lastCloseReason"], "InitialConnect");
    // Even without an identity the client declares that fact, and does so before its first
    // request.
    EXPECT_EQ(sent[1], (json{{"type", "Authenticate"}, {"tokenType", "None"}, {"baseVersion", 0}}));
    // Request ids count up from 0 on the socket. The single arguments object travels as the only
    // element of an array.
    EXPECT_EQ(sent[2], (json{{"type", "Action"},
                             {"requestId", 0},
                             {"udfPath", "tokens:heartbeat"},
                             {"args", json::array({{{"machineId", "m"}}})}}));
    EXPECT_EQ(sent[3]["requestId"], 1);
    EXPECT_TRUE(deployment.breaches().empty());
    EXPECT_EQ(states, (std::vector{State::connected}));
}

// Follows one subscription across a server close: values before it, the failure of a pending
// action, the back-off, and then the same query set up again on a second socket without the
// subscriber doing anything.
TEST_F(BackendClientTest, SubscriptionValuesAndAReconnectionAfterTheServerCloses)
{
    make();
    deployment.setQueryValue("tokens:current", {{"status", "pending"}});
    Subscription subscription;
    subscribe(subscription);
    // Waiting for an exact count also catches duplicates: a value delivered twice in one step
    // would take the size past the number and the wait would fail.
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 1; }));
    EXPECT_EQ(subscription.values[0], (json{{"status", "pending"}}));
    deployment.setQueryValue("tokens:current", {{"status", "ready"}, {"leaseExpiresAt", convexInteger(5)}});
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 2; }));
    EXPECT_EQ(subscription.values[1], (json{{"status", "ready"}, {"leaseExpiresAt", 5}}));

    // an action in flight fails when the server goes
    deployment.holdActions = true;
    auto pending = start(client->action("tokens:heartbeat", json::object()));
    // The close must come after the server has received the action; otherwise it would not be in
    // flight and the failure checked below would have another cause.
    ASSERT_TRUE(waitUntil([&] { return deployment.messages(0, "Action").size() == 1; }));
    // 1001 is the WebSocket close code for an endpoint that is going away.
    deployment.close(0, 1001);
    ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
    EXPECT_FALSE(pending.value->value().has_value());
    // The state changes as soon as the socket is lost, not when the next attempt starts: the clock
    // has not moved yet, so there is still only one socket.
    EXPECT_EQ(client->connectionState(), State::connecting);

    // after the back-off the client opens a new socket and subscribes again
    EXPECT_EQ(deployment.socketCount(), 1u);
    // Exactly the reconnectDelay given in make(), so the first attempt is due now.
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 3; }));
    ASSERT_EQ(deployment.socketCount(), 2u);
    const auto first = deployment.messages(0, "Connect")[0];
    const auto second = deployment.messages(1, "Connect")[0];
    // The session id survives the reconnection while connectionCount goes from 0 to 1, which lets
    // the server tie both sockets to one client.
    EXPECT_EQ(second["sessionId"], first["sessionId"]);
    EXPECT_EQ(second["connectionCount"], 1);
    EXPECT_TRUE(second["lastCloseReason"].is_string());
    EXPECT_NE(second["lastCloseReason"], "InitialConnect");
    // The first socket delivered values before it closed, so the client has a timestamp to report
    // on the next one.
    EXPECT_TRUE(second.contains("maxObservedTimestamp"));
    const auto readded = deployment.messages(1, "ModifyQuerySet");
    ASSERT_EQ(readded.size(), 1u);
    // Query-set versions belong to a socket. The new one starts from 0 again, and the query is
    // added afresh with its original path and arguments.
    EXPECT_EQ(readded[0]["baseVersion"], 0);
    EXPECT_EQ(readded[0]["modifications"][0]["udfPath"], "tokens:current");
    EXPECT_EQ(readded[0]["modifications"][0]["args"], json::array({{{"machineId", "m"}}}));
    deployment.setQueryValue("tokens:current", {{"status", "expired"}});
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 4; }));
    // One loss gives one connecting entry and one connected entry. The subscription itself is not
    // completed by the loss, so its owner sees only a further value.
    EXPECT_EQ(states, (std::vector{State::connected, State::connecting, State::connected}));
    EXPECT_TRUE(subscription.completions.empty());
    EXPECT_TRUE(deployment.breaches().empty());
}

// Runs two queries on one socket and ends them in two ways, by a server failure and by
// unsubscribing. Both must send a Remove, and neither may disturb the other.
TEST_F(BackendClientTest, AFailingQueryCompletesOnceAndUnsubscribingStopsValues)
{
    make();
    deployment.queries = [](const std::string &path, const json &args, const std::optional<std::string> &) {
        // Both subscriptions use the same path, so the arguments decide which answer is given.
        return args.contains("broken") ? json("unused") : json{{"status", "idle"}, {"path", path}};
    };
    Subscription kept;
    Subscription failing;
    // Ids count from 0, so this subscription is query 0 and the failing one below is query 1, the
    // number given to failQuery() and expected in its Remove.
    const auto keptId = subscribe(kept);
    ASSERT_TRUE(waitUntil([&] { return kept.values.size() == 1; }));
    // a query failure, as the server words it
    client->subscribe(
        "tokens:current", {{"broken", true}}, [&](const json &value) { failing.values.push_back(value); },
        [&](std::optional<CloudTokenFetchError> failure) { failing.completions.push_back(failure); });
    ASSERT_TRUE(waitUntil([&] { return !failing.values.empty(); }));
    const auto querySets = deployment.messages(0, "ModifyQuerySet");
    ASSERT_EQ(querySets.size(), 2u);
    // Each change to the set moves its version by one: adding the first query went from 0 to 1,
    // and adding the second goes from 1 to 2.
    EXPECT_EQ(querySets[1]["baseVersion"], 1);
    EXPECT_EQ(querySets[1]["newVersion"], 2);
    deployment.failQuery(0, 1, "Uncaught Error: no");
    ASSERT_TRUE(waitUntil([&] { return failing.completions.size() == 1; }));
    ASSERT_TRUE(failing.completions[0].has_value());
    EXPECT_EQ(describe(*failing.completions[0]), "Uncaught Error: no");
    // the failed query leaves the server's set too
    ASSERT_TRUE(waitUntil([&] { return deployment.messages(0, "ModifyQuerySet").size() == 3; }));
    EXPECT_EQ(deployment.messages(0, "ModifyQuerySet")[2]["modifications"][0],
              (json{{"type", "Remove"}, {"queryId", 1}}));

    // no value after unsubscribing, and the server hears of it
    client->unsubscribe(keptId);
    ASSERT_TRUE(waitUntil([&] { return deployment.messages(0, "ModifyQuerySet").size() == 4; }));
    EXPECT_EQ(deployment.messages(0, "ModifyQuerySet")[3]["modifications"][0],
              (json{{"type", "Remove"}, {"queryId", keptId}}));
    deployment.setQueryValue("tokens:current", {{"status", "expired"}});
    // There is no event to wait for when checking that nothing arrives, so whatever is already
    // queued is run before the counts are compared.
    async::drainEvents();
    EXPECT_EQ(kept.values.size(), 1u);
    // Unsubscribing is the caller's own choice and is not reported back as a completion, unlike
    // the failure of the other query.
    EXPECT_TRUE(kept.completions.empty());
    EXPECT_EQ(failing.completions.size(), 1u);
    EXPECT_TRUE(deployment.breaches().empty());
}

// Traces the token numbers. The first login takes jwt-1, which is refused; the client fetches
// jwt-2 and carries on. After the rule changes, a second login takes jwt-3, the retry takes jwt-4,
// and the second refusal in a row is final.
TEST_F(BackendClientTest, ARefusedIdentityGetsOneFreshTokenThenFailsAsInvalidToken)
{
    make(countingProvider());
    // the second token is the one the deployment accepts
    deployment.acceptIdentity = [](const std::string &token) { return token == "jwt-2"; };
    deployment.actions = [](const std::string &, const json &, const std::optional<std::string> &identity) {
        return quillo::testing::FakeConvexDeployment::Outcome{true, {{"status", "ok"}, {"as", identity.value_or("")}}};
    };
    // Login succeeds although the deployment will refuse jwt-1: it needs only a token from the
    // provider, and the refusal shows up later on the socket.
    ASSERT_TRUE(async::runToCompletion(client->loginFromCache()).has_value());
    Subscription subscription;
    subscribe(subscription, {{"expectSignedIn", true}});
    const auto reply = async::runToCompletion(client->action("tokens:heartbeat", {{"expectSignedIn", true}}));
    ASSERT_TRUE(reply.has_value()) << describe(reply.error());
    EXPECT_EQ(*reply, (json{{"status", "ok"}, {"as", "jwt-2"}}));
    ASSERT_TRUE(waitUntil([&] { return !subscription.values.empty(); }));
    EXPECT_EQ(provided, 2);
    // The clock was not advanced, so the socket with the fresh token opens without waiting for the
    // back-off.
    ASSERT_EQ(deployment.socketCount(), 2u);
    EXPECT_EQ(deployment.messages(0, "Authenticate")[0]["value"], "jwt-1");
    EXPECT_EQ(deployment.messages(1, "Authenticate")[0]["value"], "jwt-2");
    EXPECT_EQ(deployment.messages(1, "Connect")[0]["lastCloseReason"], "AuthError");

    // refused twice in a row: everything fails as an invalid token and the
    // client stays down
    deployment.acceptIdentity = [](const std::string &) { return false; };
    ASSERT_TRUE(async::runToCompletion(client->loginFromCache()).has_value());
    auto refused = start(client->action("tokens:heartbeat", {{"expectSignedIn", true}}));
    ASSERT_TRUE(waitUntil([&] { return refused.done(); }));
    ASSERT_FALSE(refused.value->value().has_value());
    // A null pointer here means that the failure was some other kind of CloudTokenFetchError,
    // which the message then describes.
    const auto *error = std::get_if<CloudTokenError>(&refused.value->value().error());
    ASSERT_NE(error, nullptr) << describe(refused.value->value().error());
    EXPECT_EQ(error->details()->code, ProvisionErrorCode::invalidToken());
    // The subscription was live from the first half and ends along with the action, since the
    // client stops trying for both.
    ASSERT_TRUE(waitUntil([&] { return subscription.completions.size() == 1; }));
    EXPECT_EQ(std::get<CloudTokenError>(*subscription.completions[0]).details()->code,
              ProvisionErrorCode::invalidToken());
    EXPECT_EQ(provided, 4);
    const auto sockets = deployment.socketCount();
    // 60 s is well past the 16 s ceiling on the reconnection delay, so a pending attempt would
    // have come due by now.
    clock.advance(60s);
    async::drainEvents();
    EXPECT_EQ(deployment.socketCount(), sockets);
    EXPECT_TRUE(deployment.breaches().empty());
    // The tokens handed out share the prefix jwt-, so one search covers the four of them.
    for (const auto &line : logs)
        EXPECT_EQ(line.find("jwt-"), std::string::npos) << line;
}

// A fault of the server restarts the socket: the request in flight fails with
// a clear error, the client opens a new socket after the back-off and
// subscribes again.
TEST_F(BackendClientTest, ServerFaultsRestartTheSocket)
{
    // A row pairs something done to the server's side of socket 0 with the exact text the pending
    // action must fail with.
    struct Row {
        const char *name;
        std::function<void(quillo::testing::FakeConvexDeployment &)> fault;
        const char *error;
    };
    const std::vector<Row> rows = {
        {"transition_from_another_version", [](auto &d) { d.sendTransitionFromAnotherVersion(0); },
         "The backend connection was lost"},
        {"fatal_error", [](auto &d) { d.sendFatalError(0, "InternalServerError"); },
         "The backend ended the connection: InternalServerError"},
        {"not_json", [](auto &d) { d.sendText(0, "{\"type\":"); }, "The backend sent a malformed message (the message is not JSON)"},
        {"no_type", [](auto &d) { d.sendText(0, "[]"); }, "The backend sent a malformed message (the message is not an object)"},
        {"bad_value", [](auto &d) {
             // Request id 0 is the pending action's, and the message is valid JSON; only the
             // encoded integer inside it is bad. It still counts as a malformed message and costs
             // the whole socket, rather than failing that one action alone.
             d.sendText(0, R"({"type":"ActionResponse","requestId":0,"success":true,"result":{"$integer":"!!"},"logLines":[]})");
         },
         "The backend sent a malformed message (ActionResponse: result: $integer is not base64)"},
        {"dropped", [](auto &d) { d.drop(0); }, "The backend connection was lost"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row gets its own deployment, so socket indexes and message counts start from 0
        // again.
        quillo::testing::FakeConvexDeployment fresh;
        client.reset();
        states.clear();
        // Built without make(), so the delays are the client's defaults. The 1 s step further down
        // relies on the default first delay being no longer than that.
        BackendClient::Options options;
        options.deploymentURL = QUrl(fresh.address());
        options.clock = &clock;
        client = std::make_unique<BackendClient>(std::move(options));
        Subscription subscription;
        subscribe(subscription);
        ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 1; }));
        fresh.holdActions = true;
        auto pending = start(client->action("tokens:heartbeat", json::object()));
        ASSERT_TRUE(waitUntil([&] { return fresh.messages(0, "Action").size() == 1; }));
        row.fault(fresh);
        ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
        ASSERT_FALSE(pending.value->value().has_value());
        EXPECT_EQ(describe(pending.value->value().error()), row.error);
        clock.advance(1s);
        ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 2; }));
        EXPECT_EQ(fresh.socketCount(), 2u);
        EXPECT_EQ(fresh.messages(1, "ModifyQuerySet")[0]["baseVersion"], 0);
        // Only the action fails. The subscription outlives the fault and has by now received its
        // value a second time.
        EXPECT_TRUE(subscription.completions.empty());
        EXPECT_TRUE(fresh.breaches().empty());
        // The client must go before the end of the loop body, where the deployment it is connected
        // to and the record its callbacks write into are destroyed.
        client.reset();
        async::drainEvents();
    }
}

// On the manual clock, a value arrives at 50 s and restarts the idle count. At 100 s the silence
// is only 50 s, so the socket stays; at 110 s it reaches 60 s and the socket is closed.
TEST_F(BackendClientTest, ASocketSilentForTheIdleTimeoutIsRestarted)
{
    make();
    Subscription subscription;
    subscribe(subscription);
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 1; }));
    // any message from the server keeps the socket
    clock.advance(50s);
    deployment.setQueryValue("tokens:current", {{"status", "pending"}});
    // The value must have arrived before the clock moves on, or the idle count would still run
    // from the first one and the next step would pass the limit.
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 2; }));
    clock.advance(50s);
    async::drainEvents();
    EXPECT_EQ(deployment.openSocketCount(), 1u);
    // 60 s of silence: the socket goes and a new one comes after the back-off
    clock.advance(10s);
    ASSERT_TRUE(waitUntil([&] { return deployment.openSocketCount() == 0; }));
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return subscription.values.size() == 3; }));
    EXPECT_EQ(deployment.socketCount(), 2u);
    // The reason for the close is carried over to the next Connect, as with AuthError in the
    // refused-identity test.
    EXPECT_EQ(deployment.messages(1, "Connect")[0]["lastCloseReason"], "Idle");
}

// The address uses plain http and is not loopback, so both login and an action must fail as not
// configured. The provider's count staying at 0 shows that the address is judged before a token is
// requested.
TEST_F(BackendClientTest, NoIdentityTokenIsFetchedForPlainWsToAnotherHost)
{
    make(countingProvider(), QString("http://backend.example.com"));
    const auto login = async::runToCompletion(client->loginFromCache());
    ASSERT_FALSE(login.has_value());
    EXPECT_EQ(std::get<CloudTokenError>(login.error()), CloudTokenError::notConfigured());
    const auto reply = async::runToCompletion(client->action("tokens:heartbeat", json::object()));
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(std::get<CloudTokenError>(reply.error()), CloudTokenError::notConfigured());
    EXPECT_EQ(provided, 0);
}


// Encrypted schemes pass for a remote host, and plain http or ws passes only for loopback, by name
// or by IPv4 or IPv6 address. Loopback does not help another scheme such as ftp, and an empty URL
// is refused.
TEST(CredentialSafeURLTest, OnlySecureOrLoopbackAddresses)
{
    struct Row {
        const char *url;
        bool safe;
    };
    for (const auto &row : {Row{"https://example.convex.cloud", true}, Row{"wss://example.convex.cloud/api", true},
                            Row{"http://example.convex.cloud", false}, Row{"ws://example.convex.cloud", false},
                            Row{"ws://127.0.0.1:4000", true}, Row{"http://localhost:3000", true},
                            Row{"http://[::1]:3000", true}, Row{"ftp://127.0.0.1", false}, Row{"", false}}) {
        EXPECT_EQ(isCredentialSafeURL(QUrl(row.url)), row.safe) << row.url;
    }
}

// ---- identity-token exchange -----------------------------------------------

class HubTokenExchangeTest : public ::testing::Test {
protected:
    // Builds a new set for each call, so a test can replace one entry without affecting another
    // exchange. The pointers and lambdas refer to the fixture, and the options must not be used
    // after it.
    HubTokenExchangeOptions options()
    {
        HubTokenExchangeOptions options;
        options.network = &network;
        options.clock = &clock;
        options.getAuthBaseURL = [this]() -> std::optional<QUrl> { return QUrl(auth.baseURL()); };
        options.log = [this](const std::string &line) { logs.push_back(line); };
        return options;
    }

    async::ManualClock clock;
    QNetworkAccessManager network;
    quillo::testing::FakeAuthServer auth;
    std::vector<std::string> logs;
};

// Checks the request as the server saw it and the token as the caller got it, then searches the
// log lines for both the session and the token.
TEST_F(HubTokenExchangeTest, ALiveSessionGetsItsIdentityToken)
{
    const std::string session = auth.createSession();
    const auto token = async::runToCompletion(exchangeHubJWT(session, options()));
    ASSERT_TRUE(token.has_value()) << describe(token.error());
    EXPECT_EQ(*token, auth.identityToken(session));
    const auto &request = auth.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/auth/token");
    // The audience asks for a token meant for the Convex deployment; the session itself goes in
    // the Authorization header and not in the query.
    EXPECT_EQ(request.query, "audience=convex");
    EXPECT_EQ(request.header("authorization"), "Bearer " + session);
    EXPECT_EQ(request.header("expo-origin"), "quillo://");
    for (const auto &line : logs) {
        EXPECT_EQ(line.find(session), std::string::npos);
        EXPECT_EQ(line.find(*token), std::string::npos);
    }
}

// A 401 or 403 means that the session was refused and becomes an invalid token with the status in
// its text. A 500, or a 200 whose token is empty, says nothing about the session and becomes an
// invalid response.
TEST_F(HubTokenExchangeTest, FailureTable)
{
    const std::string session = auth.createSession();
    struct Row {
        int status;
        QByteArray body;
        CloudTokenError error;
    };
    const std::vector<Row> rows = {
        {403, "{}",
         CloudTokenError::provisionFailed({ProvisionErrorCode::invalidToken(), "JWT exchange failed (403)"})},
        {401, "{}",
         CloudTokenError::provisionFailed({ProvisionErrorCode::invalidToken(), "JWT exchange failed (401)"})},
        {500, "{}", CloudTokenError::invalidResponse()},
        {200, R"({"token": ""})", CloudTokenError::invalidResponse()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.status);
        quillo::testing::HttpResponse response;
        response.status = row.status;
        response.headers = {{"Content-Type", "application/json"}};
        response.body = row.body;
        // Replaces the previous row's entry under the same key, so each exchange meets only its
        // own response.
        auth.overrides["/token"] = response;
        const auto token = async::runToCompletion(exchangeHubJWT(session, options()));
        ASSERT_FALSE(token.has_value());
        EXPECT_EQ(std::get<CloudTokenError>(token.error()), row.error);
    }
}

// Two ways to have no usable server: no address, and a plain http address that is not loopback.
// Both give the same error as an unusable deployment address.
TEST_F(HubTokenExchangeTest, NoOrInsecureServerIsNotConfigured)
{
    auto noServer = options();
    noServer.getAuthBaseURL = [] { return std::optional<QUrl>(); };
    auto insecure = options();
    insecure.getAuthBaseURL = [] { return std::optional<QUrl>(QUrl("http://auth.example.com")); };
    for (const auto &opts : {noServer, insecure}) {
        const auto token = async::runToCompletion(exchangeHubJWT("s", opts));
        ASSERT_FALSE(token.has_value());
        EXPECT_EQ(std::get<CloudTokenError>(token.error()), CloudTokenError::notConfigured());
    }
    EXPECT_TRUE(auth.requests().empty());
}

// ---- machine identifier ----------------------------------------------------

TEST(ProvisionMachineIDStoreTest, KeyedHashNeverTheRawValue)
{
    // 32 hexadecimal digits, the form of the systemd machine-id file on Linux.
    const std::string raw = "0123456789abcdef0123456789abcdef";
    const auto id = ProvisionMachineIDStore::identifierFor(raw);
    ASSERT_TRUE(id.has_value());
    // The shape is a UUID: the third group starts with the version digit 8, and the fourth with 8,
    // 9, a or b, which marks the standard variant.
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(QString::fromStdString(*id))
                    .hasMatch())
        << *id;
    EXPECT_EQ(id->find("01234567"), std::string::npos);
    // Surrounding white space and letter case are removed before hashing, so the newline at the
    // end of the file does not change the identifier.
    EXPECT_EQ(ProvisionMachineIDStore::identifierFor(" 0123456789ABCDEF0123456789ABCDEF\n"), id);
    // Differs from the first input in one digit only.
    EXPECT_NE(ProvisionMachineIDStore::identifierFor("1123456789abcdef0123456789abcdef"), id);
    // Nothing is left after trimming, and there must be no identifier rather than one shared by
    // machines with a blank file.
    EXPECT_EQ(ProvisionMachineIDStore::identifierFor(" \n\t"), std::nullopt);
}

// Takes the store through a missing file, a blank one and a filled one. A failed read is not
// remembered, so the next call looks again; a successful one is, so removing the file afterwards
// changes nothing.
TEST(ProvisionMachineIDStoreTest, ReadsTheFileOnceAndRetriesWhenMissing)
{
    quillo::testing::TempFolder folder;
    const std::string path = (folder.path() / "machine-id").string();
    ProvisionMachineIDStore store(path);
    EXPECT_EQ(store.read(), std::nullopt);
    {
        // The inner scope closes the file, which writes its buffered bytes out before the store
        // reads it.
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("   \n");
    }
    EXPECT_EQ(store.read(), std::nullopt);
    {
        QFile file(QString::fromStdString(path));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("0123456789abcdef0123456789abcdef\n");
    }
    const auto id = store.read();
    EXPECT_EQ(id, ProvisionMachineIDStore::identifierFor("0123456789abcdef0123456789abcdef"));
    QFile::remove(QString::fromStdString(path));
    EXPECT_EQ(store.read(), id);
}

// ---- the live fetcher ------------------------------------------------------

class ConvexTokenFetcherTest : public ::testing::Test {
protected:
    // As with the other fixture, the object under test goes before the servers and clock it uses,
    // and the queue is drained while they still exist.
    ~ConvexTokenFetcherTest() override
    {
        fetcher.reset();
        async::drainEvents();
    }

    // Either address can be replaced to try an unsuitable one. The session and machine id are read
    // through callbacks, so a test may change those members after this call and the next fetch
    // will see the new values.
    void make(std::optional<QString> deployment = std::nullopt, std::optional<QString> authBase = std::nullopt)
    {
        ConvexTokenFetcherOptions options;
        options.deploymentURL = QUrl(deployment.value_or(backend.address()));
        options.network = &network;
        options.getSessionToken = [this] { return sessionToken; };
        options.getMachineID = [this] { return machineID; };
        // Kept in a member because the callback below reads it long after this function's
        // parameters have gone.
        authBaseURL = authBase.value_or(auth.baseURL());
        options.getAuthBaseURL = [this]() -> std::optional<QUrl> { return QUrl(authBaseURL); };
        options.clock = &clock;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        fetcher = std::make_unique<ConvexTokenFetcher>(std::move(options));
    }

    // The deployment accepts the identity token of the live session.
    void acceptTheSession()
    {
        // Evaluated at each check against the current session. With no session, or one the
        // authentication server does not know, the comparison is false and the token is refused.
        backend.acceptIdentity = [this](const std::string &token) {
            return sessionToken && auth.identityToken(*sessionToken) == token;
        };
    }

    // Looks for the session set at the time of the call and its identity token, so call it before
    // resetting sessionToken.
    void expectNoSecretLogged() const
    {
        for (const auto &line : logs) {
            // An empty string is found at position 0 of each line, so without this check an empty
            // session would fail the search every time.
            if (sessionToken && !sessionToken->empty()) {
                EXPECT_EQ(line.find(*sessionToken), std::string::npos) << line;
                if (const auto jwt = auth.identityToken(*sessionToken)) {
                    EXPECT_EQ(line.find(*jwt), std::string::npos) << line;
                }
            }
            // A common prefix: it also matches the numbered provider secrets used by the
            // token-store test.
            EXPECT_EQ(line.find("provider-secret"), std::string::npos) << line;
        }
    }

    async::ManualClock clock;
    QNetworkAccessManager network;
    quillo::testing::FakeAuthServer auth;
    quillo::testing::FakeConvexDeployment backend;
    // Starts empty, which makes the fetcher anonymous: it then identifies itself by the machine
    // id.
    std::optional<std::string> sessionToken;
    std::optional<std::string> machineID = "machine-1";
    QString authBaseURL;
    std::vector<std::string> logs;
    std::unique_ptr<ConvexTokenFetcher> fetcher;
};

// Uses one fetcher first anonymously and then signed in. The mode is chosen for each fetch from
// the current session, and the arguments carry either machineId or expectSignedIn, not both.
TEST_F(ConvexTokenFetcherTest, ExactArgumentsInBothModes)
{
    // expiresAt is in the encoded integer form and refreshAfter is a plain number, so the reply
    // decodes with both forms in it.
    const json ready = {{"status", "ready"},
                        {"tokens", {{"dashscope", {{"token", "provider-secret"}, {"expiresAt", convexInteger(2000000000)}}}}},
                        {"refreshAfter", 1900000000}};
    backend.actions = [&](const std::string &path, const json &, const std::optional<std::string> &) {
        EXPECT_EQ(path, "tokens:heartbeat");
        return quillo::testing::FakeConvexDeployment::Outcome{true, ready};
    };
    sessionToken = ""; // an empty item counts as none
    make();
    auto anonymous = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_TRUE(anonymous.has_value()) << describe(anonymous.error());
    EXPECT_EQ(anonymous->provisionResult()->tokens.at("dashscope").token, "provider-secret");
    EXPECT_EQ(anonymous->provisionResult()->tokens.at("dashscope").expiresAt, 2000000000);
    // The latest action is compared as a whole, so an extra argument would fail as well as a
    // missing one.
    EXPECT_EQ(backend.allMessages("Action").back()["args"],
              json::array({{{"machineId", "machine-1"}, {"reason", "renew"}}}));
    EXPECT_TRUE(backend.allMessages("Authenticate").back()["tokenType"] == "None");

    // The fetcher is not rebuilt. The next fetch finds a session, exchanges it at the
    // authentication server and authenticates as a user.
    sessionToken = auth.createSession();
    acceptTheSession();
    auto signedIn = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::startup, {}));
    ASSERT_TRUE(signedIn.has_value()) << describe(signedIn.error());
    EXPECT_EQ(backend.allMessages("Action").back()["args"],
              json::array({{{"expectSignedIn", true}, {"reason", "startup"}}}));
    const auto authenticates = backend.allMessages("Authenticate");
    EXPECT_EQ(authenticates.back()["tokenType"], "User");
    EXPECT_EQ(authenticates.back()["value"], *auth.identityToken(*sessionToken));

    // the subscription carries no reason
    std::vector<CloudTokenStreamEvent> events;
    std::vector<std::string> failures;
    // Set before connecting, so the subscription's first answer is already this value.
    backend.setQueryValue("tokens:current", {{"status", "pending"}});
    auto connected = async::runToCompletion(fetcher->connect(
        [&](CloudTokenStreamEvent event) { events.push_back(std::move(event)); },
        [&](CloudTokenFetchError error) { failures.push_back(describe(error)); }, {}));
    ASSERT_TRUE(connected.has_value());
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    const auto added = backend.allMessages("ModifyQuerySet").back()["modifications"][0];
    EXPECT_EQ(added["udfPath"], "tokens:current");
    EXPECT_EQ(added["args"], json::array({{{"expectSignedIn", true}}}));
    // The first event is the observation itself; no connection event comes before it on a first,
    // undisturbed connection.
    EXPECT_EQ(events[0], CloudTokenStreamEvent::observation(
                             *ProvisionObservationEnvelope::decode(json{{"status", "pending"}})));
    backend.setQueryValue("tokens:current", {{"status", "blocked"}, {"error", "machine_id_required"}});
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    // The log names the reason and the status, and nothing from the reply's tokens.
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[ConvexTokenFetcher] fetchTokens: reason=startup status=ready"),
              logs.end());
    async::runToCompletion(fetcher->disconnect());
    // Disconnecting on purpose does not count as a failure of the stream.
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(backend.breaches().empty());
    expectNoSecretLogged();
}

// With neither a session nor a machine id there is nothing to identify the caller by, so the fetch
// fails before a socket is opened.
TEST_F(ConvexTokenFetcherTest, NoIdentityMeansNothingIsSent)
{
    machineID.reset();
    make();
    const auto answer = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(std::get<CloudTokenError>(answer.error()), CloudTokenError::machineIDUnavailable());
    EXPECT_EQ(backend.socketCount(), 0u);
}

// There is a live session here, but the request list stays empty: the deployment address is
// checked first, and the session is not exchanged for a token that could not be sent.
TEST_F(ConvexTokenFetcherTest, AnInsecureDeploymentIsNotConfigured)
{
    sessionToken = auth.createSession();
    make(QString("http://backend.example.com"));
    const auto answer = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(std::get<CloudTokenError>(answer.error()), CloudTokenError::notConfigured());
    EXPECT_TRUE(auth.requests().empty());
}

// The session is unknown to the authentication server, so the exchange fails. The fetch must not
// fall back to the anonymous mode, although a machine id is available.
TEST_F(ConvexTokenFetcherTest, ARejectedSessionIsAnInvalidToken)
{
    sessionToken = "not-a-live-session";
    make();
    const auto answer = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(answer.has_value());
    const auto &error = std::get<CloudTokenError>(answer.error());
    EXPECT_EQ(error.details()->code, ProvisionErrorCode::invalidToken());
    EXPECT_TRUE(backend.allMessages("Action").empty());
}

// The signed-in subscription's socket drops and its reconnection waits for an
// identity token that the authentication server holds back; then
// disconnect() frees that connection, and only then does the server let the
// reply go. The exchange must have been cancelled and must use nothing the
// connection held (the AddressSanitizer build checks that part).
TEST_F(ConvexTokenFetcherTest, DisconnectFreesAConnectionWhoseIdentityExchangeIsHeld)
{
    // Signed in, so that each new socket needs an identity token; this is what makes the
    // reconnection wait on the authentication server.
    sessionToken = auth.createSession();
    acceptTheSession();
    make();
    std::vector<CloudTokenStreamEvent> events;
    std::vector<std::string> failures;
    auto connected = async::runToCompletion(fetcher->connect(
        [&](CloudTokenStreamEvent event) { events.push_back(std::move(event)); },
        [&](CloudTokenFetchError error) { failures.push_back(describe(error)); }, {}));
    ASSERT_TRUE(connected.has_value()) << describe(connected.error());
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));

    // the whole reply is written, but it ends only when the connection closes
    const QByteArray body = QByteArray::fromStdString(json{{"token", *auth.identityToken(*sessionToken)}}.dump());
    auto held = quillo::testing::HttpResponse::json(200, body);
    // Without a Content-Length the end of the reply is marked by the connection closing, so the
    // client cannot take the body as complete although it has every byte.
    held.sendContentLength = false;
    held.stallAfterBytes = static_cast<std::size_t>(body.size());
    auth.overrides["/token"] = held;
    // Counted before the drop, so that the wait below sees exactly the one exchange made for the
    // reconnection.
    const auto exchanges = auth.requests().size();
    backend.drop(0);
    const auto connecting = CloudTokenStreamEvent::connection(CloudTokenConnectionState::connecting);
    // The connecting event shows that the loss has been noticed and the back-off has begun.
    // Advancing the clock before that would leave the delay still to run.
    ASSERT_TRUE(waitUntil([&] { return std::find(events.begin(), events.end(), connecting) != events.end(); }));
    clock.advance(1s);
    // The exchange must have reached the server before disconnect(), or there would be nothing
    // held to cancel.
    ASSERT_TRUE(waitUntil([&] { return auth.requests().size() == exchanges + 1; }));
    async::runToCompletion(fetcher->disconnect());
    auth.http().releaseStalled();

    // the next request makes a new connection and is answered; the freed one
    // never opened a socket with the late token
    sessionToken.reset();
    // Without a session this fetch needs no exchange, so the held override on the token path does
    // not affect it.
    const auto anonymous = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    EXPECT_TRUE(anonymous.has_value());
    async::drainEvents();
    // One socket was dropped and one serves the anonymous fetch. A third would mean that the freed
    // connection had gone on with its reconnection.
    EXPECT_EQ(backend.socketCount(), 2u);
    EXPECT_EQ(backend.messages(1, "Authenticate").at(0)["tokenType"], "None");
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(backend.breaches().empty());
}

// A request in flight keeps its connection through disconnect() and is
// answered on it; the connection goes afterwards.
TEST_F(ConvexTokenFetcherTest, ARequestInFlightFinishesOnItsConnectionAfterDisconnect)
{
    backend.holdActions = true;
    make();
    auto fetch = start(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    // Once the server has the action, it is in flight; disconnect() must come after this point for
    // the case to be the one meant.
    ASSERT_TRUE(waitUntil([&] { return backend.allMessages("Action").size() == 1; }));
    async::runToCompletion(fetcher->disconnect());
    backend.answerHeldActions();
    ASSERT_TRUE(waitUntil([&] { return fetch.done(); }));
    ASSERT_TRUE(fetch.value->value().has_value()) << describe(fetch.value->value().error());
    // The fake's own answer to an action, as no handler was set.
    EXPECT_EQ(fetch.value->value()->status, ProvisionObservationEnvelope::Status::pending);
    // Nothing else uses the connection after the reply, so it must close without a further call.
    ASSERT_TRUE(waitUntil([&] { return backend.openSocketCount() == 0; }));
}

// The cloud-token store over the live fetcher and a deployment: the start-up
// provisioning, then a change the deployment pushes.
TEST_F(ConvexTokenFetcherTest, TheTokenStoreProvisionsAndFollowsPushes)
{
    // Larger than a signed 32-bit integer can hold (2147483647), so the expiry must stay 64 bits
    // wide all the way through. The refresh time in the reply is 60 less, 3999999940.
    const std::int64_t later = 4000000000;
    auto reply = [&](const std::string &token) {
        return json{{"status", "ready"},
                    {"tokens", {{"dashscope", {{"token", token}, {"expiresAt", convexInteger(later)}}}}},
                    {"refreshAfter", convexInteger(later - 60)}};
    };
    backend.actions = [&](const std::string &, const json &, const std::optional<std::string> &) {
        return quillo::testing::FakeConvexDeployment::Outcome{true, reply("provider-secret-1")};
    };
    backend.setQueryValue("tokens:current", reply("provider-secret-1"));
    make();
    CloudTokenCache cache{clock};
    CloudTokenStoreOptions options;
    options.fetcher = fetcher.get();
    // Both session callbacks do nothing, as this run is anonymous and has no session to refresh or
    // give up.
    options.refreshAuthSession = []() -> QCoro::Task<> { co_return; };
    options.handleUnrecoverableInvalidToken = [] {};
    options.clock = &clock;
    options.cache = &cache;
    options.log = [this](const std::string &line) { logs.push_back(line); };
    // Declared after the cache and destroyed before it. The fetcher belongs to the fixture and
    // outlives them both, as the store holds it by raw pointer.
    CloudTokenStore store(std::move(options));
    const auto outcome = async::runToCompletion(store.ensureBootstrapped());
    EXPECT_TRUE(std::holds_alternative<app::CloudAccessBootstrapOutcome::Success>(outcome.value()));
    EXPECT_EQ(store.token("dashscope"), "provider-secret-1");
    EXPECT_EQ(backend.allMessages("Action")[0]["args"][0]["reason"], "startup");

    // the loop's first refresh has been applied and the subscription is in place
    store.startRefreshLoop();
    // The sleeping line in the log is the sign that the loop's first refresh is over. Without
    // waiting for it, an action of that refresh could arrive after the count below and look like
    // one caused by the push.
    ASSERT_TRUE(waitUntil([&] {
        return !backend.allMessages("ModifyQuerySet").empty() &&
               std::any_of(logs.begin(), logs.end(),
                           [](const std::string &line) { return line.find("refreshLoop: sleeping") != std::string::npos; });
    }));
    const auto actions = backend.allMessages("Action").size();
    backend.setQueryValue("tokens:current", reply("provider-secret-2"));
    ASSERT_TRUE(waitUntil([&] { return store.token("dashscope") == std::optional<std::string>("provider-secret-2"); }));
    // The pushed token reaches the shared cache as well as the store's own answer.
    EXPECT_EQ(cache.get("dashscope"), "provider-secret-2");
    // The new token came through the subscription alone, with no further request.
    EXPECT_EQ(backend.allMessages("Action").size(), actions);
    store.stopRefreshLoop();
    // Stopping the loop also ends the subscription, and with it the last use of the socket.
    ASSERT_TRUE(waitUntil([&] { return backend.openSocketCount() == 0; }));
    EXPECT_TRUE(backend.breaches().empty());
    expectNoSecretLogged();
}


} // namespace
