/*
 * Keeps one websocket to the backend and runs live queries and single actions over it.
 * startOpening begins an attempt, runOpen gets an identity token, connects and sends the first
 * messages, and onSocketOpen registers the held queries. Incoming text passes through onText to
 * the apply overloads, which call query callbacks or complete a waiting action. Queries outlive a
 * lost socket and are the reason to reconnect; actions fail with it, unless a first identity
 * refusal is being retried. After close nothing opens again.
 */
#include "quillo/auth/BackendClient.h"

#include <QUuid>
#include <QWebSocket>

#include <algorithm>
#include <utility>

#include "quillo/async/MainThread.h"

namespace quillo::auth {

namespace {

// The codes 1 to 7 are each passed at one place in the code below, so a code identifies the kind
// of failure.
CloudTokenFetchError backendError(int code, async::ErrorKind kind, std::string description)
{
    return async::Error{"quillo.auth.backend", code, kind, std::move(description)};
}

// Tells a refusal that carries provision details from other token errors. runOpen does not retry
// the former, since it completes the queries with the error instead.
bool isProvisionFailure(const CloudTokenFetchError &error)
{
    const auto *typed = std::get_if<CloudTokenError>(&error);
    return typed && typed->details().has_value();
}

// A token cancelled by either of two tokens, kept with its two links.
struct LinkedCancellation {
    LinkedCancellation(const async::CancellationToken &first, const async::CancellationToken &second)
        : source(first), link(second.onCancel([source = source]() mutable { source.cancel(); }))
    {
    }
    // Must stay declared before link: members are initialised in declaration order, and the
    // callback given to link copies source.
    async::CancellationSource source;
    async::CancellationRegistration link;
};

} // namespace

// The session id is made once per client and goes out in every connect message, so reconnects
// share it. Tasks run under the token of m_closeSource, which is how close reaches a running
// runOpen.
BackendClient::BackendClient(Options options, QObject *parent)
    : QObject(parent),
      m_options(std::move(options)),
      m_clock(m_options.clock ? m_options.clock : &async::SystemClock::shared()),
      m_sessionId(QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString()),
      m_tasks(m_closeSource.token())
{
}

BackendClient::~BackendClient()
{
    close();
}

CloudTokenFetchError BackendClient::connectionLost()
{
    return backendError(1, async::ErrorKind::Network, "The backend connection was lost");
}

// Doubles the delay once per failure until it reaches the cap. With first 1 s and cap 30 s, 0
// failures give 1 s, 3 give 8 s, and 5 reach 32 s, which is cut to 30 s. Stopping the loop at the
// cap also keeps a large failure count from overflowing the duration.
async::Duration BackendClient::backoff(unsigned failures, async::Duration first, async::Duration cap)
{
    async::Duration delay = first;
    for (unsigned i = 0; i < failures && delay < cap; ++i)
        delay *= 2;
    return std::min(delay, cap);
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
    QPointer<BackendClient> self(this);
    // The loop runs over a copy because a callback may add or remove observers. It may also close
    // or destroy the client, hence the check before each call.
    const auto observers = m_stateObservers;
    for (const auto &[id, callback] : observers) {
        if (!self || m_closed)
            return;
        callback(state);
    }
}

std::uint64_t BackendClient::observeConnectionState(StateCallback callback)
{
    const auto id = m_nextObserverId++;
    m_stateObservers.emplace(id, std::move(callback));
    return id;
}

void BackendClient::removeConnectionStateObserver(std::uint64_t id)
{
    m_stateObservers.erase(id);
}

// Ends the client for good; later calls return at once. Waiting actions and a pending attempt fail
// with connectionLost, but queries and state observers are dropped without a last callback.
void BackendClient::close()
{
    if (m_closed)
        return;
    // Set before anything is cancelled or completed, so that code woken by the steps below finds
    // the client closed and cannot start a new socket.
    m_closed = true;
    m_closeSource.cancel();
    cancelTimers();
    m_queries.clear();
    m_stateObservers.clear();
    failActions(connectionLost());
    // The attempt has to be completed here, because a cancelled runOpen returns without touching
    // it and ensureOpen callers would keep waiting.
    if (auto attempt = std::exchange(m_openAttempt, nullptr); attempt && !attempt->done.isSet()) {
        attempt->result = fail(connectionLost());
        attempt->done.set();
    }
    discardSocket();
    m_phase = Phase::closed;
}

void BackendClient::discardSocket()
{
    if (!m_socket)
        return;
    // Signals are cut before the abort, so that a deliberate close does not come back through
    // onSocketDisconnected. Deletion is deferred because this can run inside one of the socket's
    // own signal handlers.
    m_socket->disconnect(this);
    m_socket->abort();
    m_socket->deleteLater();
    m_socket = nullptr;
}

void BackendClient::cancelTimers()
{
    if (m_reconnectTimer != async::kNoTimer)
        m_clock->cancel(std::exchange(m_reconnectTimer, async::kNoTimer));
    if (m_idleTimer != async::kNoTimer)
        m_clock->cancel(std::exchange(m_idleTimer, async::kNoTimer));
}

// Outside the open phase the message is dropped, not queued. Queries and unsent actions reach a
// new socket through onSocketOpen instead.
void BackendClient::send(const nlohmann::json &message)
{
    if (m_socket && m_phase == Phase::open)
        m_socket->sendTextMessage(QString::fromStdString(message.dump()));
}

void BackendClient::sendAuthenticate(const std::optional<std::string> &identityToken)
{
    send(syncAuthenticateMessage(identityToken, m_identityVersion));
    // Each authenticate message carries the version before the increment: the first on a socket
    // sends 0 and leaves 1. apply compares the server's identity version with this count.
    ++m_identityVersion;
}

void BackendClient::failActions(const CloudTokenFetchError &error)
{
    // The map is emptied before any action completes, so a woken action that erases its id or adds
    // a new one cannot disturb the loop.
    for (auto &[id, pending] : std::exchange(m_actions, {})) {
        pending->result = fail(error);
        pending->done.set();
    }
}

// ---- opening a socket ------------------------------------------------------

std::shared_ptr<BackendClient::OpenAttempt> BackendClient::startOpening()
{
    if (m_openAttempt)
        return m_openAttempt;
    auto attempt = std::make_shared<OpenAttempt>();
    if (m_closed) {
        attempt->result = fail(connectionLost());
        attempt->done.set();
        return attempt;
    }
    m_openAttempt = attempt;
    m_phase = Phase::opening;
    // This attempt takes the place of a planned reconnect; a timer left running would also keep
    // scheduleReconnect from planning the next one.
    if (m_reconnectTimer != async::kNoTimer)
        m_clock->cancel(std::exchange(m_reconnectTimer, async::kNoTimer));
    setState(ConnectionState::connecting);
    QPointer<BackendClient> self(this);
    m_tasks.start([self, attempt](async::CancellationToken token) { return runOpen(self, attempt, token); });
    return attempt;
}

// Static, with its own references to the client and the attempt, because the client can be
// destroyed during either await. After each await self is checked before it is used. On
// cancellation it just returns, as close has completed the attempt.
QCoro::Task<> BackendClient::runOpen(QPointer<BackendClient> self, std::shared_ptr<OpenAttempt> attempt,
                                     async::CancellationToken token)
{
    if (!self || token.isCancelled())
        co_return;
    const auto url = syncSocketURL(self->m_options.deploymentURL);
    if (!url) {
        // A missing socket address will not cure itself, so this failure is not retried and the
        // queries end with it.
        self->openFailed(attempt, CloudTokenError::notConfigured(), false);
        co_return;
    }
    std::optional<std::string> identity;
    if (self->isSignedIn()) {
        // A token left by loginFromCache is used once, which saves a second call to the provider.
        // Later reconnects find it empty and fetch their own.
        if (self->m_freshIdentityToken) {
            identity = std::exchange(self->m_freshIdentityToken, std::nullopt);
        } else {
            // The copy lives in this frame: the client may be closed while the
            // provider runs.
            auto provider = self->m_options.identityTokenProvider;
            auto providing = provider(token);
            auto provided = co_await std::move(providing);
            if (!self || token.isCancelled())
                co_return;
            if (!provided) {
                self->openFailed(attempt, provided.error(), !isProvisionFailure(provided.error()));
                co_return;
            }
            identity = std::move(*provided);
        }
    }

    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, self.data());
    self->m_socket = socket;
    async::OneShotEvent opened;
    QObject::connect(socket, &QWebSocket::connected, self.data(), [opened] { opened.set(); });
    // Setting the event here wakes the wait below when the connection fails. Before the open phase
    // that wait handles the failure, so onSocketDisconnected is called only for a socket that had
    // been open.
    QObject::connect(socket, &QWebSocket::disconnected, self.data(), [self, opened, socket] {
        opened.set();
        if (self && self->m_socket == socket && self->m_phase == Phase::open)
            self->onSocketDisconnected();
    });
    QObject::connect(socket, &QWebSocket::textMessageReceived, self.data(), [self, socket](const QString &text) {
        if (self && self->m_socket == socket)
            self->onText(text);
    });
    // The event is set by success, by a disconnect or by this deadline, so waking up says nothing
    // about the outcome; the socket's state is checked for that further down.
    const async::TimerId deadline = self->m_clock->schedule(self->m_options.openTimeout, [opened] { opened.set(); });
    socket->open(*url);
    co_await opened.wait(token);
    // Gone, the client leaves the deadline to fire into the event alone: the
    // clock may be gone too.
    if (!self)
        co_return;
    self->m_clock->cancel(deadline);
    if (token.isCancelled())
        co_return;
    // The socket was discarded or replaced during the wait, so this run no longer speaks for the
    // client.
    if (self->m_socket != socket)
        co_return;
    if (socket->state() != QAbstractSocket::ConnectedState) {
        self->log("connect: failed");
        self->openFailed(attempt, backendError(2, async::ErrorKind::Network, "Could not connect to the backend"), true);
        co_return;
    }
    // The phase has to be open before the first send, which would otherwise drop the message. The
    // versions count from zero on each socket, while the connection count and the highest
    // timestamp carry over from earlier ones.
    self->m_phase = Phase::open;
    self->m_serverVersion = {};
    self->m_querySetVersion = 0;
    self->m_identityVersion = 0;
    self->send(syncConnectMessage(self->m_sessionId, self->m_connectionCount, self->m_lastCloseReason,
                                  self->m_maxObservedTimestamp));
    ++self->m_connectionCount;
    self->sendAuthenticate(identity);
    if (identity)
        self->log("connect: authenticating identityTokenLength=" + std::to_string(identity->size()));
    self->onSocketOpen(attempt);
}

