/*
 * Trades a session token for a short identity token by one GET request to the auth service. The
 * base address is checked before the session token is put into any header, and transport failures,
 * refusals and malformed replies are turned into separate errors. The address check is also used
 * by the token fetcher for its deployment address.
 */
#include "quillo/auth/HubTokenExchange.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QUrlQuery>
#include <nlohmann/json.hpp>

#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthConfig.h"
#include "quillo/core/HttpExchange.h"

namespace quillo::auth {

namespace {

// Keeps cancellation and timeout distinct from other network failures, so callers can tell a
// request they stopped from one that broke.
CloudTokenFetchError transportError(const core::HttpExchangeError &error)
{
    using Kind = core::HttpExchangeError::Kind;
    if (error.kind == Kind::cancelled)
        return async::Error::cancelled();
    if (error.kind == Kind::timedOut)
        return async::Error{"quillo.auth.hub", 2, async::ErrorKind::Timeout, error.description};
    return async::Error{"quillo.auth.hub", 1, async::ErrorKind::Network, error.description};
}

void log(const HubTokenExchangeOptions &options, const std::string &line)
{
    if (options.log)
        options.log("[HubAuthProvider] " + line);
}

} // namespace

bool isCredentialSafeURL(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == "https" || scheme == "wss")
        return true;
    if (scheme != "http" && scheme != "ws")
        return false;
    if (url.host().compare("localhost", Qt::CaseInsensitive) == 0)
        return true;
    // Parses address literals only and does no name lookup, so a host name other than localhost
    // gives a null address and is refused.
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

QCoro::Task<Result<std::string, CloudTokenFetchError>> exchangeHubJWT(std::string sessionToken,
                                                                       HubTokenExchangeOptions options,
                                                                       async::CancellationToken cancel)
{
    // An unset callback, no address and a refused address all count as notConfigured.
    const auto base = options.getAuthBaseURL ? options.getAuthBaseURL() : std::nullopt;
    if (!base || !isCredentialSafeURL(*base))
        co_return fail(CloudTokenFetchError(CloudTokenError::notConfigured()));
    QUrl url = AuthConfig::appendingPath(*base, options.authBasePath + "/token");
    if (!url.isValid())
        co_return fail(CloudTokenFetchError(CloudTokenError::invalidResponse()));
    QUrlQuery query;
    query.addQueryItem("audience", "convex");
    // Replaces any query the base address brought along.
    url.setQuery(query);

    QNetworkRequest request(url);
    request.setRawHeader("Cookie", QByteArray::fromStdString(AuthClient::sessionCookieHeader(sessionToken)));
    request.setRawHeader("Authorization", "Bearer " + QByteArray::fromStdString(sessionToken));
    request.setRawHeader("expo-origin", "quillo://");
    // Manual keeps Qt's cookie jar out of both directions: stored cookies do not interfere with
    // the header set above, and cookies in the reply are not saved.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);

    async::Clock &clock = options.clock ? *options.clock : async::SystemClock::shared();
    core::HttpExchangeLimits limits;
    limits.total = kHubTokenExchangeTimeout;
    auto sent = core::sendHttpRequest(*options.network, request, "GET", {}, clock, limits, cancel);
    auto reply = co_await sent;
    if (!reply)
        co_return fail(transportError(reply.error()));
    if (!reply->status)
        co_return fail(CloudTokenFetchError(CloudTokenError::invalidResponse()));
    const int status = *reply->status;
    if (status < 200 || status > 299) {
        log(options, "exchangeHubJWT: failed status=" + std::to_string(status));
        // Only 401 and 403 mean that the session token was refused, giving the same error code as
        // a missing session. A 500, for example, becomes invalidResponse and does not blame the
        // session.
        if (status == 401 || status == 403)
            co_return fail(CloudTokenFetchError(CloudTokenError::provisionFailed(ProvisionFailureDetails{
                ProvisionErrorCode::invalidToken(), "JWT exchange failed (" + std::to_string(status) + ")"})));
        co_return fail(CloudTokenFetchError(CloudTokenError::invalidResponse()));
    }
    // With exceptions turned off, a malformed body gives a discarded value, which the next check
    // catches first.
    const auto json = nlohmann::json::parse(reply->body.constData(), reply->body.constData() + reply->body.size(),
                                            nullptr, false);
    if (json.is_discarded() || !json.is_object() || !json.contains("token") || !json["token"].is_string())
        co_return fail(CloudTokenFetchError(
            async::Error{"quillo.auth.hub", 3, async::ErrorKind::InvalidInput, "The identity token reply is not valid."}));
    std::string token = json["token"].get<std::string>();
    if (token.empty())
        co_return fail(CloudTokenFetchError(CloudTokenError::invalidResponse()));
    // Only the length is logged, so the token stays out of the log.
    log(options, "loginFromCache: refreshed convex JWT length=" + std::to_string(token.size()));
    co_return token;
}

} // namespace quillo::auth
