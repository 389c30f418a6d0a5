#pragma once
// One HTTP request and its whole response, awaited as a coroutine, with the
// two limits a URL session has: an idle limit (no bytes moved for that long)
// and a limit on the whole exchange measured on an injected clock. A cancelled
// token aborts the request. Call and await on a thread with an event loop (the
// network manager's thread).
#include <QByteArray>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

#include <qcoro/qcorotask.h>

#include <optional>
#include <string>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/bridge/Result.h"

namespace quillo::core {

struct HttpExchangeLimits {
    std::optional<async::Duration> idle;  // none: no idle limit
    std::optional<async::Duration> total; // none: no overall limit

    // Limits from seconds as configured: the idle limit is `seconds`, the whole
    // exchange twice that. A value that is not a positive finite number sets
    // no limit.
    static HttpExchangeLimits fromSeconds(double seconds);
};

struct HttpExchangeResponse {
    std::optional<int> status; // none: the answer was not an HTTP response
    QByteArray body;
};

struct HttpExchangeError {
    enum class Kind { timedOut, cancelled, other };
    Kind kind = Kind::other;
    // "The request timed out.", "cancelled", or the network layer's message.
    std::string description;
};

QCoro::Task<Result<HttpExchangeResponse, HttpExchangeError>>
sendHttpRequest(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                async::Clock &clock, HttpExchangeLimits limits, async::CancellationToken cancel = {});

} // namespace quillo::core
