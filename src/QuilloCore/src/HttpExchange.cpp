/*
 * Sends one HTTP request as a coroutine and turns its outcome into a response or a typed error. An
 * idle limit is handed to the network layer, while a total limit and the cancellation token both
 * abort the reply through one queued call. Awaiting the reply then resumes the coroutine, which
 * works out from the token, a shared flag and the reply why it ended.
 */
#include "quillo/core/HttpExchange.h"

#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>

namespace quillo::core {
namespace {

// Deletes the reply later, after the coroutine has read it.
struct ReplyHolder {
    QPointer<QNetworkReply> reply;
    ~ReplyHolder()
    {
        if (reply) {
            reply->disconnect();
            reply->deleteLater();
        }
    }
};

constexpr const char *kTimedOut = "The request timed out.";

} // namespace

// The total limit is twice the idle one: 30 seconds gives 30 idle and 60 in total. Zero, negative
// and non-finite values give no limits.
HttpExchangeLimits HttpExchangeLimits::fromSeconds(double seconds)
{
    // Up to a year; anything longer is no limit at all in practice.
    if (!std::isfinite(seconds) || seconds <= 0 || seconds > 366.0 * 24 * 3600)
        return {};
    const auto idle = std::chrono::duration_cast<async::Duration>(std::chrono::duration<double>(seconds));
    return {idle, idle * 2};
}

QCoro::Task<Result<HttpExchangeResponse, HttpExchangeError>>
sendHttpRequest(QNetworkAccessManager &network, QNetworkRequest request, QByteArray verb, QByteArray body,
                async::Clock &clock, HttpExchangeLimits limits, async::CancellationToken cancel)
{
    if (cancel.isCancelled())
        co_return fail(HttpExchangeError{HttpExchangeError::Kind::cancelled, "cancelled"});
    if (limits.idle) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(*limits.idle).count();
        // Qt takes 0 as "no timeout", so an idle limit below one millisecond is raised to 1, and a
        // large one is capped to fit an int.
        request.setTransferTimeout(static_cast<int>(std::min<long long>(std::max<long long>(ms, 1), INT32_MAX)));
    }
    ReplyHolder holder{network.sendCustomRequest(request, verb, body)};
    QNetworkReply *reply = holder.reply.data();
    const QPointer<QNetworkReply> guard(reply);
    // Queued: the canceller or the clock may be on another thread.
    const auto abort = [guard] {
        if (guard)
            QMetaObject::invokeMethod(guard.data(), [guard] { if (guard) guard->abort(); }, Qt::QueuedConnection);
    };
    // Shared with the timer callback, which may run on another thread and must not refer to the
    // coroutine's own locals.
    auto timedOut = std::make_shared<std::atomic<bool>>(false);
    async::TimerId timer = async::kNoTimer;
    if (limits.total) {
        timer = clock.schedule(*limits.total, [timedOut, abort] {
            timedOut->store(true);
            abort();
        });
    }
    const auto registration = cancel.onCancel(abort);

    co_await reply;

    clock.cancel(timer);
    // Cancellation is tested before the deadline, so a request that met both is reported as
    // cancelled.
    if (cancel.isCancelled())
        co_return fail(HttpExchangeError{HttpExchangeError::Kind::cancelled, "cancelled"});
    if (timedOut->load())
        co_return fail(HttpExchangeError{HttpExchangeError::Kind::timedOut, kTimedOut});
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Once a status is known the reply counts as a response, even for 404 or 500; judging the code
    // is left to the caller. Only a reply without one is sorted by its network error.
    if (!status.isValid()) {
        switch (reply->error()) {
        case QNetworkReply::NoError:
            co_return HttpExchangeResponse{std::nullopt, reply->readAll()};
        // The idle limit aborts the request from inside the network layer.
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
            co_return fail(HttpExchangeError{HttpExchangeError::Kind::timedOut, kTimedOut});
        default:
            co_return fail(HttpExchangeError{HttpExchangeError::Kind::other, reply->errorString().toStdString()});
        }
    }
    co_return HttpExchangeResponse{status.toInt(), reply->readAll()};
}

} // namespace quillo::core
