/*
 * Plays the server side of the Convex sync protocol for tests, checking what clients send and
 * answering from values the test sets. Each opened connection gets a session with its own queries,
 * identity and version counters; its frames go through onMessage, and changes go back as
 * transitions that chain from the versions last sent. A message that breaks the protocol is
 * recorded as a breach and ends the session. The test can also push new query values, hold back
 * action answers, or inject faults such as drops and mismatched versions.
 */
#include "quillo/testing/FakeConvexDeployment.h"

#include <QByteArray>
#include <QRegularExpression>

#include <utility>

namespace quillo::testing {

namespace {

using nlohmann::json;

// 8 little-endian bytes in base64, as the protocol writes a timestamp.
std::string u64Text(std::uint64_t value)
{
    QByteArray bytes(8, '\0');
    // Takes the lowest byte first: 258 becomes the bytes 02 01 followed by six zeros, which encode
    // as AgEAAAAAAAA=.
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
    return bytes.toBase64().toStdString();
}

bool isCount(const json &value)
{
    // The JSON library keeps signed and unsigned integers apart, so a signed value passes only
    // when it is not negative. A number written as 3.0 is a float and fails.
    return value.is_number_unsigned() || (value.is_number_integer() && value.get<std::int64_t>() >= 0);
}

// The one argument object of a request, or nothing.
std::optional<json> argumentObject(const json &message)
{
    const auto args = message.find("args");
    if (args == message.end() || !args->is_array() || args->size() != 1 || !(*args)[0].is_object())
        return std::nullopt;
    return (*args)[0];
}

} // namespace

FakeConvexDeployment::FakeConvexDeployment()
{
    m_server.onOpen([this](ServerConnection &connection) {
        // Nothing here erases a session, so an index still works after a disconnect. Each one
        // lives on the heap, so the pointers kept in m_held survive growth of the vector.
        auto session = std::make_unique<Session>();
        session->connection = &connection;
        m_sessions.push_back(std::move(session));
    });
    m_server.onFrame([this](ServerConnection &connection, const ServerFrame &frame) {
        for (auto &session : m_sessions) {
            if (session->connection != &connection)
                continue;
            // Frames that arrive after a breach or a refused identity are dropped, so one bad
            // message does not cause a string of breaches.
            if (session->ended)
                return;
            // With exceptions turned off, malformed text parses to a discarded value, which is not
            // an object and so ends in the breach below.
            const auto message = json::parse(frame.data.toStdString(), nullptr, false);
            if (frame.kind != ServerFrame::Kind::text || !message.is_object() || !message.contains("type") ||
                !message["type"].is_string()) {
                breach(*session, "a frame that is not a message");
                return;
            }
            // Logged before it is checked, so messages() also returns a message that onMessage
            // then rejects.
            session->messages.push_back(message);
            onMessage(*session, message);
            return;
        }
    });
}

QString FakeConvexDeployment::address() const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(m_server.port());
}

FakeConvexDeployment::Session &FakeConvexDeployment::session(std::size_t index)
{
    return *m_sessions.at(index);
}

// Sends the reason ahead of the close, so the client can read it before the connection ends with
// 1011, the WebSocket code for a server error.
void FakeConvexDeployment::breach(Session &session, const std::string &what)
{
    m_breaches.push_back(what);
    session.ended = true;
    session.connection->perform(ServerAction::text(QByteArray::fromStdString(
        json{{"type", "FatalError"}, {"error", "protocol breach: " + what}}.dump())));
    session.connection->perform(ServerAction::close(1011));
}

json FakeConvexDeployment::valueOf(const Session &session, const Query &query) const
{
    // The callback, when set, replaces the fixed values altogether; m_values is not a fallback for
    // it.
    if (queries)
        return queries(query.udfPath, query.args, session.identity);
    const auto found = m_values.find(query.udfPath);
    return found == m_values.end() ? json{{"status", "idle"}} : found->second;
}

