#pragma once

// The exchange of the stored session token for a backend identity token at
// the authentication server: GET <base><auth path>/token?audience=convex with
// the session cookie, the bearer token and "expo-origin: quillo://", within
// 10 s. 401/403 mean the session is rejected (provisionFailed with
// invalidToken); another non-2xx status, a reply that is not HTTP or an empty
// token is an invalid response. The session token travels only to an https
// server (plain http is accepted for loopback only); any other address is
// treated as no server configured. Log lines carry lengths and statuses only.
// The exchange keeps its own copy of everything it is given, so whoever
// started it may go while it runs; `cancel` ends it (the request is aborted).
// Call on a thread with an event loop.

#include <QNetworkAccessManager>
#include <QUrl>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/auth/CloudTokenFetchError.h"
#include "quillo/auth/SessionTokenExtraction.h"
#include "quillo/bridge/Result.h"

namespace quillo::auth {

struct HubTokenExchangeOptions {
    QNetworkAccessManager *network = nullptr;
    async::Clock *clock = nullptr; // the system clock when null
    std::function<std::optional<QUrl>()> getAuthBaseURL;
    std::string authBasePath = "/api/auth";
    AuthLogSink log;
};

inline constexpr std::chrono::seconds kHubTokenExchangeTimeout{10};

// Whether a server may receive credentials: https, or http/ws to a loopback
// host (for tests and local development); wss likewise.
bool isCredentialSafeURL(const QUrl &url);

QCoro::Task<Result<std::string, CloudTokenFetchError>> exchangeHubJWT(std::string sessionToken,
                                                                       HubTokenExchangeOptions options,
                                                                       async::CancellationToken cancel = {});

} // namespace quillo::auth
