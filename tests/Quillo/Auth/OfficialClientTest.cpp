// The fake deployment against the backend's official JavaScript client: what
// that client receives shows that the fake speaks the protocol as a real
// deployment does; then our client's messages are held to the official
// client's on the same fake.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/auth/BackendClient.h"
#include "quillo/auth/ConvexValue.h"
#include "quillo/testing/FakeConvexDeployment.h"

using namespace quillo;
using namespace quillo::auth;
using nlohmann::json;
using quillo::testing::FakeConvexDeployment;

namespace {

// Upper limit for waits on the node process, one minute. A wait ends as soon as its condition
// holds, so the full time is spent only when something fails.
constexpr int kGenerousMs = 60000;

// An identity token shaped as a JSON Web Token (the official client reads its
// expiry); the fake does not check signatures.
std::string identityToken()
{
    // Writes one part as compact JSON in the URL-safe alphabet without padding, as the token
    // format requires; an empty object {} becomes e30, not e30=.
    const auto part = [](const json &value) {
        return QByteArray::fromStdString(value.dump())
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
            .toStdString();
    };
    // Both times come from one reading, so the token lasts exactly 3600 seconds. A call in a later
    // second gives a different token, which is why the test calls this once and reuses the result.
    const auto now = QDateTime::currentSecsSinceEpoch();
    return part({{"alg", "RS256"}, {"typ", "JWT"}}) + "." +
           part({{"sub", "user-1"}, {"iat", now}, {"exp", now + 3600}, {"aud", "convex"}}) + ".c2lnbmF0dXJl";
}

// The node process and the JSON lines it printed.
class Probe {
public:
    // The output handler is connected before the process starts, so no line is missed. It runs
    // only while events are processed, so lines grows during waitUntil() and not between plain
    // statements.
    Probe(const QString &folder, const QStringList &arguments)
    {
        m_process.setWorkingDirectory(folder);
        // Keeps diagnostics out of the JSON lines; errors() reads them separately.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] {
            m_buffer += m_process.readAllStandardOutput();
            // A read can end in the middle of a line. Only text up to a newline is parsed, and the
            // rest waits in m_buffer: after {"a":1}, a newline and {"b", the last four characters
            // stay for the next read.
            for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
                const auto line = m_buffer.left(end).toStdString();
                m_buffer.remove(0, end + 1);
                // With exceptions off, a line that isn't JSON gives a discarded value. It is kept
                // under "unreadable", has no event name, and so never matches a named event.
                const auto parsed = json::parse(line, nullptr, false);
                lines.push_back(parsed.is_discarded() ? json{{"unreadable", line}} : parsed);
            }
        });
        m_process.start(QStandardPaths::findExecutable("node"),
                        QStringList{folder + "/official_client_probe.mjs"} + arguments);
    }
    ~Probe()
    {
        // A failed ASSERT leaves the test while node may still be running. The process is ended
        // here, while m_buffer still exists, because waiting can bring more output to the handler
        // and m_buffer is destroyed before m_process.
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kGenerousMs);
        }
    }

    // Returns copies in order of arrival, so a result held by the test does not grow; call again
    // to see later lines. Each line must be a JSON object, since value() throws on other types.
    std::vector<json> events(const std::string &name) const
    {
        std::vector<json> out;
        for (const auto &line : lines) {
            if (line.value("event", "") == name)
                out.push_back(line);
        }
        return out;
    }
    // Also true when node could not be started, so a wait on it ends early in that case too.
    bool finished() const { return m_process.state() == QProcess::NotRunning; }
    int exitCode() const { return m_process.exitCode(); }
    // Reading empties the channel: a second call returns only what was written since the first.
    std::string errors() { return m_process.readAllStandardError().toStdString(); }

    std::vector<json> lines;

private:
    QProcess m_process;
    QByteArray m_buffer;
};

// The member names of a message with the JSON type of each.
std::map<std::string, json::value_t> shape(const json &message)
{
    std::map<std::string, json::value_t> out;
    // Numbers count as one type, because the parser stores 30, -1 and 1.5 as three different
    // kinds. Only the top level is described: a nested list is just an array, whatever it holds.
    for (const auto &[name, value] : message.items())
        out[name] = value.is_number() ? json::value_t::number_float : value.type();
    return out;
}

