#pragma once

// Our client of the cloud backend: one WebSocket to the deployment, JSON text
// frames, anonymous or signed in. Frames (each an object with a "type"):
//
//   client: {"type":"authenticate","token":<identity token>}
//           {"type":"action","id":n,"name":..,"args":{..}}
//           {"type":"subscribe","id":n,"name":..,"args":{..}}
//           {"type":"unsubscribe","id":n}
//   server: {"type":"authenticated"} | {"type":"authError","message":..}
//           {"type":"actionResult","id":n,"value":..} or with "error":<text>
//           {"type":"value","id":n,"value":..}
//           {"type":"subscriptionFailed","id":n,"error":<text>}
//           {"type":"subscriptionEnded","id":n}
//
// A signed-in client asks its identity-token provider for a token whenever it
// (re)connects and on loginFromCache(). When the connection drops, running
// actions fail, the state goes to connecting, and while subscriptions are
// held the client reconnects after a short delay, signs in again and
// subscribes again. Identity tokens travel only to wss (ws for loopback only).
// Log lines carry lengths and names, never a token.
//
// Lives on the thread that made it (its event loop runs it); callbacks come
// there.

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

class QWebSocket;

namespace quillo::auth {

class BackendClient : public QObject {
    Q_OBJECT

public:
    enum class ConnectionState { connecting, connected };
    using IdentityTokenProvider = std::function<QCoro::Task<Result<std::string, CloudTokenFetchError>>()>;
    using ValueCallback = std::function<void(const nlohmann::json &value)>;
    // Nothing: the subscription ended normally.
    using CompletionCallback = std::function<void(std::optional<CloudTokenFetchError> failure)>;
    using StateCallback = std::function<void(ConnectionState)>;
    using SubscriptionId = std::uint64_t;

    struct Options {
        QUrl deploymentURL;
        // Empty: an anonymous client.
        IdentityTokenProvider identityTokenProvider;
        async::Clock *clock = nullptr; // the system clock when null
        async::Duration reconnectDelay = std::chrono::seconds(1);
        async::Duration openTimeout = std::chrono::seconds(30);
        AuthLogSink log;
    };

    explicit BackendClient(Options options, QObject *parent = nullptr);
    ~BackendClient() override;

    bool isSignedIn() const { return static_cast<bool>(m_options.identityTokenProvider); }
    ConnectionState connectionState() const { return m_state; }

    // Connects (when not connected) and signs in with a fresh identity token.
    QCoro::Task<Result<void, CloudTokenFetchError>> loginFromCache(async::CancellationToken cancel = {});
    // Runs one action and gives its reply value.
    QCoro::Task<Result<nlohmann::json, CloudTokenFetchError>> action(std::string name, nlohmann::json args,
                                                                     async::CancellationToken cancel = {});
    // Subscribes (connecting when needed); values and at most one completion
    // follow.
    SubscriptionId subscribe(std::string name, nlohmann::json args, ValueCallback onValue,
                             CompletionCallback onCompletion);
    // No callback of that subscription comes after this.
    void unsubscribe(SubscriptionId id);
    // Called on every change of the connection state.
    std::uint64_t observeConnectionState(StateCallback callback);
    void removeConnectionStateObserver(std::uint64_t id);

private:
    struct Subscription {
        std::string name;
        nlohmann::json args;
        ValueCallback onValue;
        CompletionCallback onCompletion;
    };
    struct PendingAction {
        async::OneShotEvent done;
        std::optional<Result<nlohmann::json, CloudTokenFetchError>> result;
    };
    struct Establishing {
        async::OneShotEvent done;
        std::optional<Result<void, CloudTokenFetchError>> result;
    };

    QCoro::Task<Result<void, CloudTokenFetchError>> ensureConnected(async::CancellationToken cancel);
    static QCoro::Task<> establish(QPointer<BackendClient> self, std::shared_ptr<Establishing> establishing);
    QCoro::Task<Result<void, CloudTokenFetchError>> authenticate(async::CancellationToken cancel);
    void send(const nlohmann::json &frame);
    void onText(const QString &text);
    void onDisconnected();
    void scheduleReconnect();
    void setState(ConnectionState state);
    void log(const std::string &line) const;
    static CloudTokenFetchError connectionLost();

    Options m_options;
    async::Clock *m_clock;
    QWebSocket *m_socket = nullptr;
    bool m_open = false;          // the socket is open (and signed in, for a signed-in client)
    bool m_socketConnected = false;
    ConnectionState m_state = ConnectionState::connecting;
    std::shared_ptr<Establishing> m_establishing;
    std::shared_ptr<async::OneShotEvent> m_socketOpened;
    std::shared_ptr<PendingAction> m_pendingAuth;
    std::map<std::uint64_t, std::shared_ptr<PendingAction>> m_actions;
    std::map<SubscriptionId, Subscription> m_subscriptions;
    std::map<std::uint64_t, StateCallback> m_stateObservers;
    std::uint64_t m_nextId = 1;
    async::TimerId m_reconnectTimer = async::kNoTimer;
    async::TaskScope m_tasks;
};

} // namespace quillo::auth