// Brings a new socket up to date before anyone waiting for it continues. With three held queries,
// one message adds all three on version 0, and the query set is then at version 1.
void BackendClient::onSocketOpen(const std::shared_ptr<OpenAttempt> &attempt)
{
    if (!m_queries.empty()) {
        std::vector<SyncQueryModification> adds;
        for (const auto &[id, query] : m_queries)
            adds.push_back(SyncQueryAdd{id, query.udfPath, query.args});
        send(syncModifyQuerySetMessage(m_querySetVersion, adds));
        ++m_querySetVersion;
    }
    for (auto &[id, pending] : m_actions) {
        // Actions are unsent here after a first identity refusal, when dropSocket keeps them and
        // clears the flag. They go out under their old ids, so the coroutines waiting for them
        // need not know.
        if (!pending->sent) {
            send(syncActionMessage(id, pending->udfPath, pending->args));
            pending->sent = true;
        }
    }
    armIdleTimer();
    if (m_openAttempt == attempt)
        m_openAttempt.reset();
    log("connect: websocket open signedIn=" + std::string(isSignedIn() ? "true" : "false") +
        " connectionCount=" + std::to_string(m_connectionCount - 1));
    attempt->result = Result<void, CloudTokenFetchError>();
    attempt->done.set();
    setState(ConnectionState::connected);
}

