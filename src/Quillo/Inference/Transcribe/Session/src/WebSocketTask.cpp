#include "quillo/inference/transcribe/session/WebSocketTask.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QWebSocket>

#include <optional>

#include "quillo/async/AsyncChannel.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/async/Race.h"

namespace quillo::inference::transcribe::session {

namespace {

// How long a normal closure waits for the peer's close frame before the
// connection is dropped anyway.
constexpr async::Duration kClosingLinger = std::chrono::seconds(2);
// A send completes once the frame is with the socket and no more than this
// waits to go out: a slow network holds the sender back, a busy event loop
// does not.
constexpr qint64 kUnsentBacklogBytes = 256 * 1024;

WebSocketFailure timedOut()
{
    return {"The request timed out."};
}

} // namespace

void WebSocketRequest::setHeader(const QByteArray &name, const QByteArray &value)
{
    for (auto &header : headers) {
        if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
            header = {name, value};
            return;
        }
    }
    headers.emplace_back(name, value);
}

bool isLoopbackUrl(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

enum class Phase { idle, opening, open, ended };

struct WebSocketTask::State {
    using Channel = std::pair<async::AsyncChannel<WebSocketFrame, WebSocketFailure>,
                              async::ChannelReceiver<WebSocketFrame, WebSocketFailure>>;

    State(WebSocketRequest r, async::Clock &c)
        : State(std::move(r), c, async::makeChannel<WebSocketFrame, WebSocketFailure>(async::Buffering::unbounded()))
    {
    }
    State(WebSocketRequest r, async::Clock &c, Channel channel)
        : request(std::move(r)), clock(c), incoming(std::move(channel.first)), frames(std::move(channel.second))
    {
    }

    WebSocketRequest request;
    async::Clock &clock;
    Phase phase = Phase::idle;
    std::unique_ptr<QWebSocket> socket;
    // Owns our signal connections, so dropping it silences the socket.
    std::unique_ptr<QObject> context;
    async::TimerId openTimer = async::kNoTimer;
    async::OneShotEvent settled; // open, or failed to open
    std::optional<WebSocketFailure> failure;
    async::AsyncChannel<WebSocketFrame, WebSocketFailure> incoming;
    async::ChannelReceiver<WebSocketFrame, WebSocketFailure> frames;
    std::vector<async::OneShotEvent> flushWaiters;
    std::vector<async::OneShotEvent> pongWaiters;

    void wakeAll()
    {
        settled.set();
        for (auto &waiter : flushWaiters)
            waiter.set();
        flushWaiters.clear();
        for (auto &waiter : pongWaiters)
            waiter.set();
        pongWaiters.clear();
    }

    // The connection is over: remember why, wake everyone, release the socket.
    void end(WebSocketFailure why, WebSocketCloseCode code)
    {
        if (phase == Phase::ended)
            return;
        const bool wasOpen = phase == Phase::open;
        phase = Phase::ended;
        failure = std::move(why);
        clock.cancel(openTimer);
        openTimer = async::kNoTimer;
        incoming.finish(*failure);
        wakeAll();
        context.reset();
        release(code, wasOpen);
    }

    void release(WebSocketCloseCode code, bool wasOpen)
    {
        if (!socket)
            return;
        QWebSocket *raw = socket.release();
        if (code == WebSocketCloseCode::normalClosure && wasOpen && raw->state() == QAbstractSocket::ConnectedState) {
            // Let the close frame go out and the peer answer; drop it anyway
            // when the peer does not.
            QObject::connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
            raw->close(QWebSocketProtocol::CloseCodeNormal);
            QPointer<QWebSocket> guard(raw);
            clock.schedule(kClosingLinger, [guard] {
                if (guard) {
                    guard->abort();
                    guard->deleteLater();
                }
            });
            return;
        }
        raw->abort();
        raw->deleteLater();
    }

    std::string describeSocketEnd() const
    {
        const QString text = socket ? socket->errorString() : QString();
        if (!text.isEmpty() && text != QStringLiteral("Unknown error"))
            return text.toStdString();
        const int code = socket ? static_cast<int>(socket->closeCode()) : 1006;
        return "The connection was closed (code " + std::to_string(code) + ")";
    }

    void onFlushed()
    {
        if (!socket || socket->bytesToWrite() > kUnsentBacklogBytes)
            return;
        for (auto &waiter : flushWaiters)
            waiter.set();
        flushWaiters.clear();
    }
};

WebSocketTask::WebSocketTask(WebSocketRequest request, async::Clock &clock)
    : m_state(std::make_shared<State>(std::move(request), clock))
{
}

WebSocketTask::~WebSocketTask()
{
    cancel(WebSocketCloseCode::abnormalClosure);
}

void WebSocketTask::resume()
{
    auto &state = *m_state;
    if (state.phase != Phase::idle)
        return;
    state.phase = Phase::opening;
    state.socket = std::make_unique<QWebSocket>();
    state.context = std::make_unique<QObject>();
    QWebSocket *socket = state.socket.get();
    QObject *context = state.context.get();

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);

    State *s = m_state.get(); // the socket and its connections never outlive the state
    QObject::connect(socket, &QWebSocket::connected, context, [s] {
        s->clock.cancel(s->openTimer);
        s->openTimer = async::kNoTimer;
        s->phase = Phase::open;
        s->settled.set();
    });
    QObject::connect(socket, &QWebSocket::disconnected, context,
                     [s] { s->end({s->describeSocketEnd()}, WebSocketCloseCode::abnormalClosure); });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), context,
                     [s](QAbstractSocket::SocketError) {
                         s->end({s->describeSocketEnd()}, WebSocketCloseCode::abnormalClosure);
                     });
    QObject::connect(socket, &QWebSocket::textMessageReceived, context, [s](const QString &text) {
        s->incoming.send({WebSocketFrame::Kind::text, text.toUtf8()});
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, context, [s](const QByteArray &data) {
        s->incoming.send({WebSocketFrame::Kind::binary, data});
    });
    QObject::connect(socket, &QWebSocket::bytesWritten, context, [s](qint64) { s->onFlushed(); });
    QObject::connect(socket, &QWebSocket::pong, context, [s](quint64, const QByteArray &) {
        for (auto &waiter : s->pongWaiters)
            waiter.set();
        s->pongWaiters.clear();
    });

    std::weak_ptr<State> weak = m_state;
    state.openTimer = state.clock.schedule(state.request.timeout, [weak] {
        if (auto locked = weak.lock()) {
            locked->openTimer = async::kNoTimer;
            if (locked->phase == Phase::opening)
                locked->end(timedOut(), WebSocketCloseCode::abnormalClosure);
        }
    });

    QNetworkRequest request(state.request.url);
    for (const auto &[name, value] : state.request.headers)
        request.setRawHeader(name, value);
    socket->open(request);
}

