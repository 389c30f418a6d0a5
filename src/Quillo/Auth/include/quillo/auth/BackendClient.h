#pragma once

// Our client of the backend deployment over its sync protocol
// (SyncProtocol.h): one WebSocket to <address>/api/<version>/sync, anonymous
// or signed in with identity tokens from a provider. Every socket starts with
// Connect (one session id for the client's life, the count of earlier
// sockets and why the last one closed), then Authenticate ("User" with a
// fresh identity token, or "None"), then one ModifyQuerySet that adds every
// live subscription from version 0; actions go out as Action.
//
// Connection handling: a socket that closes, fails to open, or hears nothing
// for the idle timeout is opened again after a back-off that doubles up to a
// cap, while subscriptions are held (running actions fail as a lost
// connection). A Transition whose start version is not the one held, a
// FatalError or a malformed message restarts the socket the same way. An
// AuthError asks the provider for a fresh identity token once and opens a new
// socket with it (running actions are sent again there); refused again, every
// request and subscription fails as invalidToken and the client stays down
// until the next loginFromCache(). Identity tokens travel only over wss (ws
// to a loopback host only). Log lines carry lengths and names, never a token.
//
// Lives on the thread that made it (its event loop runs it); callbacks come
// there and must not destroy the client. Whoever holds a request in flight
// may keep the client alive with shared ownership; close() (and the
// destructor) ends everything at once.

#include <QObject>
#include <QPointer>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/TaskScope.h"
#include "quillo/auth/CloudTokenFetchError.h"
#include "quillo/auth/SessionTokenExtraction.h"
#include "quillo/auth/SyncProtocol.h"

class QWebSocket;

namespace quillo::auth {

class BackendClient : public QObject {
    Q_OBJECT

public:
    enum class ConnectionState { connecting, connected };
    // Gives a fresh identity token; the work must hold what it needs itself
    // (the client may be closed, and its copy of the provider gone, while it
    // runs) and end soon after `cancel` fires.
    using IdentityTokenProvider =
        std::function<QCoro::Task<Result<std::string, CloudTokenFetchError>>(async::CancellationToken cancel)>;
    using ValueCallback = std::function<void(const nlohmann::json &value)>;
    // Nothing: the subscription ended normally.
    using CompletionCallback = std::function<void(std::optional<CloudTokenFetchError> failure)>;
    using StateCallback = std::function<void(ConnectionState)>;
    using SubscriptionId = std::uint64_t;

    struct Options {
        QUrl deploymentURL; // the deployment address, https (http for loopback only)
        // Empty: an anonymous client.
        IdentityTokenProvider identityTokenProvider;
        async::Clock *clock = nullptr; // the system clock when null
        async::Duration reconnectDelay = std::chrono::seconds(1);     // the first back-off
        async::Duration maxReconnectDelay = std::chrono::seconds(16); // the back-off's cap
        async::Duration openTimeout = std::chrono::seconds(30);
        async::Duration idleTimeout = std::chrono::seconds(60);
        AuthLogSink log;
    };

    explicit BackendClient(Options options, QObject *parent = nullptr);
    ~BackendClient() override;

    bool isSignedIn() const { return static_cast<bool>(m_options.identityTokenProvider); }
    ConnectionState connectionState() const { return m_state; }

    // Asks the provider for a fresh identity token, then connects with it (or
    // authenticates the open socket with it). Fails with the provider's error,
    // or when the socket cannot be opened.
    QCoro::Task<Result<void, CloudTokenFetchError>> loginFromCache(async::CancellationToken cancel = {});
    // Runs one action with the argument object and gives its reply value.
    QCoro::Task<Result<nlohmann::json, CloudTokenFetchError>> action(std::string name, nlohmann::json args,
                                                                     async::CancellationToken cancel = {});
    // Subscribes to a query (connecting when needed); its values and at most
    // one completion follow.
    SubscriptionId subscribe(std::string name, nlohmann::json args, ValueCallback onValue,
                             CompletionCallback onCompletion);
    // No callback of that subscription comes after this.
    void unsubscribe(SubscriptionId id);
    // Called on every change of the connection state.
    std::uint64_t observeConnectionState(StateCallback callback);
    void removeConnectionStateObserver(std::uint64_t id);