TEST(OfficialClientTest, TheFakeDeploymentServesTheOfficialClientAndOurClientSpeaksAsItDoes)
{
    const QString folder = QStringLiteral(QUILLO_OFFICIAL_CLIENT_DIR);
    if (QStandardPaths::findExecutable("node").isEmpty())
        GTEST_SKIP() << "node is not installed";
    if (!QFileInfo::exists(folder + "/node_modules/convex/package.json"))
        GTEST_SKIP() << "the official client (npm package convex) is not installed in " << folder.toStdString()
                     << ": npm or its registry was unreachable when building; run scripts/fetch-convex-client.sh "
                     << folder.toStdString();

    FakeConvexDeployment deployment;
    const std::string jwt = identityToken();
    deployment.acceptIdentity = [&](const std::string &token) { return token == jwt; };
    // Records the identity the deployment passes with each action, to check later that the first
    // one ran under the probe's token.
    std::vector<std::optional<std::string>> identities;
    deployment.actions = [&](const std::string &path, const json &args, const std::optional<std::string> &identity) {
        identities.push_back(identity);
        // Any action but the heartbeat fails, which gives the probe its actionError.
        if (path != "tokens:heartbeat")
            return FakeConvexDeployment::Outcome{false, "Uncaught Error: provisioning is down"};
        // Integers wrapped by convexInteger reach the official client as big integers, printed by
        // the probe as {"bigint": "2000000000"}; a bare number such as 30 stays a number. The
        // echoed args show what the deployment decoded.
        return FakeConvexDeployment::Outcome{
            true,
            {{"status", "ready"},
             {"tokens", {{"dashscope", {{"token", "provider-token"}, {"expiresAt", convexInteger(2000000000)}}}}},
             {"refreshAfter", convexInteger(1900000000)},
             {"echo", args}}};
    };
    // Set before the probe starts, so that its first value is the pending one.
    deployment.setQueryValue("tokens:current", {{"status", "pending"}});

    Probe probe(folder, {deployment.address(), QString::fromStdString(jwt)});
    // Waits for both the failed action and the first value, in whichever order they come. A probe
    // that ends early also stops the wait, and the next check then reports its errors.
    ASSERT_TRUE(FakeConvexDeployment::waitUntil(
        [&] { return probe.finished() || (!probe.events("actionError").empty() && !probe.events("value").empty()); },
        kGenerousMs))
        << probe.errors();
    ASSERT_FALSE(probe.finished()) << probe.errors();
    // Changed only after the first value has arrived; set earlier, it could replace the pending
    // value before the client saw it, and the count of two values below would fail.
    deployment.setQueryValue("tokens:current",
                             {{"status", "ok"}, {"leaseExpiresAt", convexInteger(1950000000)}, {"retryAfter", 30}});
    ASSERT_TRUE(FakeConvexDeployment::waitUntil([&] { return probe.finished(); }, kGenerousMs)) << probe.errors();
    EXPECT_EQ(probe.exitCode(), 0) << probe.errors();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(deployment.breaches().empty()) << deployment.breaches().front();

    // what the official client received
    const auto values = probe.events("value");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0]["value"], (json{{"status", "pending"}}));
    EXPECT_EQ(values[1]["value"],
              (json{{"status", "ok"}, {"leaseExpiresAt", {{"bigint", "1950000000"}}}, {"retryAfter", 30}}));
    const auto actions = probe.events("action");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0]["result"],
              (json{{"status", "ready"},
                    {"tokens", {{"dashscope", {{"token", "provider-token"}, {"expiresAt", {{"bigint", "2000000000"}}}}}}},
                    {"refreshAfter", {{"bigint", "1900000000"}}},
                    {"echo", {{"machineId", "machine-1"}, {"reason", "startup"}}}}));
    const auto failed = probe.events("actionError");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_NE(failed[0]["message"].get<std::string>().find("provisioning is down"), std::string::npos)
        << failed[0].dump();
    const auto auth = probe.events("auth");
    ASSERT_FALSE(auth.empty());
    // Only the last reported state counts, as the client may report being signed out before it
    // signs in.
    EXPECT_EQ(auth.back()["isAuthenticated"], true);
    EXPECT_EQ(identities.front(), jwt);

    // and what it sent
    ASSERT_EQ(deployment.socketCount(), 1u);
    // Index 0 is the official client's connection and index 1, further down, is ours. The middle
    // of the path is left open here because it holds that client's own version.
    const std::string officialPath = deployment.path(0);
    EXPECT_TRUE(officialPath.starts_with("/api/") && officialPath.ends_with("/sync")) << officialPath;
    const auto officialAdd = deployment.messages(0, "ModifyQuerySet").at(0)["modifications"].at(0);
    EXPECT_EQ(officialAdd["udfPath"], "tokens:current");
    EXPECT_EQ(officialAdd["args"], json::array({{{"machineId", "machine-1"}}}));
    EXPECT_EQ(deployment.messages(0, "Action").at(0)["args"],
              json::array({{{"machineId", "machine-1"}, {"reason", "startup"}}}));

    // our client on the same fake, signed in with the same token
    async::ManualClock clock;
    // Declared before the client, which gets its address, so the clock outlives it. The test never
    // moves its time forward.
    BackendClient::Options options;
    options.deploymentURL = QUrl(deployment.address());
    options.clock = &clock;
    // The inner lambda is the coroutine and takes the token as a parameter, because a coroutine
    // keeps its parameters but not its lambda's captures. A captured token would be gone once the
    // temporary lambda is destroyed.
    options.identityTokenProvider = [jwt](async::CancellationToken) -> QCoro::Task<Result<std::string, CloudTokenFetchError>> {
        return [](std::string token) -> QCoro::Task<Result<std::string, CloudTokenFetchError>> { co_return token; }(jwt);
    };
    auto client = std::make_unique<BackendClient>(std::move(options));
    ASSERT_TRUE(async::runToCompletion(client->loginFromCache()).has_value());
    std::vector<json> ours;
    // The deployment still holds the value set for the probe's second update, so our first value
    // is "ok" and not "pending".
    client->subscribe("tokens:current", {{"machineId", "machine-1"}}, [&](const json &value) { ours.push_back(value); },
                      {});
    const auto reply =
        async::runToCompletion(client->action("tokens:heartbeat", {{"machineId", "machine-1"}, {"reason", "startup"}}));
    ASSERT_TRUE(reply.has_value()) << describe(reply.error());
    // Our client hands integers over as plain JSON numbers, where the official one gave a big
    // integer.
    EXPECT_EQ((*reply)["refreshAfter"], 1900000000);
    ASSERT_TRUE(FakeConvexDeployment::waitUntil([&] { return !ours.empty(); }));
    EXPECT_EQ(ours[0], (json{{"status", "ok"}, {"leaseExpiresAt", 1950000000}, {"retryAfter", 30}}));
    EXPECT_TRUE(deployment.breaches().empty());
    // One connection for each client: our login, subscription and action share a single socket.
    ASSERT_EQ(deployment.socketCount(), 2u);
    EXPECT_EQ(deployment.path(1), "/api/" + std::string(kSyncClientVersion) + "/sync");

    // every member of our messages is one the official client sends, of the same type
    for (const std::string type : {"Connect", "Authenticate", "ModifyQuerySet", "Action"}) {
        SCOPED_TRACE(type);
        const auto official = deployment.messages(0, type);
        const auto mine = deployment.messages(1, type);
        ASSERT_FALSE(official.empty());
        ASSERT_FALSE(mine.empty());
        const auto officialShape = shape(official[0]);
        // The comparison runs one way: the official client may send members that ours leaves out,
        // but not the reverse. The first message of each type stands for the rest.
        for (const auto &[name, kind] : shape(mine[0])) {
            const auto found = officialShape.find(name);
            ASSERT_NE(found, officialShape.end()) << name;
            EXPECT_EQ(found->second, kind) << name;
        }
    }
    // Seen from the whole message, modifications is only an array, so its first entry is compared
    // separately.
    const auto ourAdd = deployment.messages(1, "ModifyQuerySet").at(0)["modifications"].at(0);
    const auto officialAddShape = shape(officialAdd);
    for (const auto &[name, kind] : shape(ourAdd)) {
        ASSERT_TRUE(officialAddShape.count(name)) << name;
        EXPECT_EQ(officialAddShape.at(name), kind) << name;
    }
    // Destroys the client and then runs pending events while the deployment, the clock and ours,
    // which the subscription callback writes to, still exist.
    client.reset();
    async::drainEvents();
}

} // namespace
