#include "quillo/auth/BackendClient.h"

#include <QWebSocket>

#include <utility>

#include "quillo/async/MainThread.h"
#include "quillo/auth/HubTokenExchange.h"

namespace quillo::auth {

namespace {

CloudTokenFetchError backendError(int code, async::ErrorKind kind, std::string description)
{
    return async::Error{"quillo.auth.backend", code, kind, std::move(description)};
}

} // namespace

BackendClient::BackendClient(Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : &async::SystemClock::shared())
{
}

BackendClient::~BackendClient()
{
    if (m_reconnectTimer != async::kNoTimer)
        m_clock->cancel(m_reconnectTimer);
    m_subscriptions.clear();
    m_stateObservers.clear();
    // Whoever still waits hears that the connection is gone.
    if (auto pending = std::exchange(m_pendingAuth, nullptr)) {
        pending->result = fail(connectionLost());
        pending->done.set();
    }
    for (auto &[id, pending] : std::exchange(m_actions, {})) {
        pending->result = fail(connectionLost());
        pending->done.set();
    }
    if (m_socketOpened)
        m_socketOpened->set();
    if (auto establishing = std::exchange(m_establishing, nullptr); establishing && !establishing->done.isSet()) {
        establishing->result = fail(connectionLost());
        establishing->done.set();
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        delete m_socket;
    }
}

CloudTokenFetchError BackendClient::connectionLost()
{
    return backendError(1, async::ErrorKind::Network, "The backend connection was lost");
}

void BackendClient::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log("[BackendClient] " + line);
}

void BackendClient::setState(ConnectionState state)
{
    if (m_state == state)
        return;
    m_state = state;
    const auto observers = m_stateObservers;
    for (const auto &[id, callback] : observers)
        callback(state);
}

std::uint64_t BackendClient::observeConnectionState(StateCallback callback)
{
    const auto id = m_nextId++;
    m_stateObservers.emplace(id, std::move(callback));
    return id;
}

void BackendClient::removeConnectionStateObserver(std::uint64_t id)
{
    m_stateObservers.erase(id);
}

void BackendClient::send(const nlohmann::json &frame)
{
    if (m_socket && m_socketConnected)
        m_socket->sendTextMessage(QString::fromStdString(frame.dump()));
}

QCoro::Task<Result<void, CloudTokenFetchError>> BackendClient::ensureConnected(async::CancellationToken cancel)
{
    if (m_open)
        co_return Result<void, CloudTokenFetchError>();
    if (!m_establishing) {
        m_establishing = std::make_shared<Establishing>();
        auto establishing = m_establishing;
        QPointer<BackendClient> self(this);
        m_tasks.start([self, establishing](async::CancellationToken) { return establish(self, establishing); });
    }
    auto establishing = m_establishing;
    if (!co_await establishing->done.wait(cancel))
        co_return fail(CloudTokenFetchError(async::Error::cancelled()));
    co_return *establishing->result;
}