// Adds an update for each query whose value differs from the one last sent, or for all of them
// when everything is true, then sends a single Transition. It goes out even without modifications,
// because it also confirms new query-set and identity versions. Callers pass in what this loop
// cannot find, such as removals.
void FakeConvexDeployment::transition(Session &session, json modifications, bool everything)
{
    for (auto &[id, query] : session.queries) {
        json value = valueOf(session, query);
        // A freshly added query has no sent value, which equals no JSON value, so its first result
        // goes out.
        if (!everything && query.sent == value)
            continue;
        query.sent = value;
        modifications.push_back(
            {{"type", "QueryUpdated"}, {"queryId", id}, {"value", value}, {"logLines", json::array()}, {"journal", nullptr}});
    }
    // Has to be built before the sent versions are overwritten, since it must repeat the end of
    // the previous transition. If that one ended at query set 1, a newly added query gives a start
    // of 1 and an end of 2.
    const json start = {{"querySet", session.sentQuerySet},
                        {"identity", session.sentIdentityVersion},
                        {"ts", u64Text(session.ts)}};
    // The counter is shared by all sessions, so timestamps rise across the whole deployment and a
    // single session may see gaps.
    session.ts = ++m_ts;
    session.sentQuerySet = session.querySet;
    session.sentIdentityVersion = session.identityVersion;
    const json end = {{"querySet", session.querySet}, {"identity", session.identityVersion}, {"ts", u64Text(session.ts)}};
    session.connection->perform(ServerAction::text(QByteArray::fromStdString(
        json{{"type", "Transition"}, {"startVersion", start}, {"endVersion", end}, {"modifications", modifications}}
            .dump())));
}