// Ends an attempt that got no working socket. Waiting actions fail either way; with retry the
// queries are kept for a later reconnect, without it they complete with the error.
void BackendClient::openFailed(const std::shared_ptr<OpenAttempt> &attempt, const CloudTokenFetchError &error,
                               bool retry)
{
    discardSocket();
    m_phase = Phase::closed;
    if (m_openAttempt == attempt)
        m_openAttempt.reset();
    attempt->result = fail(error);
    attempt->done.set();
    failActions(error);
    if (retry) {
        m_lastCloseReason = "ConnectFailed";
        scheduleReconnect();
    } else {
        failEverything(error);
    }
}

// Returns at once on an open socket, otherwise waits for the shared attempt. Cancelling ends only
// this caller's wait; the attempt goes on for the others.
QCoro::Task<Result<void, CloudTokenFetchError>> BackendClient::ensureOpen(async::CancellationToken cancel)
{
    if (m_closed)
        co_return fail(connectionLost());
    if (m_phase == Phase::open)
        co_return Result<void, CloudTokenFetchError>();
    auto attempt = startOpening();
    if (!co_await attempt->done.wait(cancel))
        co_return fail(CloudTokenFetchError(async::Error::cancelled()));
    co_return *attempt->result;
}

// ---- losing a socket -------------------------------------------------------

