/*
 * Gets provider tokens from the backend, either by a single action call or through a live
 * subscription. Both routes pick a mode first, signed in when a session token exists and by
 * machine id otherwise, then build the call arguments from it and obtain the matching client. The
 * two clients are created on first use and shared by later calls. A generation counter, raised by
 * disconnect(), lets a coroutine that waited for a client notice that the connection was dropped
 * in the meantime.
 */
#include "quillo/auth/ConvexTokenFetcher.h"

#include <utility>

namespace quillo::auth {

namespace {

// The signed-in connection's identity token: a fresh exchange of the session
// token each time. Everything it needs is a parameter, so the exchange keeps
// its own copies in this frame whatever happens to the connection that asked.
QCoro::Task<Result<std::string, CloudTokenFetchError>>
provideIdentityToken(HubTokenExchangeOptions exchange, std::function<std::optional<std::string>()> getSessionToken,
                     async::CancellationToken cancel)
{
    // Read when the exchange starts, so a session that changed since the connection was made is
    // picked up. An unset callback, no token and an empty token all end in the same invalid-token
    // failure, with no request sent.
    auto session = getSessionToken ? getSessionToken() : std::nullopt;
    if (!session || session->empty())
        co_return fail(CloudTokenFetchError(CloudTokenError::provisionFailed(ProvisionFailureDetails{
            ProvisionErrorCode::invalidToken(), std::string(ConvexTokenFetcher::kSessionInvalidMessage)})));
    auto exchanging = exchangeHubJWT(std::move(*session), std::move(exchange), cancel);
    co_return co_await std::move(exchanging);
}

// The result for a caller whose wait spanned a disconnect(). It shares its domain with the
// undecodable reply in fetchTokens(), which has code 1 and kind InvalidInput.
CloudTokenFetchError stale()
{
    return async::Error{"quillo.auth.convex", 2, async::ErrorKind::Network, "The backend connection was lost"};
}

} // namespace

// Sends either expectSignedIn or machineId, depending on whether the mode holds a session token.
// The token itself stays out of the arguments. Without a reason, machine id "abc" gives
// {"machineId": "abc"}.
nlohmann::json ConvexTokenFetcher::Mode::args(std::optional<CloudTokenFetchReason> reason) const
{
    nlohmann::json object = nlohmann::json::object();
    if (sessionToken)
        object["expectSignedIn"] = true;
    else
        object["machineId"] = machineID;
    if (reason)
        object["reason"] = std::string(rawValue(*reason));
    return object;
}

ConvexTokenFetcher::ConvexTokenFetcher(ConvexTokenFetcherOptions options) : m_options(std::move(options)) {}

// The clients are closed outright and not just released, because a running request can hold its
// own shared pointer and would keep the connection alive.
ConvexTokenFetcher::~ConvexTokenFetcher()
{
    endSubscription();
    if (m_authenticatedClient)
        m_authenticatedClient->close();
    if (m_anonymousClient)
        m_anonymousClient->close();
}

void ConvexTokenFetcher::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log("[ConvexTokenFetcher] " + line);
}

// A session token wins over a machine id, and empty text counts as missing for both. The
// deployment address is checked before either callback is asked, so an unusable address is
// reported as notConfigured whatever the credentials.
Result<ConvexTokenFetcher::Mode, CloudTokenFetchError> ConvexTokenFetcher::chooseMode() const
{
    if (!isCredentialSafeURL(m_options.deploymentURL))
        return fail(CloudTokenFetchError(CloudTokenError::notConfigured()));
    auto session = m_options.getSessionToken ? m_options.getSessionToken() : std::nullopt;
    if (session && !session->empty())
        return Mode{std::move(session), {}};
    auto machineID = m_options.getMachineID ? m_options.getMachineID() : std::nullopt;
    if (machineID && !machineID->empty())
        return Mode{std::nullopt, std::move(*machineID)};
    return fail(CloudTokenFetchError(CloudTokenError::machineIDUnavailable()));
}

// The anonymous client is returned without waiting, while the signed-in one goes through
// loginFromCache() on each call, even when it already exists.
QCoro::Task<Result<std::shared_ptr<BackendClient>, CloudTokenFetchError>>
ConvexTokenFetcher::client(const Mode &mode, async::CancellationToken cancel)
{
    BackendClient::Options options;
    options.deploymentURL = m_options.deploymentURL;
    options.clock = m_options.clock;
    options.reconnectDelay = m_options.reconnectDelay;
    options.idleTimeout = m_options.idleTimeout;
    options.log = m_options.log;
    if (!mode.sessionToken) {
        if (!m_anonymousClient) {
            m_anonymousClient = std::make_shared<BackendClient>(std::move(options));
            log("client: anonymous websocket prepared machineIDLength=" + std::to_string(mode.machineID.size()));
        }
        co_return m_anonymousClient;
    }
    if (!m_authenticatedClient) {
        HubTokenExchangeOptions exchange;
        exchange.network = m_options.network;
        exchange.clock = m_options.clock;
        exchange.getAuthBaseURL = m_options.getAuthBaseURL;
        exchange.authBasePath = m_options.authBasePath;
        exchange.log = m_options.log;
        // Captures copies of the exchange options and the callback instead of this, so the
        // provider does not reach back into the fetcher when the client calls it later.
        options.identityTokenProvider = [exchange, getSessionToken = m_options.getSessionToken](
                                            async::CancellationToken token) {
            return provideIdentityToken(exchange, getSessionToken, std::move(token));
        };
        m_authenticatedClient = std::make_shared<BackendClient>(std::move(options));
    }
    // disconnect() may reset the member during the login below; this copy keeps the client alive
    // until the wait is over.
    std::shared_ptr<BackendClient> signedIn = m_authenticatedClient;
    const std::uint64_t generation = m_generation;
    // mode is a reference, which a coroutine frame does not copy, so its length is read before the
    // wait.
    const std::size_t sessionLength = mode.sessionToken->size();
    auto login = co_await signedIn->loginFromCache(cancel);
    if (!login)
        co_return fail(login.error());
    // A login can succeed on a client that disconnect() has already let go. Without this check the
    // caller would go on with a connection the fetcher no longer knows.
    if (generation != m_generation)
        co_return fail(stale());
    log("client: authenticated websocket prepared sessionLength=" + std::to_string(sessionLength));
    co_return signedIn;
}

QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
ConvexTokenFetcher::fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel)
{
    // Failures of the mode choice, the login and the action are passed on unchanged. The
    // generation is compared during the login only, so a reply to an action already under way is
    // still decoded and returned.
    auto mode = chooseMode();
    if (!mode)
        co_return fail(mode.error());
    const nlohmann::json args = mode->args(reason);
    auto prepared = co_await client(*mode, cancel);
    if (!prepared)
        co_return fail(prepared.error());
    // Held here: a disconnect() meanwhile closes it but does not free it.
    std::shared_ptr<BackendClient> backend = *prepared;
    auto reply = co_await backend->action("tokens:heartbeat", args, cancel);
    if (!reply)
        co_return fail(reply.error());
    auto envelope = ProvisionObservationEnvelope::decode(*reply);
    if (!envelope)
        co_return fail(CloudTokenFetchError(
            async::Error{"quillo.auth.convex", 1, async::ErrorKind::InvalidInput, envelope.error().description}));
    log("fetchTokens: reason=" + std::string(rawValue(reason)) + " status=" + std::string(rawValue(envelope->status)));
    co_return *envelope;
}

// Both registrations are removed through the client that issued them, which need not be the one a
// new mode would choose. The three fields are cleared together, so a second call does nothing.
void ConvexTokenFetcher::endSubscription()
{
    if (m_subscribedClient) {
        if (m_observation)
            m_subscribedClient->unsubscribe(*m_observation);
        if (m_stateObservation)
            m_subscribedClient->removeConnectionStateObserver(*m_stateObservation);
    }
    m_subscribedClient.reset();
    m_observation.reset();
    m_stateObservation.reset();
}

// Finishes once the subscription is registered, without waiting for a first value; what follows
// arrives through the two callbacks.
QCoro::Task<Result<void, CloudTokenFetchError>> ConvexTokenFetcher::connect(EventCallback onEvent,
                                                                           FailureCallback onFailure,
                                                                           async::CancellationToken cancel)
{
    auto mode = chooseMode();
    if (!mode)
        co_return fail(mode.error());
    const nlohmann::json args = mode->args(std::nullopt);
    const std::uint64_t generation = m_generation;
    auto prepared = co_await client(*mode, cancel);
    if (!prepared)
        co_return fail(prepared.error());
    if (generation != m_generation)
        co_return fail(stale());
    // The old subscription ends only after the new client is ready, so a connect() that fails
    // earlier leaves it running.
    endSubscription();
    std::shared_ptr<BackendClient> backend = *prepared;
    m_subscribedClient = backend;
    m_observation = backend->subscribe(
        "tokens:current", args,
        [onEvent, onFailure](const nlohmann::json &value) {
            // A value that cannot be decoded is reported but does not end the subscription here.
            auto envelope = ProvisionObservationEnvelope::decode(value);
            if (envelope)
                onEvent(CloudTokenStreamEvent::observation(std::move(*envelope)));
            else
                onFailure(CloudTokenFetchError(CloudTokenError::invalidResponse()));
        },
        [onFailure](std::optional<CloudTokenFetchError> failure) {
            // An empty failure is passed over without telling the caller.
            if (failure)
                onFailure(std::move(*failure));
        });
    m_stateObservation = backend->observeConnectionState([onEvent](BackendClient::ConnectionState state) {
        // Any state other than connected is reported as connecting.
        onEvent(CloudTokenStreamEvent::connection(state == BackendClient::ConnectionState::connected
                                                      ? CloudTokenConnectionState::connected
                                                      : CloudTokenConnectionState::connecting));
    });
    co_return Result<void, CloudTokenFetchError>();
}

QCoro::Task<void> ConvexTokenFetcher::disconnect()
{
    endSubscription();
    // Makes earlier waits stale: a connect() that noted generation 4 finds 5 when it resumes and
    // gives up instead of subscribing.
    ++m_generation;
    // A connection that no request holds goes now (its socket closes and an
    // identity-token exchange of its own is cancelled); one that a request
    // still runs on goes when that request has finished.
    m_authenticatedClient.reset();
    m_anonymousClient.reset();
    co_return;
}

} // namespace quillo::auth