void FakeConvexDeployment::onMessage(Session &session, const json &message)
{
    const std::string type = message["type"].get<std::string>();
    if (type == "Connect") {
        // A client that reconnects arrives on a new connection and so gets a new session; a repeat
        // on the same one is a breach.
        if (session.connected)
            return breach(session, "a second Connect");
        if (!message.contains("sessionId") || !message["sessionId"].is_string() ||
            !QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")
                 .match(QString::fromStdString(message["sessionId"].get<std::string>()))
                 .hasMatch())
            return breach(session, "Connect without a session id");
        if (!message.contains("connectionCount") || !isCount(message["connectionCount"]))
            return breach(session, "Connect without a connection count");
        if (!message.contains("lastCloseReason") ||
            !(message["lastCloseReason"].is_null() || message["lastCloseReason"].is_string()))
            return breach(session, "Connect without a last close reason");
        session.connected = true;
        return;
    }
    if (!session.connected)
        return breach(session, type + " before Connect");
    if (type == "Authenticate") {
        // The client names the identity version it builds on. At version 2, a baseVersion of 2 is
        // accepted and leads to 3, while 1 or 3 ends the session.
        if (!message.contains("baseVersion") || !isCount(message["baseVersion"]) ||
            message["baseVersion"].get<std::uint64_t>() != session.identityVersion)
            return breach(session, "Authenticate from another identity version");
        const std::string tokenType = message.value("tokenType", "");
        std::optional<std::string> identity;
        if (tokenType == "User") {
            if (!message.contains("value") || !message["value"].is_string())
                return breach(session, "Authenticate without a token");
            identity = message["value"].get<std::string>();
            // Without this callback any token string is accepted. The token text itself becomes
            // the identity that the queries and actions callbacks receive.
            if (acceptIdentity && !acceptIdentity(*identity)) {
                // A refused token is an ordinary outcome and not a breach: nothing is recorded,
                // and the close carries the normal code 1000.
                session.connection->perform(ServerAction::text(QByteArray::fromStdString(
                    json{{"type", "AuthError"},
                         {"error", "Could not verify the identity token"},
                         {"baseVersion", session.identityVersion}}
                        .dump())));
                session.ended = true;
                session.connection->perform(ServerAction::close(1000));
                return;
            }
        } else if (tokenType != "None") {
            return breach(session, "Authenticate of token type " + tokenType);
        }
        // For token type None the identity is still empty here, which signs the session out.
        session.identity = identity;
        ++session.identityVersion;
        // Query values may depend on the identity, so all are evaluated again, though only those
        // that changed are sent.
        transition(session, json::array(), false);
        return;
    }
    if (type == "ModifyQuerySet") {
        // The new version must be exactly one step on: at query set 4, only a base of 4 with a new
        // version of 5 passes.
        if (!message.contains("baseVersion") || !isCount(message["baseVersion"]) || !message.contains("newVersion") ||
            !isCount(message["newVersion"]) || message["baseVersion"].get<std::uint64_t>() != session.querySet ||
            message["newVersion"].get<std::uint64_t>() != session.querySet + 1)
            return breach(session, "ModifyQuerySet from another query-set version");
        const auto modifications = message.find("modifications");
        if (modifications == message.end() || !modifications->is_array())
            return breach(session, "ModifyQuerySet without modifications");
        json removed = json::array();
        // Applied in order, so a Remove followed by an Add of the same id passes within one
        // message, while an Add of an id still in use does not.
        for (const auto &modification : *modifications) {
            const std::string kind = modification.value("type", "");
            if (!modification.contains("queryId") || !isCount(modification["queryId"]))
                return breach(session, "a query modification without a query id");
            const auto id = modification["queryId"].get<std::uint64_t>();
            if (kind == "Add") {
                const auto args = argumentObject(modification);
                if (!args || !modification.contains("udfPath") || !modification["udfPath"].is_string())
                    return breach(session, "an Add without a function and one argument object");
                if (session.queries.count(id))
                    return breach(session, "an Add of a query id in use");
                session.queries[id] = Query{modification["udfPath"].get<std::string>(), *args, std::nullopt};
            } else if (kind == "Remove") {
                if (session.queries.erase(id) == 0)
                    return breach(session, "a Remove of an unknown query id");
                // transition walks only the queries that remain, so a removal has to be reported
                // from here.
                removed.push_back({{"type", "QueryRemoved"}, {"queryId", id}});
            } else {
                return breach(session, "a query modification of type " + kind);
            }
        }
        // Must be set before the call to transition, which reads it for the end version.
        session.querySet = message["newVersion"].get<std::uint64_t>();
        transition(session, removed, false);
        return;
    }
    if (type == "Action" || type == "Mutation") {
        const auto args = argumentObject(message);
        if (!args || !message.contains("requestId") || !isCount(message["requestId"]) || !message.contains("udfPath") ||
            !message["udfPath"].is_string())
            return breach(session, type + " without a request id, a function and one argument object");
        if (holdActions) {
            // The checks above come before the hold, so the answer given later can rely on the
            // message's shape.
            m_held.emplace_back(&session, message);
            return;
        }
        answer(session, message);
        return;
    }
    // Anything else (the official client's events) is not the fake's concern.
}

void FakeConvexDeployment::answerHeldActions()
{
    // The list is swapped out first, so a request held in the meantime goes into a fresh list
    // instead of changing the one being walked. Requests of disconnected or ended sessions are
    // discarded unanswered.
    for (auto &[session, message] : std::exchange(m_held, {})) {
        if (!session->connection->disconnected && !session->ended)
            answer(*session, message);
    }
}