QCoro::Task<> BackendClient::establish(QPointer<BackendClient> self, std::shared_ptr<Establishing> establishing)
{
    auto finish = [&](Result<void, CloudTokenFetchError> result) {
        establishing->result = std::move(result);
        if (self && self->m_establishing == establishing)
            self->m_establishing.reset();
        establishing->done.set();
    };
    const QUrl url = self->m_options.deploymentURL;
    const QString scheme = url.scheme().toLower();
    if ((scheme != "ws" && scheme != "wss") || !isCredentialSafeURL(url)) {
        finish(fail(CloudTokenFetchError(CloudTokenError::notConfigured())));
        co_return;
    }
    self->setState(ConnectionState::connecting);
    if (self->m_socket) {
        self->m_socket->disconnect(self.data());
        self->m_socket->abort();
        self->m_socket->deleteLater();
    }
    self->m_socketConnected = false;
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, self.data());
    self->m_socket = socket;
    auto opened = std::make_shared<async::OneShotEvent>();
    self->m_socketOpened = opened;
    QObject::connect(socket, &QWebSocket::connected, self.data(), [self, opened] {
        if (self)
            self->m_socketConnected = true;
        opened->set();
    });
    QObject::connect(socket, &QWebSocket::disconnected, self.data(), [self, opened, socket] {
        opened->set();
        if (self && self->m_socket == socket)
            self->onDisconnected();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, self.data(), [self](const QString &text) {
        if (self)
            self->onText(text);
    });
    const async::TimerId deadline = self->m_clock->schedule(self->m_options.openTimeout, [opened] { opened->set(); });
    socket->open(url);
    co_await opened->wait();
    if (!self) {
        establishing->result = fail(connectionLost());
        establishing->done.set();
        co_return;
    }
    self->m_clock->cancel(deadline);
    if (!self->m_socketConnected || self->m_socket != socket) {
        socket->abort();
        self->log("connect: failed");
        finish(fail(backendError(2, async::ErrorKind::Network, "Could not connect to the backend")));
        if (self)
            self->scheduleReconnect();
        co_return;
    }
    if (self->isSignedIn()) {
        auto signedIn = co_await self->authenticate({});
        if (!self) {
            establishing->result = fail(connectionLost());
            establishing->done.set();
            co_return;
        }
        if (!signedIn) {
            socket->abort();
            finish(fail(signedIn.error()));
            co_return;
        }
    }
    self->m_open = true;
    for (const auto &[id, subscription] : self->m_subscriptions)
        self->send({{"type", "subscribe"}, {"id", id}, {"name", subscription.name}, {"args", subscription.args}});
    self->setState(ConnectionState::connected);
    self->log("connect: websocket open signedIn=" + std::string(self->isSignedIn() ? "true" : "false"));
    finish(Result<void, CloudTokenFetchError>());
}

QCoro::Task<Result<void, CloudTokenFetchError>> BackendClient::authenticate(async::CancellationToken cancel)
{
    QPointer<BackendClient> self(this);
    auto provided = co_await m_options.identityTokenProvider();
    if (!self)
        co_return fail(connectionLost());
    if (!provided)
        co_return fail(provided.error());
    auto pending = std::make_shared<PendingAction>();
    m_pendingAuth = pending;
    send({{"type", "authenticate"}, {"token", *provided}});
    if (!co_await pending->done.wait(cancel))
        co_return fail(CloudTokenFetchError(async::Error::cancelled()));
    if (!self)
        co_return fail(connectionLost());
    if (!*pending->result)
        co_return fail(pending->result->error());
    co_return Result<void, CloudTokenFetchError>();
}

QCoro::Task<Result<void, CloudTokenFetchError>> BackendClient::loginFromCache(async::CancellationToken cancel)
{
    if (!isSignedIn())
        co_return fail(CloudTokenFetchError(CloudTokenError::notConfigured()));
    const bool wasOpen = m_open;
    auto connected = co_await ensureConnected(cancel);
    if (!connected || !wasOpen)
        co_return connected;
    co_return co_await authenticate(cancel);
}

QCoro::Task<Result<nlohmann::json, CloudTokenFetchError>> BackendClient::action(std::string name, nlohmann::json args,
                                                                                async::CancellationToken cancel)
{
    QPointer<BackendClient> self(this);
    auto connected = co_await ensureConnected(cancel);
    if (!connected)
        co_return fail(connected.error());
    if (!self)
        co_return fail(connectionLost());
    const auto id = m_nextId++;
    auto pending = std::make_shared<PendingAction>();
    m_actions.emplace(id, pending);
    send({{"type", "action"}, {"id", id}, {"name", name}, {"args", std::move(args)}});
    const bool answered = co_await pending->done.wait(cancel);
    if (self)
        m_actions.erase(id);
    if (!answered)
        co_return fail(CloudTokenFetchError(async::Error::cancelled()));
    co_return *pending->result;
}

