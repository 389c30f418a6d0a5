/*
 * Talks to the authentication server over HTTP: starts a social sign-in, builds the proxy address
 * that carries its result, reads the current session and ends it. The three calls that reach the
 * server resolve an address with endpoint(), pass the request through send(), then judge the HTTP
 * status and body themselves, so send() reports only cancellation, timeout and transport trouble.
 * signInSocial() comes first, since buildExpoProxyURL() takes the authorization address and state
 * it returns. The coroutines use the client's options after they resume, so the client, its
 * network manager and its clock must outlive every pending call.
 */
#include "quillo/auth/AuthClient.h"

#include <QByteArray>
#include <QMetaObject>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <nlohmann/json.hpp>

#include <atomic>

#include "quillo/auth/AuthConfig.h"
#include "quillo/bridge/Unicode.h"

namespace quillo::auth {
namespace {

constexpr qsizetype kBodyPreviewBytes = 240;
constexpr std::string_view kOAuthStateCookie = "better-auth.oauth_state";

// Deletes a reply once the signal that resumed us has returned.
struct ReplyHolder {
    QPointer<QNetworkReply> reply;
    // Runs on every exit from send(), early failures included. The QPointer is null if the reply
    // was destroyed first, for instance together with its network manager.
    ~ReplyHolder()
    {
        if (reply) {
            reply->disconnect();
            reply->deleteLater();
        }
    }
};

bool isSuccess(int status) { return status >= 200 && status <= 299; }

QByteArray bytes(std::string_view text) { return QByteArray(text.data(), static_cast<qsizetype>(text.size())); }

// Keeps Qt's error number and text beside our own kind, because an aborted reply looks the same to
// Qt whether the canceller or the clock stopped it.
AuthTransportError transportError(const QNetworkReply &reply, AuthTransportError::Kind kind)
{
    return {kind, static_cast<int>(reply.error()), reply.errorString().toStdString()};
}

Result<nlohmann::json, AuthDecodingError> parseJson(const QByteArray &body, const char *what)
{
    // With exceptions off, bad input yields a discarded value instead of a throw. An empty body is
    // bad input too, so a 200 without content ends as a decoding error.
    auto document = nlohmann::json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (document.is_discarded())
        return fail(AuthDecodingError{std::string("the ") + what + " is not JSON"});
    return document;
}

Result<QUrl, AuthClientError> authorizationURL(const QByteArray &body)
{
    auto document = parseJson(body, "sign-in reply");
    if (!document)
        return fail(AuthClientError(document.error()));
    if (!document->is_object())
        return fail(AuthClientError(AuthDecodingError{"the sign-in reply is not an object"}));
    const auto url = document->find("url");
    if (url == document->end() || !url->is_string())
        return fail(AuthClientError(AuthDecodingError{"the sign-in reply has no text member url"}));
    // The member may be absent, null or a boolean. Its value is not used; only a wrong type
    // rejects the reply.
    if (const auto redirect = document->find("redirect");
        redirect != document->end() && !redirect->is_null() && !redirect->is_boolean())
        return fail(AuthClientError(AuthDecodingError{"the member redirect is not a boolean"}));
    // Strict mode refuses a malformed address rather than repairing it: a raw space in the path
    // makes it invalid, and the sign-in fails with invalidResponse.
    const QUrl parsed(QString::fromStdString(url->get<std::string>()), QUrl::StrictMode);
    if (parsed.isEmpty() || !parsed.isValid())
        return fail(AuthClientError(AuthError::invalidResponse));
    return parsed;
}

// The first 240 bytes as UTF-8 (invalid sequences replaced), with the token
// blotted out should the server echo the request back.
std::string bodyPreview(const QByteArray &body, const std::string &token)
{
    std::string preview = QString::fromUtf8(body.left(kBodyPreviewBytes)).toStdString();
    // Both forms are searched because sessionRequest() sends the token as given in one header and
    // trimmed in the other. The longer form goes first, so its surrounding white space is replaced
    // with it; an empty form is skipped because it would match at every position.
    for (const std::string &secret : {token, unicode::trimmed(token)}) {
        if (secret.empty())
            continue;
        for (auto at = preview.find(secret); at != std::string::npos; at = preview.find(secret, at))
            preview.replace(at, secret.size(), "<redacted>");
    }
    return preview;
}

} // namespace

// Any answer that has an HTTP status, a 404 or 500 as much as a 200; callers must check the status
// before they trust the body.
struct AuthClient::Reply {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QUrl url;
};

AuthClient::AuthClient() : AuthClient(AuthClientOptions{ConfigSources::process(), nullptr, nullptr, std::chrono::seconds(60), {}}) {}

AuthClient::AuthClient(AuthClientOptions options) : m_options(std::move(options))
{
    // A manager passed in is borrowed and stays the caller's; one created here is released with
    // the client.
    if (!m_options.network) {
        m_ownNetwork = std::make_unique<QNetworkAccessManager>();
        m_options.network = m_ownNetwork.get();
    }
    if (!m_options.clock)
        m_options.clock = &async::SystemClock::shared();
}

AuthClient::~AuthClient() = default;

std::string AuthClient::sessionCookieHeader(std::string_view sessionToken)
{
    // The same trimmed token goes out under three cookie names, so whichever of them the server
    // reads finds it: " abc " becomes "abc" in each.
    const std::string token = unicode::trimmed(sessionToken);
    return "__Host-better-auth.session_token=" + token + "; __Secure-better-auth.session_token=" + token +
           "; better-auth.session_token=" + token;
}

void AuthClient::log(const std::string &line) const
{
    if (m_options.log)
        m_options.log("[AuthClient] " + line);
}

// Looks the configuration up on each call. Without a base address the callers fail with
// notConfigured before any request is made.
std::optional<QUrl> AuthClient::endpoint(std::string_view suffix) const
{
    const auto base = AuthConfig::baseURL(m_options.sources);
    if (!base)
        return std::nullopt;
    return AuthConfig::appendingPath(*base, AuthConfig::authBasePath(m_options.sources) + std::string(suffix));
}

QNetworkRequest AuthClient::sessionRequest(const QUrl &url, const std::string &sessionToken) const
{
    QNetworkRequest request(url);
    request.setRawHeader("Cookie", bytes(sessionCookieHeader(sessionToken)));
    request.setRawHeader("Authorization", "Bearer " + bytes(sessionToken));
    return request;
}

QCoro::Task<Result<AuthClient::Reply, AuthClientError>> AuthClient::send(QNetworkRequest request, QByteArray verb,
                                                                         QByteArray body,
                                                                         async::CancellationToken cancel)
{
    // A token cancelled beforehand ends the call here, with nothing sent and no timer started.
    if (cancel.isCancelled())
        co_return fail(AuthClientError(AuthTransportError{AuthTransportError::Kind::cancelled, 0, "cancelled"}));
    request.setRawHeader("expo-origin", "quillo://");
    // Exactly the cookies we set go out, and none the server sets is kept.
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::PreferNetwork);