void FakeConvexDeployment::answer(Session &session, const json &message)
{
    const std::string type = message["type"].get<std::string>();
    const std::string udfPath = message["udfPath"].get<std::string>();
    // Without an actions callback each request succeeds with a pending status. onMessage has
    // already checked the argument object, so it can be dereferenced directly.
    const Outcome outcome = actions ? actions(udfPath, *argumentObject(message), session.identity)
                                    : Outcome{true, {{"status", "pending"}}};
    json response = {{"type", type == "Action" ? "ActionResponse" : "MutationResponse"},
                     {"requestId", message["requestId"]},
                     {"success", outcome.success},
                     {"result", outcome.result},
                     {"logLines", json::array()}};
    // Only a successful mutation carries a timestamp, and it takes the current counter without
    // advancing it.
    if (type == "Mutation" && outcome.success)
        response["ts"] = u64Text(m_ts);
    session.connection->perform(ServerAction::text(QByteArray::fromStdString(response.dump())));
}

void FakeConvexDeployment::setQueryValue(const std::string &udfPath, json value)
{
    // While a queries callback is set, the stored value is not read and the call amounts to a
    // refresh.
    m_values[udfPath] = std::move(value);
    refresh();
}

void FakeConvexDeployment::refresh()
{
    for (auto &session : m_sessions) {
        if (session->connection->disconnected || !session->connected || session->ended)
            continue;
        // Looks for a difference first, because transition would send a message even when there is
        // none.
        bool changed = false;
        for (const auto &[id, query] : session->queries)
            changed = changed || query.sent != valueOf(*session, query);
        if (changed)
            transition(*session, json::array(), false);
    }
}

void FakeConvexDeployment::sendText(std::size_t index, const std::string &text)
{
    session(index).connection->perform(ServerAction::text(QByteArray::fromStdString(text)));
}

void FakeConvexDeployment::sendTransitionFromAnotherVersion(std::size_t index)
{
    auto &s = session(index);
    // Claims a start the client never reached: with a sent query set of 2 it announces 9 to 10.
    // The session's own versions stay as they were, but the shared timestamp counter moves on.
    const json start = {{"querySet", s.sentQuerySet + 7}, {"identity", s.sentIdentityVersion}, {"ts", u64Text(s.ts)}};
    const json end = {{"querySet", s.sentQuerySet + 8}, {"identity", s.sentIdentityVersion}, {"ts", u64Text(++m_ts)}};
    sendText(index,
             json{{"type", "Transition"}, {"startVersion", start}, {"endVersion", end}, {"modifications", json::array()}}
                 .dump());
}

void FakeConvexDeployment::sendFatalError(std::size_t index, const std::string &error)
{
    // Unlike a breach, this neither closes the connection nor marks the session as ended.
    sendText(index, json{{"type", "FatalError"}, {"error", error}}.dump());
}

void FakeConvexDeployment::failQuery(std::size_t index, std::uint64_t queryId, const std::string &message)
{
    transition(session(index),
               json::array({{{"type", "QueryFailed"},
                             {"queryId", queryId},
                             {"errorMessage", message},
                             {"logLines", json::array()},
                             {"errorData", nullptr}}}),
               false);
}

void FakeConvexDeployment::sendPing(std::size_t index)
{
    sendText(index, json{{"type", "Ping"}}.dump());
}

void FakeConvexDeployment::drop(std::size_t index)
{
    session(index).connection->perform(ServerAction::drop());
}

void FakeConvexDeployment::close(std::size_t index, int code)
{
    session(index).connection->perform(ServerAction::close(code));
}

std::vector<json> FakeConvexDeployment::messages(std::size_t index, const std::string &type) const
{
    std::vector<json> out;
    for (const auto &message : m_sessions.at(index)->messages) {
        // An empty type selects all messages of the session.
        if (type.empty() || message.value("type", "") == type)
            out.push_back(message);
    }
    return out;
}

std::vector<json> FakeConvexDeployment::allMessages(const std::string &type) const
{
    std::vector<json> out;
    for (std::size_t i = 0; i < m_sessions.size(); ++i) {
        // messages returns a fresh copy, so moving out of it leaves the logs intact. The result is
        // grouped by session and does not show arrival order across sessions.
        for (auto &message : messages(i, type))
            out.push_back(std::move(message));
    }
    return out;
}

} // namespace quillo::testing
