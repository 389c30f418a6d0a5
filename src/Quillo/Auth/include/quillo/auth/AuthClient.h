#pragma once
// The one component that talks HTTP to the authentication server: starts a
// social sign-in, builds the browser proxy page's address, reads and ends a
// session. Every request carries "expo-origin: quillo://", has a time limit
// (60 s unless configured) and is made once, never retried; nothing is sent
// when the server is not configured. The client keeps no state between calls,
// so several may be in flight at once. Create it and call it on one thread
// with an event loop (the main thread in the application); its replies are
// handled there. Log lines ("[AuthClient] ...") carry status codes, sizes and
// cookie names, never a token, cookie value, OAuth state or sign-in address.
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/auth/AuthClientError.h"
#include "quillo/auth/AuthUser.h"
#include "quillo/auth/ConfigSources.h"
#include "quillo/bridge/Result.h"

class QNetworkAccessManager;
class QNetworkRequest;
class QByteArray;

namespace quillo::auth {

struct AuthClientOptions {
    using LogSink = std::function<void(const std::string &line)>;

    ConfigSources sources;                     // where AuthConfig looks
    QNetworkAccessManager *network = nullptr;  // not owned; the client makes its own when null
    async::Clock *clock = nullptr;             // times the limit; the system clock when null
    async::Duration timeout = std::chrono::seconds(60);
    LogSink log;
};

// The answer of the server to a social sign-in.
struct SocialSignIn {
    QUrl authorizationURL;
    std::optional<std::string> oauthState;
};

class AuthClient {
public:
    static constexpr std::string_view kCallbackURL = "quillo://auth/callback";

    // The process environment and information file, the system clock.
    AuthClient();
    explicit AuthClient(AuthClientOptions options);
    ~AuthClient();
    AuthClient(const AuthClient &) = delete;
    AuthClient &operator=(const AuthClient &) = delete;

    // Asks the server to start a sign-in with `provider` ("google"); the
    // state comes from the reply's "better-auth.oauth_state" cookie (any prefix).
    QCoro::Task<Result<SocialSignIn, AuthClientError>> signInSocial(std::string provider,
                                                                   async::CancellationToken cancel = {});
    // The proxy page with "authorizationURL" and, when there is a non-empty
    // state, "oauthState" as its query; each value fully percent-encoded.
    Result<QUrl, AuthError> buildExpoProxyURL(const QUrl &authorizationURL,
                                              const std::optional<std::string> &oauthState) const;
    // The session of the token; 401 and 403 give invalidSession.
    QCoro::Task<Result<AuthSession, AuthClientError>> getSession(std::string sessionToken,
                                                                async::CancellationToken cancel = {});
    // Ends the session on the server; any 2xx is success.
    QCoro::Task<Result<void, AuthClientError>> signOut(std::string sessionToken, async::CancellationToken cancel = {});

    // The Cookie header value carrying the token (trimmed) under the three
    // session-cookie names.
    static std::string sessionCookieHeader(std::string_view sessionToken);

private:
    struct Reply;
    QCoro::Task<Result<Reply, AuthClientError>> send(QNetworkRequest request, QByteArray verb, QByteArray body,
                                                    async::CancellationToken cancel);
    std::optional<QUrl> endpoint(std::string_view suffix) const;
    QNetworkRequest sessionRequest(const QUrl &url, const std::string &sessionToken) const;
    void log(const std::string &line) const;

    AuthClientOptions m_options;
    std::unique_ptr<QNetworkAccessManager> m_ownNetwork;
};

} // namespace quillo::auth