void BackendClient::dropSocket(const std::string &reason, const std::optional<CloudTokenFetchError> &failure,
                               bool immediately)
{
    discardSocket();
    m_phase = Phase::closed;
    m_lastCloseReason = reason;
    if (m_idleTimer != async::kNoTimer)
        m_clock->cancel(std::exchange(m_idleTimer, async::kNoTimer));
    if (failure) {
        failActions(*failure);
    } else {
        for (auto &[id, pending] : m_actions)
            pending->sent = false;
    }
    setState(ConnectionState::connecting);
    // An immediate restart is worthwhile only if something is waiting. With neither queries nor
    // actions, scheduleReconnect does nothing either, and the client stays without a socket until
    // the next request.
    if (immediately && (!m_queries.empty() || !m_actions.empty()))
        startOpening();
    else
        scheduleReconnect();
}

void BackendClient::failEverything(const CloudTokenFetchError &error)
{
    failActions(error);
    QPointer<BackendClient> self(this);
    // The queries are moved out first, so a callback can subscribe again without changing the map
    // being walked. The remaining callbacks are skipped if one of them closes or destroys the
    // client.
    for (auto &[id, query] : std::exchange(m_queries, {})) {
        if (!self || m_closed)
            return;
        if (query.onCompletion)
            query.onCompletion(error);
    }
}

void BackendClient::onSocketDisconnected()
{
    std::string reason = m_socket ? m_socket->closeReason().toStdString() : std::string();
    log("connection: lost");
    dropSocket(reason.empty() ? "ServerClosed" : reason, connectionLost(), false);
}

