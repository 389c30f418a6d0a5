#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QRegularExpression>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/BackendClient.h"
#include "quillo/auth/ConvexTokenFetcher.h"
#include "quillo/auth/HubTokenExchange.h"
#include "quillo/auth/ProvisionMachineIDStore.h"
#include "quillo/testing/FakeAuthServer.h"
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

bool waitUntil(const std::function<bool()> &condition)
{
    return LoopbackWebSocketServer::waitUntil(condition);
}

// The backend's side of the protocol on a loopback WebSocket server: accepts
// the identity tokens it is told of, answers "tokens:heartbeat" with `reply`,
// and serves "tokens:current" with `current` and whatever is pushed.
class FakeBackend {
public:
    FakeBackend()
    {
        server.onFrame([this](ServerConnection &connection, const ServerFrame &frame) {
            const auto message = json::parse(frame.data.toStdString(), nullptr, false);
            if (!message.is_object())
                return;
            const std::string type = message.value("type", "");
            if (type == "authenticate") {
                const std::string token = message.value("token", "");
                identityTokens.push_back(token);
                const bool accepted = std::find(accepted_.begin(), accepted_.end(), token) != accepted_.end() ||
                                      (acceptIf && acceptIf(token));
                connection.perform(ServerAction::text(
                    QByteArray::fromStdString(accepted ? json{{"type", "authenticated"}}.dump()
                                                       : json{{"type", "authError"}, {"message", "bad jwt"}}.dump())));
            } else if (type == "action") {
                actions.push_back(message);
                if (holdActions)
                    return;
                connection.perform(ServerAction::text(QByteArray::fromStdString(
                    json{{"type", "actionResult"}, {"id", message["id"]}, {"value", reply}}.dump())));
            } else if (type == "subscribe") {
                subscriptions.push_back(message);
                subscriptionId = message["id"].get<std::uint64_t>();
                subscribedConnection = &connection;
                connection.perform(ServerAction::text(QByteArray::fromStdString(
                    json{{"type", "value"}, {"id", subscriptionId}, {"value", current}}.dump())));
            }
        });
    }

    void accept(const std::string &identityToken) { accepted_.push_back(identityToken); }

    void push(const json &value)
    {
        current = value;
        subscribedConnection->perform(ServerAction::text(
            QByteArray::fromStdString(json{{"type", "value"}, {"id", subscriptionId}, {"value", value}}.dump())));
    }

    LoopbackWebSocketServer server;
    json reply = {{"status", "pending"}};
    json current = {{"status", "idle"}};
    bool holdActions = false;
    std::function<bool(const std::string &)> acceptIf;
    std::vector<std::string> identityTokens;
    std::vector<json> actions;
    std::vector<json> subscriptions;
    std::uint64_t subscriptionId = 0;
    ServerConnection *subscribedConnection = nullptr;

private:
    std::vector<std::string> accepted_;
};

template <class T>
struct Running {
    std::shared_ptr<std::optional<T>> value;
    QCoro::Task<> task;
    bool done() const { return value->has_value(); }
};

template <class T>
QCoro::Task<> keep(QCoro::Task<T> task, std::shared_ptr<std::optional<T>> into)
{
    into->emplace(co_await std::move(task));
}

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
    ~BackendClientTest() override
    {
        client.reset();
        async::drainEvents();
    }

    void make(BackendClient::IdentityTokenProvider provider = {})
    {
        BackendClient::Options options;
        options.deploymentURL = QUrl(backend.server.url("/api/sync"));
        options.identityTokenProvider = std::move(provider);
        options.clock = &clock;
        options.reconnectDelay = 1s;
        client = std::make_unique<BackendClient>(std::move(options));
        client->observeConnectionState([this](BackendClient::ConnectionState state) { states.push_back(state); });
    }

    async::ManualClock clock;
    FakeBackend backend;
    std::unique_ptr<BackendClient> client;
    std::vector<BackendClient::ConnectionState> states;
};

TEST_F(BackendClientTest, AnActionGetsItsReply)
{
    make();
    backend.reply = {{"status", "ready"}, {"n", 3}};
    const auto reply = async::runToCompletion(client->action("tokens:heartbeat", {{"machineId", "m"}}));
    ASSERT_TRUE(reply.has_value()) << describe(reply.error());
    EXPECT_EQ(*reply, backend.reply);
    ASSERT_EQ(backend.actions.size(), 1u);
    EXPECT_EQ(backend.actions[0]["name"], "tokens:heartbeat");
    EXPECT_EQ(backend.actions[0]["args"], (json{{"machineId", "m"}}));
    EXPECT_EQ(backend.server.connection(0).path, "/api/sync");
    EXPECT_EQ(states, (std::vector{BackendClient::ConnectionState::connected}));
    EXPECT_TRUE(backend.identityTokens.empty());
}

