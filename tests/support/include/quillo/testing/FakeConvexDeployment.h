#pragma once
// A backend deployment on 127.0.0.1 for tests, speaking the sync protocol of
// a real one on /api/<version>/sync: Connect, Authenticate, ModifyQuerySet
// and Action from the client; Transition, ActionResponse, AuthError and
// FatalError back. It holds each socket to the protocol (Connect first,
// versions that follow on) and answers a breach with a FatalError; a refused
// identity token gets an AuthError. Either way the socket then closes. A
// client that passes here speaks the protocol as the fake reads it; the
// official client's test shows the fake reads it as a real deployment does.
// Written apart from our client, it shares no code with it.
//
//   FakeConvexDeployment deployment;
//   deployment.setQueryValue("tokens:current", {{"status", "ready"}});
//   deployment.actions = [](auto &path, auto &args, auto &identity) { return Outcome{true, reply}; };
//   ... client at deployment.address() ...
//   deployment.setQueryValue("tokens:current", changed); // pushed to every subscriber
//
// Values given to it and handed to its handlers are in the protocol's JSON
// form ({"$integer": ...} for 64-bit integers). Runs on the test's main
// thread's event loop, like the server beneath it.
#include <QString>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/testing/LoopbackWebSocketServer.h"

namespace quillo::testing {

class FakeConvexDeployment {
public:
    struct Outcome {
        bool success = true;
        nlohmann::json result; // the value, or the error message when it failed
    };
    // The identity is the accepted identity token, or none for an anonymous
    // socket.
    using ActionHandler = std::function<Outcome(const std::string &udfPath, const nlohmann::json &args,
                                                const std::optional<std::string> &identity)>;
    using QueryHandler = std::function<nlohmann::json(const std::string &udfPath, const nlohmann::json &args,
                                                      const std::optional<std::string> &identity)>;

    FakeConvexDeployment();

    // "http://127.0.0.1:<port>".
    QString address() const;

    // Answers actions; by default {"status": "pending"}.
    ActionHandler actions;
    // Computes a query's value; by default the value set for its name, else
    // {"status": "idle"}.
    QueryHandler queries;
    // Whether an identity token is accepted; by default every one is.
    std::function<bool(const std::string &token)> acceptIdentity;
    // Actions are recorded but not answered while set.
    bool holdActions = false;
    // Answers the actions held so far, on the sockets they came on.
    void answerHeldActions();

    // Sets the value of a query by name and pushes every change to the
    // sockets subscribed to it, each in a Transition of its own.
    void setQueryValue(const std::string &udfPath, nlohmann::json value);
    // Runs every subscribed query again and pushes what changed.
    void refresh();

    // Faults, on socket `index` (in the order the sockets came).
    void sendText(std::size_t index, const std::string &text);
    // A Transition whose start version is not the one the socket holds.
    void sendTransitionFromAnotherVersion(std::size_t index);
    void sendFatalError(std::size_t index, const std::string &error);
    // A Transition in which query `queryId` failed with `message`.
    void failQuery(std::size_t index, std::uint64_t queryId, const std::string &message);
    void sendPing(std::size_t index);
    void drop(std::size_t index);
    void close(std::size_t index, int code = 1000);

    std::size_t socketCount() const { return m_server.connectionCount(); }
    std::size_t openSocketCount() const { return m_server.openConnectionCount(); }
    // The upgrade request's path of socket `index`.
    std::string path(std::size_t index) { return m_server.connection(index).path; }
    // The client's messages on socket `index`, all or of one type, in order.
    std::vector<nlohmann::json> messages(std::size_t index, const std::string &type = {}) const;
    // The client's messages of one type on every socket.
    std::vector<nlohmann::json> allMessages(const std::string &type) const;
    // The FatalErrors the fake sent for breaches of the protocol.
    const std::vector<std::string> &breaches() const { return m_breaches; }

    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000)
    {
        return LoopbackWebSocketServer::waitUntil(condition, timeoutMs);
    }

private:
    struct Query {
        std::string udfPath;
        nlohmann::json args;
        std::optional<nlohmann::json> sent;
    };
    struct Session {
        ServerConnection *connection = nullptr;
        bool connected = false;
        bool ended = false; // after an AuthError or a breach: nothing more is read
        std::uint64_t querySet = 0;
        std::uint64_t identityVersion = 0;
        std::uint64_t ts = 0;
        // The versions the last Transition ended at.
        std::uint64_t sentQuerySet = 0;
        std::uint64_t sentIdentityVersion = 0;
        std::optional<std::string> identity;
        std::map<std::uint64_t, Query> queries;
        std::vector<nlohmann::json> messages;
    };

    void onMessage(Session &session, const nlohmann::json &message);
    void breach(Session &session, const std::string &what);
    void answer(Session &session, const nlohmann::json &message);
    // Sends a Transition to the next version with the modifications, the
    // query results that changed (all of them when `everything`) and those
    // given.
    void transition(Session &session, nlohmann::json modifications, bool everything);
    nlohmann::json valueOf(const Session &session, const Query &query) const;
    Session &session(std::size_t index);

    LoopbackWebSocketServer m_server;
    std::vector<std::unique_ptr<Session>> m_sessions;
    std::map<std::string, nlohmann::json> m_values;
    std::vector<std::string> m_breaches;
    std::vector<std::pair<Session *, nlohmann::json>> m_held;
    std::uint64_t m_ts = 0;
};

} // namespace quillo::testing
