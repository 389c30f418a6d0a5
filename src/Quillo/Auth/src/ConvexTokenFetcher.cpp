#include "quillo/auth/ConvexTokenFetcher.h"

#include <QPointer>

#include <utility>

namespace quillo::auth {

namespace {

// The backend's WebSocket address for a deployment address.
QUrl socketURL(QUrl url)
{
    const QString scheme = url.scheme().toLower();
    if (scheme == "https")
        url.setScheme("wss");
    else if (scheme == "http")
        url.setScheme("ws");
    return url;
}

} // namespace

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

ConvexTokenFetcher::~ConvexTokenFetcher()
{
    endSubscription();
}

void ConvexTokenFetcher::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log("[ConvexTokenFetcher] " + line);
}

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

QCoro::Task<Result<BackendClient *, CloudTokenFetchError>> ConvexTokenFetcher::client(const Mode &mode,
                                                                                     async::CancellationToken cancel)
{
    BackendClient::Options options;
    options.deploymentURL = socketURL(m_options.deploymentURL);
    options.clock = m_options.clock;
    options.reconnectDelay = m_options.reconnectDelay;
    options.log = m_options.log;
    if (!mode.sessionToken) {
        if (!m_anonymousClient) {
            m_anonymousClient = std::make_unique<BackendClient>(std::move(options));
            log("client: anonymous websocket prepared machineIDLength=" + std::to_string(mode.machineID.size()));
        }
        co_return m_anonymousClient.get();
    }
    if (!m_authenticatedClient) {
        // The identity-token provider: a fresh exchange on every login.
        HubTokenExchangeOptions exchange;
        exchange.network = m_options.network;
        exchange.clock = m_options.clock;
        exchange.getAuthBaseURL = m_options.getAuthBaseURL;
        exchange.authBasePath = m_options.authBasePath;
        exchange.log = m_options.log;
        auto getSessionToken = m_options.getSessionToken;
        options.identityTokenProvider = [exchange, getSessionToken]() -> QCoro::Task<Result<std::string, CloudTokenFetchError>> {
            auto session = getSessionToken ? getSessionToken() : std::nullopt;
            if (!session || session->empty())
                co_return fail(CloudTokenFetchError(CloudTokenError::provisionFailed(ProvisionFailureDetails{
                    ProvisionErrorCode::invalidToken(), std::string(kSessionInvalidMessage)})));
            co_return co_await exchangeHubJWT(*session, exchange);
        };
        m_authenticatedClient = std::make_unique<BackendClient>(std::move(options));
    }
    BackendClient *signedIn = m_authenticatedClient.get();
    auto login = co_await signedIn->loginFromCache(cancel);
    if (!login)
        co_return fail(login.error());
    log("client: authenticated websocket prepared sessionLength=" + std::to_string(mode.sessionToken->size()));
    co_return signedIn;
}

QCoro::Task<Result<ProvisionObservationEnvelope, CloudTokenFetchError>>
ConvexTokenFetcher::fetchTokens(CloudTokenFetchReason reason, async::CancellationToken cancel)
{
    auto mode = chooseMode();
    if (!mode)
        co_return fail(mode.error());
    auto prepared = co_await client(*mode, cancel);
    if (!prepared)
        co_return fail(prepared.error());
    auto reply = co_await (*prepared)->action("tokens:heartbeat", mode->args(reason), cancel);
    if (!reply)
        co_return fail(reply.error());
    auto envelope = ProvisionObservationEnvelope::decode(*reply);
    if (!envelope)
        co_return fail(CloudTokenFetchError(
            async::Error{"quillo.auth.convex", 1, async::ErrorKind::InvalidInput, envelope.error().description}));
    log("fetchTokens: reason=" + std::string(rawValue(reason)) + " status=" + std::string(rawValue(envelope->status)));
    co_return *envelope;
}

void ConvexTokenFetcher::endSubscription()
{
    if (m_subscribedClient) {
        if (m_observation)
            m_subscribedClient->unsubscribe(*m_observation);
        if (m_stateObservation)
            m_subscribedClient->removeConnectionStateObserver(*m_stateObservation);
    }
    m_subscribedClient = nullptr;
    m_observation.reset();
    m_stateObservation.reset();
}

QCoro::Task<Result<void, CloudTokenFetchError>> ConvexTokenFetcher::connect(EventCallback onEvent,
                                                                           FailureCallback onFailure,
                                                                           async::CancellationToken cancel)
{
    auto mode = chooseMode();
    if (!mode)
        co_return fail(mode.error());
    auto prepared = co_await client(*mode, cancel);
    if (!prepared)
        co_return fail(prepared.error());
    endSubscription();
    BackendClient *backend = *prepared;
    m_subscribedClient = backend;
    m_observation = backend->subscribe(
        "tokens:current", mode->args(std::nullopt),
        [onEvent, onFailure](const nlohmann::json &value) {
            auto envelope = ProvisionObservationEnvelope::decode(value);
            if (envelope)
                onEvent(CloudTokenStreamEvent::observation(std::move(*envelope)));
            else
                onFailure(CloudTokenFetchError(CloudTokenError::invalidResponse()));
        },
        [onFailure](std::optional<CloudTokenFetchError> failure) {
            if (failure)
                onFailure(std::move(*failure));
        });
    m_stateObservation = backend->observeConnectionState([onEvent](BackendClient::ConnectionState state) {
        onEvent(CloudTokenStreamEvent::connection(state == BackendClient::ConnectionState::connected
                                                      ? CloudTokenConnectionState::connected
                                                      : CloudTokenConnectionState::connecting));
    });
    co_return Result<void, CloudTokenFetchError>();
}

QCoro::Task<void> ConvexTokenFetcher::disconnect()
{
    endSubscription();
    // A request still running on one of them fails with a lost connection.
    m_authenticatedClient.reset();
    m_anonymousClient.reset();
    co_return;
}

} // namespace quillo::auth