TEST_F(BackendClientTest, SubscriptionDeliversPushedValuesAndReconnectsAfterADrop)
{
    make();
    std::vector<json> values;
    std::vector<std::optional<CloudTokenFetchError>> completions;
    client->subscribe(
        "tokens:current", {{"machineId", "m"}}, [&](const json &value) { values.push_back(value); },
        [&](std::optional<CloudTokenFetchError> failure) { completions.push_back(failure); });
    ASSERT_TRUE(waitUntil([&] { return values.size() == 1; }));
    backend.push({{"status", "ready"}});
    ASSERT_TRUE(waitUntil([&] { return values.size() == 2; }));
    EXPECT_EQ(values[1], (json{{"status", "ready"}}));

    // an action in flight fails when the connection drops
    backend.holdActions = true;
    auto pending = start(client->action("tokens:heartbeat", json::object()));
    ASSERT_TRUE(waitUntil([&] { return backend.actions.size() == 1; }));
    backend.server.connection(0).perform(ServerAction::drop());
    ASSERT_TRUE(waitUntil([&] { return pending.done(); }));
    EXPECT_FALSE(pending.value->value().has_value());
    EXPECT_EQ(client->connectionState(), BackendClient::ConnectionState::connecting);

    // a second later the client connects again and subscribes again
    EXPECT_EQ(backend.server.connectionCount(), 1u);
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return backend.subscriptions.size() == 2 && values.size() == 3; }));
    EXPECT_EQ(backend.server.connectionCount(), 2u);
    EXPECT_EQ(backend.subscriptions[1]["name"], "tokens:current");
    backend.push({{"status", "expired"}});
    ASSERT_TRUE(waitUntil([&] { return values.size() == 4; }));
    EXPECT_EQ(states, (std::vector{BackendClient::ConnectionState::connected,
                                   BackendClient::ConnectionState::connecting,
                                   BackendClient::ConnectionState::connected}));
    EXPECT_TRUE(completions.empty());

    // a failed subscription completes once, with the failure
    backend.subscribedConnection->perform(ServerAction::text(QByteArray::fromStdString(
        json{{"type", "subscriptionFailed"}, {"id", backend.subscriptionId}, {"error", "gone"}}.dump())));
    ASSERT_TRUE(waitUntil([&] { return completions.size() == 1; }));
    ASSERT_TRUE(completions[0].has_value());
    EXPECT_EQ(describe(*completions[0]), "gone");
}

TEST_F(BackendClientTest, SignedInClientAuthenticatesWithItsProvider)
{
    int provided = 0;
    make([&]() -> QCoro::Task<Result<std::string, CloudTokenFetchError>> {
        ++provided;
        co_return std::string("jwt-") + std::to_string(provided);
    });
    backend.accept("jwt-1");
    backend.accept("jwt-2");
    ASSERT_TRUE(async::runToCompletion(client->loginFromCache()).has_value());
    ASSERT_TRUE(async::runToCompletion(client->loginFromCache()).has_value());
    EXPECT_EQ(backend.identityTokens, (std::vector<std::string>{"jwt-1", "jwt-2"}));
    EXPECT_EQ(backend.server.connectionCount(), 1u);
    const auto rejected = async::runToCompletion(client->loginFromCache());
    ASSERT_FALSE(rejected.has_value());
    const auto *error = std::get_if<CloudTokenError>(&rejected.error());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->details()->code, ProvisionErrorCode::invalidToken());
}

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

TEST_F(HubTokenExchangeTest, ALiveSessionGetsItsIdentityToken)
{
    const std::string session = auth.createSession();
    const auto token = async::runToCompletion(exchangeHubJWT(session, options()));
    ASSERT_TRUE(token.has_value()) << describe(token.error());
    EXPECT_EQ(*token, auth.identityToken(session));
    const auto &request = auth.requests().back();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/auth/token");
    EXPECT_EQ(request.query, "audience=convex");
    EXPECT_EQ(request.header("authorization"), "Bearer " + session);
    EXPECT_EQ(request.header("expo-origin"), "quillo://");
    for (const auto &line : logs) {
        EXPECT_EQ(line.find(session), std::string::npos);
        EXPECT_EQ(line.find(*token), std::string::npos);
    }
}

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
        auth.overrides["/token"] = response;
        const auto token = async::runToCompletion(exchangeHubJWT(session, options()));
        ASSERT_FALSE(token.has_value());
        EXPECT_EQ(std::get<CloudTokenError>(token.error()), row.error);
    }
}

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
    const std::string raw = "0123456789abcdef0123456789abcdef";
    const auto id = ProvisionMachineIDStore::identifierFor(raw);
    ASSERT_TRUE(id.has_value());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-8[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(QString::fromStdString(*id))
                    .hasMatch())
        << *id;
    EXPECT_EQ(id->find("01234567"), std::string::npos);
    EXPECT_EQ(ProvisionMachineIDStore::identifierFor(" 0123456789ABCDEF0123456789ABCDEF\n"), id);
    EXPECT_NE(ProvisionMachineIDStore::identifierFor("1123456789abcdef0123456789abcdef"), id);
    EXPECT_EQ(ProvisionMachineIDStore::identifierFor(" \n\t"), std::nullopt);
}