namespace {

QCoro::Task<Result<void, WebSocketFailure>> waitUntilOpen(std::shared_ptr<WebSocketTask::State> state,
                                                          async::CancellationToken token);

} // namespace

QCoro::Task<Result<void, WebSocketFailure>> WebSocketTask::sendText(QByteArray utf8)
{
    auto state = m_state;
    auto opened = co_await waitUntilOpen(state, {});
    if (!opened)
        co_return opened;
    async::OneShotEvent flushed;
    state->flushWaiters.push_back(flushed);
    state->socket->sendTextMessage(QString::fromUtf8(utf8));
    // Hand the frame to the system at once: a send never waits for a turn
    // of the event loop, however busy it is, unless the network is behind.
    state->socket->flush();
    state->onFlushed();
    co_await flushed.wait();
    if (state->phase != Phase::open)
        co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
    co_return Result<void, WebSocketFailure>{};
}

QCoro::Task<Result<void, WebSocketFailure>> WebSocketTask::sendBinary(QByteArray data)
{
    auto state = m_state;
    auto opened = co_await waitUntilOpen(state, {});
    if (!opened)
        co_return opened;
    async::OneShotEvent flushed;
    state->flushWaiters.push_back(flushed);
    state->socket->sendBinaryMessage(data);
    // Hand the frame to the system at once: a send never waits for a turn
    // of the event loop, however busy it is, unless the network is behind.
    state->socket->flush();
    state->onFlushed();
    co_await flushed.wait();
    if (state->phase != Phase::open)
        co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
    co_return Result<void, WebSocketFailure>{};
}

QCoro::Task<Result<WebSocketFrame, WebSocketFailure>> WebSocketTask::receive(async::CancellationToken token)
{
    auto state = m_state;
    if (!state->frames.isValid())
        co_return fail(state->failure.value_or(WebSocketFailure{"Receiving was stopped"}));
    auto item = co_await state->frames.next(token);
    if (item.hasValue())
        co_return std::move(*item);
    if (item.isError())
        co_return fail(item.error());
    if (token.isCancelled())
        co_return fail(WebSocketFailure{"Receiving was stopped"});
    co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
}

QCoro::Task<Result<void, WebSocketFailure>> WebSocketTask::sendPing(async::Duration limit)
{
    auto state = m_state;
    async::Contender<Result<void, WebSocketFailure>> work =
        [state](async::CancellationToken token) -> QCoro::Task<Result<void, WebSocketFailure>> {
        auto opened = co_await waitUntilOpen(state, token);
        if (!opened)
            co_return opened;
        async::OneShotEvent ponged;
        state->pongWaiters.push_back(ponged);
        state->socket->ping();
        const bool answered = co_await ponged.wait(token);
        if (!answered)
            co_return fail(timedOut());
        if (state->phase != Phase::open)
            co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
        co_return Result<void, WebSocketFailure>{};
    };
    auto outcome = co_await async::withTimeout<Result<void, WebSocketFailure>>(state->clock, limit, std::move(work));
    if (!outcome)
        co_return fail(timedOut());
    co_return std::move(*outcome);
}

void WebSocketTask::cancel(WebSocketCloseCode code)
{
    auto &state = *m_state;
    if (state.phase == Phase::idle) {
        state.phase = Phase::ended;
        state.failure = WebSocketFailure{"The connection was cancelled"};
        state.incoming.finish(*state.failure);
        state.wakeAll();
        return;
    }
    state.end({"The connection was cancelled"}, code);
}

bool WebSocketTask::isOpen() const
{
    return m_state->phase == Phase::open;
}

namespace {

QCoro::Task<Result<void, WebSocketFailure>> waitUntilOpen(std::shared_ptr<WebSocketTask::State> state,
                                                          async::CancellationToken token)
{
    if (state->phase == Phase::idle)
        co_return fail(WebSocketFailure{"The socket was not started"});
    if (state->phase == Phase::opening) {
        auto waiting = state->settled.wait(token);
        co_await std::move(waiting);
    }
    if (state->phase == Phase::open)
        co_return Result<void, WebSocketFailure>{};
    if (token.isCancelled() && state->phase == Phase::opening)
        co_return fail(timedOut());
    co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
}

} // namespace

} // namespace quillo::inference::transcribe::session