BackendClient::SubscriptionId BackendClient::subscribe(std::string name, nlohmann::json args, ValueCallback onValue,
                                                       CompletionCallback onCompletion)
{
    const auto id = m_nextId++;
    m_subscriptions.emplace(id, Subscription{name, args, std::move(onValue), std::move(onCompletion)});
    if (m_open) {
        send({{"type", "subscribe"}, {"id", id}, {"name", std::move(name)}, {"args", std::move(args)}});
    } else {
        // Subscribes once connected; a failure to connect is retried.
        QPointer<BackendClient> self(this);
        m_tasks.start([self](async::CancellationToken token) -> QCoro::Task<> {
            if (!self)
                co_return;
            auto connected = co_await self->ensureConnected(token);
            (void)connected;
        });
    }
    return id;
}

void BackendClient::unsubscribe(SubscriptionId id)
{
    if (m_subscriptions.erase(id) > 0)
        send({{"type", "unsubscribe"}, {"id", id}});
}

void BackendClient::onText(const QString &text)
{
    const auto frame = nlohmann::json::parse(text.toStdString(), nullptr, false);
    if (!frame.is_object() || !frame.contains("type") || !frame["type"].is_string())
        return;
    const std::string type = frame["type"].get<std::string>();
    const std::uint64_t id = frame.contains("id") && frame["id"].is_number_unsigned() ? frame["id"].get<std::uint64_t>() : 0;
    auto errorText = [&](const char *key) {
        return frame.contains(key) && frame[key].is_string() ? frame[key].get<std::string>() : std::string();
    };
    if (type == "authenticated" || type == "authError") {
        auto pending = std::exchange(m_pendingAuth, nullptr);
        if (!pending)
            return;
        if (type == "authenticated")
            pending->result = nlohmann::json();
        else
            pending->result = fail(CloudTokenFetchError(CloudTokenError::provisionFailed(
                ProvisionFailureDetails{ProvisionErrorCode::invalidToken(), errorText("message")})));
        pending->done.set();
    } else if (type == "actionResult") {
        const auto found = m_actions.find(id);
        if (found == m_actions.end())
            return;
        auto pending = found->second;
        m_actions.erase(found);
        if (frame.contains("error") && !frame["error"].is_null())
            pending->result = fail(backendError(3, async::ErrorKind::Unavailable, errorText("error")));
        else
            pending->result = frame.contains("value") ? frame["value"] : nlohmann::json();
        pending->done.set();
    } else if (type == "value") {
        const auto found = m_subscriptions.find(id);
        if (found != m_subscriptions.end() && frame.contains("value")) {
            const auto callback = found->second.onValue;
            callback(frame["value"]);
        }
    } else if (type == "subscriptionFailed" || type == "subscriptionEnded") {
        const auto found = m_subscriptions.find(id);
        if (found == m_subscriptions.end())
            return;
        const auto callback = found->second.onCompletion;
        m_subscriptions.erase(found);
        if (!callback)
            return;
        if (type == "subscriptionFailed")
            callback(backendError(4, async::ErrorKind::Unavailable, errorText("error")));
        else
            callback(std::nullopt);
    }
}

void BackendClient::onDisconnected()
{
    const bool wasOpen = m_open;
    m_open = false;
    m_socketConnected = false;
    if (auto pending = std::exchange(m_pendingAuth, nullptr)) {
        pending->result = fail(connectionLost());
        pending->done.set();
    }
    auto actions = std::exchange(m_actions, {});
    for (auto &[id, pending] : actions) {
        pending->result = fail(connectionLost());
        pending->done.set();
    }
    setState(ConnectionState::connecting);
    if (wasOpen) {
        log("connection: lost");
        scheduleReconnect();
    }
}

void BackendClient::scheduleReconnect()
{
    if (m_subscriptions.empty() || m_reconnectTimer != async::kNoTimer)
        return;
    QPointer<BackendClient> self(this);
    m_reconnectTimer = m_clock->schedule(m_options.reconnectDelay, [self] {
        async::postToMainThread([self] {
            if (!self)
                return;
            self->m_reconnectTimer = async::kNoTimer;
            if (self->m_subscriptions.empty() || self->m_open || self->m_establishing)
                return;
            self->m_tasks.start([self](async::CancellationToken token) -> QCoro::Task<> {
                if (!self)
                    co_return;
                auto connected = co_await self->ensureConnected(token);
                (void)connected;
            });
        });
    });
}

} // namespace quillo::auth