    ReplyHolder holder{m_options.network->sendCustomRequest(request, verb, body)};
    QNetworkReply *reply = holder.reply.data();
    const QPointer<QNetworkReply> guard(reply);
    // Queued: the canceller or the clock may be on another thread.
    const auto abort = [guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), [guard] { if (guard) guard->abort(); }, Qt::QueuedConnection);
    };
    // Shared with the timer callback, which may run on another thread or after this frame is gone.
    // The flag is set before the abort, so it is already visible when the aborted reply resumes
    // the coroutine.
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    const async::TimerId timer = m_options.clock->schedule(m_options.timeout, [timedOut, abort] {
        timedOut->store(true);
        abort();
    });
    const auto registration = cancel.onCancel(abort);

    // Resumes when the reply finishes. An abort finishes it as well, so cancellation and timeout
    // also come through here.
    co_await reply;

    m_options.clock->cancel(timer);
    // Cancellation is tested before the timeout and wins when both happened; either one discards
    // even a reply that arrived complete.
    if (cancel.isCancelled())
        co_return fail(AuthClientError(transportError(*reply, AuthTransportError::Kind::cancelled)));
    if (timedOut->load())
        co_return fail(AuthClientError(transportError(*reply, AuthTransportError::Kind::timedOut)));
    // The status is examined before error(), because Qt also reports an error for statuses such as
    // 401 or 404. Those must reach the caller as answers, not as network failures.
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            co_return fail(AuthClientError(transportError(*reply, AuthTransportError::Kind::network)));
        co_return fail(AuthClientError(AuthError::invalidResponse));
    }
    // The url is the address that was requested; signInSocial() resolves cookies against it.
    Reply answer{status.toInt(), reply->readAll(), reply->rawHeaderPairs(), request.url()};
    co_return answer;
}