// Only queries justify a reconnect, since an action opens a socket by itself through ensureOpen.
// At most one timer is pending. The count raised here goes back to zero on an accepted transition
// or an action response, not on the mere opening of a socket.
void BackendClient::scheduleReconnect()
{
    if (m_closed || m_queries.empty() || m_reconnectTimer != async::kNoTimer)
        return;
    const auto delay = backoff(m_failedAttempts, m_options.reconnectDelay, m_options.maxReconnectDelay);
    ++m_failedAttempts;
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
    log("connection: reconnecting in " + std::to_string(milliseconds) + "ms");
    QPointer<BackendClient> self(this);
    m_reconnectTimer = m_clock->schedule(delay, [self] {
        // The client's state is touched on the main thread only, so the timer posts its work
        // there. By then the client may be gone, the last query removed or another attempt begun,
        // and each is checked again.
        async::postToMainThread([self] {
            if (!self || self->m_closed)
                return;
            self->m_reconnectTimer = async::kNoTimer;
            if (self->m_queries.empty() || self->m_phase != Phase::closed)
                return;
            self->startOpening();
        });
    });
}

void BackendClient::armIdleTimer()
{
    if (m_idleTimer != async::kNoTimer)
        m_clock->cancel(m_idleTimer);
    QPointer<BackendClient> self(this);
    // The timer's id is known only after schedule returns, so the callback reads it through this
    // shared cell. If a message rearms the timer after the callback was posted, the ids differ and
    // the stale callback does nothing.
    auto id = std::make_shared<async::TimerId>(async::kNoTimer);
    m_idleTimer = m_clock->schedule(m_options.idleTimeout, [self, id] {
        async::postToMainThread([self, id] {
            if (!self || self->m_closed || self->m_idleTimer != *id || self->m_phase != Phase::open)
                return;
            self->m_idleTimer = async::kNoTimer;
            self->log("connection: no message from the server for a while; restarting");
            self->dropSocket("Idle", connectionLost(), false);
        });
    });
    *id = m_idleTimer;
}

// ---- requests --------------------------------------------------------------

QCoro::Task<Result<void, CloudTokenFetchError>> BackendClient::loginFromCache(async::CancellationToken cancel)
{
    if (!isSignedIn())
        co_return fail(CloudTokenFetchError(CloudTokenError::notConfigured()));
    if (m_closed)
        co_return fail(connectionLost());
    // No identity token is fetched for a socket it may not travel on.
    if (!syncSocketURL(m_options.deploymentURL))
        co_return fail(CloudTokenFetchError(CloudTokenError::notConfigured()));
    QPointer<BackendClient> self(this);
    // The provider is cancelled either by the caller or by close. The checks after the await tell
    // the two apart, so a closed client reports a lost connection and not a cancellation.
    LinkedCancellation linked(cancel, m_closeSource.token());
    auto provider = m_options.identityTokenProvider;
    auto providing = provider(linked.source.token());
    auto provided = co_await std::move(providing);
    if (!self || m_closed)
        co_return fail(connectionLost());
    if (cancel.isCancelled())
        co_return fail(CloudTokenFetchError(async::Error::cancelled()));
    if (!provided)
        co_return fail(provided.error());
    // A new login starts with a clean count, so its first refusal is again answered with a fresh
    // token.
    m_authRefusals = 0;
    if (m_phase == Phase::open) {
        sendAuthenticate(*provided);
        co_return Result<void, CloudTokenFetchError>();
    }
    if (m_phase == Phase::closed)
        m_freshIdentityToken = *provided;
    // Read before the wait, because the phase has changed by the time ensureOpen returns.
    const bool wasOpening = m_phase == Phase::opening;
    auto opened = co_await ensureOpen(cancel);
    if (!opened)
        co_return opened;
    if (!self || m_closed)
        co_return fail(connectionLost());
    // A socket that was already opening signed in with a token of its own.
    if (wasOpening)
        sendAuthenticate(*provided);
    co_return Result<void, CloudTokenFetchError>();
}