    // Ends the client: running requests fail as a lost connection, a token
    // being fetched is cancelled, the socket closes and no callback comes
    // after it. Idempotent.
    void close();

    // The delay before the reconnection after `failures` failed attempts in a
    // row: the first back-off, doubled per failure, at most the cap.
    static async::Duration backoff(unsigned failures, async::Duration first, async::Duration cap);

private:
    struct Query {
        std::string udfPath;
        nlohmann::json args;
        ValueCallback onValue;
        CompletionCallback onCompletion;
    };
    struct PendingAction {
        std::string udfPath;
        nlohmann::json args;
        bool sent = false; // on the current socket
        async::OneShotEvent done;
        std::optional<Result<nlohmann::json, CloudTokenFetchError>> result;
    };
    struct OpenAttempt {
        async::OneShotEvent done;
        std::optional<Result<void, CloudTokenFetchError>> result;
    };
    enum class Phase { closed, opening, open };

    std::shared_ptr<OpenAttempt> startOpening();
    static QCoro::Task<> runOpen(QPointer<BackendClient> self, std::shared_ptr<OpenAttempt> attempt,
                                 async::CancellationToken token);
    QCoro::Task<Result<void, CloudTokenFetchError>> ensureOpen(async::CancellationToken cancel);
    void onSocketOpen(const std::shared_ptr<OpenAttempt> &attempt);
    void openFailed(const std::shared_ptr<OpenAttempt> &attempt, const CloudTokenFetchError &error, bool retry);
    // Drops the socket; running actions fail with `failure` or, without one,
    // wait for the next socket. Opens again at once or after the back-off.
    void dropSocket(const std::string &reason, const std::optional<CloudTokenFetchError> &failure, bool immediately);
    void failEverything(const CloudTokenFetchError &error);
    void scheduleReconnect();
    void armIdleTimer();
    void cancelTimers();
    // Forgets the socket without hearing from it again.
    void discardSocket();
    void onText(const QString &text);
    void onSocketDisconnected();
    void apply(const SyncTransition &transition);
    void apply(const SyncActionResponse &response);
    void onAuthError(const std::string &error);
    void send(const nlohmann::json &message);
    void sendAuthenticate(const std::optional<std::string> &identityToken);
    void failActions(const CloudTokenFetchError &error);
    void setState(ConnectionState state);
    void log(const std::string &line) const;
    static CloudTokenFetchError connectionLost();

    Options m_options;
    async::Clock *m_clock;
    const std::string m_sessionId;
    async::CancellationSource m_closeSource;
    bool m_closed = false;

    Phase m_phase = Phase::closed;
    QWebSocket *m_socket = nullptr;
    std::shared_ptr<OpenAttempt> m_openAttempt;
    std::uint64_t m_connectionCount = 0;
    std::optional<std::string> m_lastCloseReason = "InitialConnect";
    std::optional<std::uint64_t> m_maxObservedTimestamp;
    unsigned m_failedAttempts = 0;

    // Identity: a token fetched by loginFromCache() for the next socket, the
    // identity version of the last Authenticate sent, and the AuthErrors heard
    // since the server last accepted an identity.
    std::optional<std::string> m_freshIdentityToken;
    std::uint64_t m_identityVersion = 0;
    unsigned m_authRefusals = 0;

    SyncStateVersion m_serverVersion;
    std::uint64_t m_querySetVersion = 0;
    std::map<SubscriptionId, Query> m_queries;
    std::map<std::uint64_t, std::shared_ptr<PendingAction>> m_actions;
    std::uint64_t m_nextQueryId = 0;
    std::uint64_t m_nextRequestId = 0;

    ConnectionState m_state = ConnectionState::connecting;
    std::map<std::uint64_t, StateCallback> m_stateObservers;
    std::uint64_t m_nextObserverId = 1;
    async::TimerId m_reconnectTimer = async::kNoTimer;
    async::TimerId m_idleTimer = async::kNoTimer;
    async::TaskScope m_tasks;
};

} // namespace quillo::auth