QCoro::Task<Result<SocialSignIn, AuthClientError>> AuthClient::signInSocial(std::string provider,
                                                                           async::CancellationToken cancel)
{
    const auto url = endpoint("/sign-in/social");
    if (!url)
        co_return fail(AuthClientError(AuthError::notConfigured));
    QNetworkRequest request(*url);
    request.setRawHeader("Content-Type", "application/json");
    const nlohmann::json body{{"provider", provider}, {"callbackURL", kCallbackURL}};

    auto sent = send(request, "POST", QByteArray::fromStdString(body.dump()), cancel);
    auto reply = co_await sent;
    if (!reply)
        co_return fail(reply.error());
    log("signInSocial: status=" + std::to_string(reply->status));
    if (!isSuccess(reply->status))
        co_return fail(AuthClientError(AuthError::invalidResponse));
    auto authorization = authorizationURL(reply->body);
    if (!authorization)
        co_return fail(authorization.error());

    // A missing state cookie does not fail the sign-in: oauthState stays empty and
    // buildExpoProxyURL() leaves the parameter out.
    SocialSignIn result{*authorization, std::nullopt};
    std::string names;
    for (const auto &[name, value] : reply->headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) != 0)
            continue;
        // Qt joins repeated Set-Cookie headers into one value separated by line breaks, so a
        // single header pair can yield several cookies.
        for (QNetworkCookie &cookie : QNetworkCookie::parseCookies(value)) {
            cookie.normalize(reply->url);
            const std::string cookieName = cookie.name().toStdString();
            names += (names.empty() ? "" : ",") + cookieName;
            // Matching the end of the name also accepts prefixed forms such as
            // "__Secure-better-auth.oauth_state". The first match is kept. Only names are logged,
            // not values.
            if (!result.oauthState && cookieName.ends_with(kOAuthStateCookie))
                result.oauthState = cookie.value().toStdString();
        }
    }
    log("signInSocial: cookieNames=" + names + " oauthStateFound=" + (result.oauthState ? "true" : "false"));
    co_return result;
}

Result<QUrl, AuthError> AuthClient::buildExpoProxyURL(const QUrl &authorizationURL,
                                                      const std::optional<std::string> &oauthState) const
{
    const auto base = AuthConfig::baseURL(m_options.sources);
    if (!base)
        return fail(AuthError::notConfigured);
    QUrl url = AuthConfig::appendingPath(*base, AuthConfig::expoProxyPath(m_options.sources));
    // Every reserved character is escaped ("&", "=", "+" included), so the
    // page reads each value back whole.
    QByteArray query = "authorizationURL=" + QUrl::toPercentEncoding(authorizationURL.toString(QUrl::FullyEncoded));
    // A percent sign is escaped again: "%20" inside the authorization address travels as "%2520",
    // and one decoding by the page gives "%20" back.
    if (oauthState && !oauthState->empty())
        query += "&oauthState=" + QUrl::toPercentEncoding(QString::fromStdString(*oauthState));
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        return fail(AuthError::invalidResponse);
    return url;
}

QCoro::Task<Result<AuthSession, AuthClientError>> AuthClient::getSession(std::string sessionToken,
                                                                        async::CancellationToken cancel)
{
    const auto url = endpoint("/get-session");
    if (!url)
        co_return fail(AuthClientError(AuthError::notConfigured));

    auto sent = send(sessionRequest(*url, sessionToken), "GET", QByteArray(), cancel);
    auto reply = co_await sent;
    if (!reply)
        co_return fail(reply.error());
    log("getSession: status=" + std::to_string(reply->status) + " bytes=" + std::to_string(reply->body.size()));
    if (!isSuccess(reply->status)) {
        log("getSession: non-2xx bodyPreview=" + bodyPreview(reply->body, sessionToken));
        // Only these two statuses mean that the session itself was refused. A 500, for example,
        // becomes invalidResponse, so callers can tell a rejected session from a failing server.
        if (reply->status == 401 || reply->status == 403)
            co_return fail(AuthClientError(AuthError::invalidSession));
        co_return fail(AuthClientError(AuthError::invalidResponse));
    }
    auto document = parseJson(reply->body, "session reply");
    if (!document)
        co_return fail(AuthClientError(document.error()));
    auto session = authSessionFromJson(*document);
    if (!session)
        co_return fail(AuthClientError(session.error()));
    co_return *session;
}

QCoro::Task<Result<void, AuthClientError>> AuthClient::signOut(std::string sessionToken,
                                                              async::CancellationToken cancel)
{
    const auto url = endpoint("/sign-out");
    if (!url)
        co_return fail(AuthClientError(AuthError::notConfigured));

    auto sent = send(sessionRequest(*url, sessionToken), "POST", QByteArray(), cancel);
    auto reply = co_await sent;
    if (!reply)
        co_return fail(reply.error());
    log("signOut: status=" + std::to_string(reply->status));
    // Any 2xx counts as signed out and the body is not read. A 401 is an invalidResponse here,
    // unlike in getSession().
    if (!isSuccess(reply->status))
        co_return fail(AuthClientError(AuthError::invalidResponse));
    co_return {};
}

} // namespace quillo::auth