// Opens a socket if needed, registers the request under a new id and waits until a response, a
// failure or the caller's cancellation. The shared entry keeps the result readable even if the
// client is gone by then.
QCoro::Task<Result<nlohmann::json, CloudTokenFetchError>> BackendClient::action(std::string name, nlohmann::json args,
                                                                                async::CancellationToken cancel)
{
    QPointer<BackendClient> self(this);
    auto opened = co_await ensureOpen(cancel);
    if (!opened)
        co_return fail(opened.error());
    if (!self || m_closed)
        co_return fail(connectionLost());
    const auto id = m_nextRequestId++;
    auto pending = std::make_shared<PendingAction>();
    pending->udfPath = name;
    pending->args = args;
    m_actions.emplace(id, pending);
    send(syncActionMessage(id, name, args));
    pending->sent = true;
    const bool answered = co_await pending->done.wait(cancel);
    // After a cancellation the entry would still be in the map; once it is erased, a late response
    // finds no match and is ignored.
    if (self)
        m_actions.erase(id);
    if (!answered)
        co_return fail(CloudTokenFetchError(async::Error::cancelled()));
    co_return *pending->result;
}

// Sends the query at once on an open socket. During an attempt it is only stored, as onSocketOpen
// adds all the stored queries, and a pending reconnect timer is left to run its delay. On a closed
// client the id is returned but no callback will follow.
BackendClient::SubscriptionId BackendClient::subscribe(std::string name, nlohmann::json args, ValueCallback onValue,
                                                       CompletionCallback onCompletion)
{
    const auto id = m_nextQueryId++;
    if (m_closed)
        return id;
    m_queries.emplace(id, Query{name, args, std::move(onValue), std::move(onCompletion)});
    if (m_phase == Phase::open) {
        send(syncModifyQuerySetMessage(m_querySetVersion, {SyncQueryAdd{id, std::move(name), std::move(args)}}));
        ++m_querySetVersion;
    } else if (m_phase == Phase::closed && m_reconnectTimer == async::kNoTimer) {
        startOpening();
    }
    return id;
}

void BackendClient::unsubscribe(SubscriptionId id)
{
    // Without an open socket, forgetting the query is enough: the next socket is told only about
    // the queries still held.
    if (m_queries.erase(id) == 0 || m_phase != Phase::open)
        return;
    send(syncModifyQuerySetMessage(m_querySetVersion, {SyncQueryRemove{id}}));
    ++m_querySetVersion;
}

// ---- the server's messages -------------------------------------------------

void BackendClient::onText(const QString &text)
{
    auto message = parseSyncServerMessage(text.toStdString());
    if (!message) {
        log("sync: malformed message from the server: " + message.error());
        dropSocket("MalformedMessage",
                   backendError(6, async::ErrorKind::InvalidInput,
                                "The backend sent a malformed message (" + message.error() + ")"),
                   false);
        return;
    }
    // Any well-formed message counts as a sign of life, even one of an ignored type. A malformed
    // one never gets here, and its socket is dropped with the queries kept.
    armIdleTimer();
    if (const auto *transition = std::get_if<SyncTransition>(&*message)) {
        apply(*transition);
    } else if (const auto *response = std::get_if<SyncActionResponse>(&*message)) {
        apply(*response);
    } else if (const auto *authError = std::get_if<SyncAuthError>(&*message)) {
        onAuthError(authError->error);
    } else if (const auto *fatal = std::get_if<SyncFatalError>(&*message)) {
        log("sync: fatal error from the server: " + fatal->error);
        dropSocket("FatalError",
                   backendError(5, async::ErrorKind::Unavailable, "The backend ended the connection: " + fatal->error),
                   false);
    } else if (const auto *other = std::get_if<SyncOtherMessage>(&*message)) {
        log("sync: ignored a message type=" + other->type);
    }
}