TEST(ProvisionMachineIDStoreTest, ReadsTheFileOnceAndRetriesWhenMissing)
{
    quillo::testing::TempFolder folder;
    const std::string path = (folder.path() / "machine-id").string();
    ProvisionMachineIDStore store(path);
    EXPECT_EQ(store.read(), std::nullopt);
    {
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
    ~ConvexTokenFetcherTest() override
    {
        fetcher.reset();
        async::drainEvents();
    }

    void make(std::optional<QString> deployment = std::nullopt)
    {
        ConvexTokenFetcherOptions options;
        options.deploymentURL = QUrl(deployment.value_or(backend.server.url("/api/sync")));
        options.network = &network;
        options.getSessionToken = [this] { return sessionToken; };
        options.getMachineID = [this] { return machineID; };
        options.getAuthBaseURL = [this]() -> std::optional<QUrl> { return QUrl(auth.baseURL()); };
        options.clock = &clock;
        options.log = [this](const std::string &line) { logs.push_back(line); };
        fetcher = std::make_unique<ConvexTokenFetcher>(std::move(options));
    }

    void expectNoSecretLogged() const
    {
        for (const auto &line : logs) {
            if (sessionToken && !sessionToken->empty()) {
                EXPECT_EQ(line.find(*sessionToken), std::string::npos) << line;
            }
            EXPECT_EQ(line.find("provider-secret"), std::string::npos) << line;
        }
    }

    async::ManualClock clock;
    QNetworkAccessManager network;
    quillo::testing::FakeAuthServer auth;
    FakeBackend backend;
    std::optional<std::string> sessionToken;
    std::optional<std::string> machineID = "machine-1";
    std::vector<std::string> logs;
    std::unique_ptr<ConvexTokenFetcher> fetcher;
};

TEST_F(ConvexTokenFetcherTest, ExactArgumentsInBothModes)
{
    backend.reply = {{"status", "ready"},
                     {"tokens", {{"dashscope", {{"token", "provider-secret"}, {"expiresAt", 2000000000}}}}},
                     {"refreshAfter", 1900000000}};
    sessionToken = ""; // an empty item counts as none
    make();
    auto anonymous = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_TRUE(anonymous.has_value()) << describe(anonymous.error());
    EXPECT_EQ(anonymous->provisionResult()->tokens.at("dashscope").token, "provider-secret");
    EXPECT_EQ(backend.actions.back()["args"], (json{{"machineId", "machine-1"}, {"reason", "renew"}}));
    EXPECT_TRUE(backend.identityTokens.empty());

    sessionToken = auth.createSession();
    backend.acceptIf = [this](const std::string &token) { return auth.identityToken(*sessionToken) == token; };
    auto signedIn = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::startup, {}));
    ASSERT_TRUE(signedIn.has_value()) << describe(signedIn.error());
    EXPECT_EQ(backend.actions.back()["args"], (json{{"expectSignedIn", true}, {"reason", "startup"}}));
    EXPECT_EQ(backend.identityTokens.size(), 1u);

    // the subscription carries no reason
    std::vector<CloudTokenStreamEvent> events;
    std::vector<std::string> failures;
    auto connected = async::runToCompletion(fetcher->connect(
        [&](CloudTokenStreamEvent event) { events.push_back(std::move(event)); },
        [&](CloudTokenFetchError error) { failures.push_back(describe(error)); }, {}));
    ASSERT_TRUE(connected.has_value());
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }));
    EXPECT_EQ(backend.subscriptions.back()["name"], "tokens:current");
    EXPECT_EQ(backend.subscriptions.back()["args"], (json{{"expectSignedIn", true}}));
    EXPECT_EQ(events[0], CloudTokenStreamEvent::observation(*ProvisionObservationEnvelope::decode(backend.current)));
    backend.push({{"status", "pending"}});
    ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
    EXPECT_NE(std::find(logs.begin(), logs.end(), "[ConvexTokenFetcher] fetchTokens: reason=startup status=ready"), logs.end());
    async::runToCompletion(fetcher->disconnect());
    expectNoSecretLogged();
}

TEST_F(ConvexTokenFetcherTest, NoIdentityMeansNothingIsSent)
{
    machineID.reset();
    make();
    const auto answer = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(std::get<CloudTokenError>(answer.error()), CloudTokenError::machineIDUnavailable());
    EXPECT_EQ(backend.server.connectionCount(), 0u);
}

TEST_F(ConvexTokenFetcherTest, AnInsecureDeploymentIsNotConfigured)
{
    make(QString("http://backend.example.com"));
    const auto answer = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(std::get<CloudTokenError>(answer.error()), CloudTokenError::notConfigured());
}

TEST_F(ConvexTokenFetcherTest, ARejectedSessionIsAnInvalidToken)
{
    sessionToken = "not-a-live-session";
    make();
    const auto answer = async::runToCompletion(fetcher->fetchTokens(CloudTokenFetchReason::renew, {}));
    ASSERT_FALSE(answer.has_value());
    const auto &error = std::get<CloudTokenError>(answer.error());
    EXPECT_EQ(error.details()->code, ProvisionErrorCode::invalidToken());
    EXPECT_TRUE(backend.actions.empty());
}

} // namespace