// Applies the server's changes to the held queries. Transitions form a chain, each starting at the
// version where the last one ended; a gap means missed changes, so the socket is replaced and the
// queries are added afresh.
void BackendClient::apply(const SyncTransition &transition)
{
    if (!(transition.startVersion == m_serverVersion)) {
        log("sync: transition from a version not held; restarting");
        dropSocket("VersionMismatch", connectionLost(), false);
        return;
    }
    m_serverVersion = transition.endVersion;
    m_maxObservedTimestamp = std::max(m_maxObservedTimestamp.value_or(0), transition.endVersion.ts);
    m_failedAttempts = 0;
    // The server has reached the latest identity sent to it, so earlier refusals no longer count.
    // After one authenticate message m_identityVersion is 1, and an end version of 0 would not be
    // enough.
    if (transition.endVersion.identity >= m_identityVersion)
        m_authRefusals = 0;
    QPointer<BackendClient> self(this);
    for (const auto &modification : transition.modifications) {
        // A callback in this loop can destroy or close the client or lose the socket, and the rest
        // of the transition then no longer applies.
        if (!self || m_closed || m_phase != Phase::open)
            return;
        if (const auto *updated = std::get_if<SyncQueryUpdated>(&modification)) {
            const auto found = m_queries.find(updated->queryId);
            if (found == m_queries.end())
                continue;
            // Copied because the callback may unsubscribe its own query, which would destroy the
            // stored function while it runs. A query not found above was unsubscribed before this
            // change arrived.
            const auto callback = found->second.onValue;
            if (callback)
                callback(updated->value);
        } else if (const auto *failed = std::get_if<SyncQueryFailed>(&modification)) {
            const auto found = m_queries.find(failed->queryId);
            if (found == m_queries.end())
                continue;
            const auto callback = found->second.onCompletion;
            // The server still lists a failed query, so unsubscribe also sends a removal. In the
            // branch below the server has removed the query itself, and erasing it here is enough.
            unsubscribe(failed->queryId);
            if (callback)
                callback(backendError(4, async::ErrorKind::Unavailable, failed->errorMessage));
        } else {
            const auto queryId = std::get<SyncQueryRemoved>(modification).queryId;
            const auto found = m_queries.find(queryId);
            if (found == m_queries.end())
                continue;
            const auto callback = found->second.onCompletion;
            m_queries.erase(found);
            if (callback)
                callback(std::nullopt);
        }
    }
}

void BackendClient::apply(const SyncActionResponse &response)
{
    m_failedAttempts = 0;
    m_authRefusals = 0;
    const auto found = m_actions.find(response.requestId);
    if (found == m_actions.end())
        return;
    // The copy keeps the entry alive after the erase, until the result is stored and the waiting
    // action is woken.
    auto pending = found->second;
    m_actions.erase(found);
    if (response.success)
        pending->result = response.result;
    else
        pending->result = fail(backendError(3, async::ErrorKind::Unavailable, response.errorMessage));
    pending->done.set();
}

// The first refusal while signed in may only mean a stale token: the socket is replaced at once,
// runOpen asks the provider again, and the actions are kept. A second refusal, or one while signed
// out, ends the queries and actions with an error and plans no reconnect.
void BackendClient::onAuthError(const std::string &error)
{
    ++m_authRefusals;
    if (isSignedIn() && m_authRefusals == 1) {
        log("auth: identity refused; fetching a fresh identity token");
        dropSocket("AuthError", std::nullopt, true);
        return;
    }
    log("auth: identity refused again; giving up");
    const CloudTokenFetchError refused =
        isSignedIn()
            ? CloudTokenFetchError(
                  CloudTokenError::provisionFailed(ProvisionFailureDetails{ProvisionErrorCode::invalidToken(), error}))
            : backendError(7, async::ErrorKind::PermissionDenied, "The backend refused the connection: " + error);
    discardSocket();
    m_phase = Phase::closed;
    m_lastCloseReason = "AuthError";
    if (m_idleTimer != async::kNoTimer)
        m_clock->cancel(std::exchange(m_idleTimer, async::kNoTimer));
    setState(ConnectionState::connecting);
    failEverything(refused);
}

} // namespace quillo::auth
