#include "quillo/inference/transcribe/session/WebSocketTask.h"

#include <QHostAddress>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <atomic>
#include <functional>
#include <mutex>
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

namespace {

// Every socket lives on this one thread, so that frames go out and come in
// whatever the main thread is doing. Started on first use, stopped at exit.
class SocketThread {
public:
    static QThread *get()
    {
        static SocketThread instance;
        return instance.m_thread.get();
    }

private:
    SocketThread() : m_thread(std::make_unique<QThread>())
    {
        m_thread->setObjectName(QStringLiteral("quillo.net.sockets"));
        m_thread->start();
    }
    ~SocketThread()
    {
        m_thread->quit();
        m_thread->wait();
    }
    std::unique_ptr<QThread> m_thread;
};

} // namespace

// What the main thread and the socket thread share about one socket.
struct WebSocketWire : std::enable_shared_from_this<WebSocketWire> {
    std::mutex mutex;
    QWebSocket *socket = nullptr; // lives on the socket thread; none once released
    QObject *mainContext = nullptr; // where the socket's reports go; none once ended
    bool lost = false;              // the socket thread saw the connection go
    // Bytes handed to send but not yet taken by the socket, and what the
    // socket still holds: together the backlog a send may wait on.
    std::atomic<qint64> unsent{0};
    std::atomic<qint64> socketBacklog{0};
    std::atomic<bool> flushWanted{false};

    qint64 backlog() const { return unsent.load() + socketBacklog.load(); }

    // Runs `fn` on the main thread unless the task has ended meanwhile.
    void toMain(std::function<void()> fn)
    {
        std::lock_guard lock(mutex);
        if (mainContext)
            QMetaObject::invokeMethod(mainContext, std::move(fn), Qt::QueuedConnection);
    }

    // Queues one frame for the socket thread, behind every frame queued before
    // it from any thread. False once the socket is gone.
    bool post(WebSocketFrame frame)
    {
        std::lock_guard lock(mutex);
        if (!socket || lost)
            return false;
        const qint64 size = frame.data.size();
        unsent += size;
        QWebSocket *target = socket;
        QMetaObject::invokeMethod(
            target,
            [self = shared_from_this(), target, size, frame = std::move(frame)] {
                if (frame.kind == WebSocketFrame::Kind::text)
                    target->sendTextMessage(QString::fromUtf8(frame.data));
                else
                    target->sendBinaryMessage(frame.data);
                target->flush();
                self->unsent -= size;
                self->reportBacklog(target);
            },
            Qt::QueuedConnection);
        return true;
    }

    // Socket thread: records what the socket holds and wakes waiting sends
    // once the backlog is small again.
    void reportBacklog(QWebSocket *target)
    {
        socketBacklog = target->bytesToWrite();
        if (backlog() <= kUnsentBacklogBytes && flushWanted.exchange(false))
            toMain(wakeFlushWaiters);
    }

    std::function<void()> wakeFlushWaiters;
};

struct WebSocketTask::State {
    using Channel = std::pair<async::AsyncChannel<WebSocketFrame, WebSocketFailure>,
                              async::ChannelReceiver<WebSocketFrame, WebSocketFailure>>;

    State(WebSocketRequest r, async::Clock &c)
        : State(std::move(r), c, async::makeChannel<WebSocketFrame, WebSocketFailure>(async::Buffering::unbounded()))
    {
    }
    State(WebSocketRequest r, async::Clock &c, Channel channel)
        : request(std::move(r)), clock(c), incoming(std::move(channel.first)), frames(std::move(channel.second)),
          wire(std::make_shared<WebSocketWire>())
    {
    }
    ~State() { release(detachWire(), WebSocketCloseCode::abnormalClosure, false); }

    WebSocketRequest request;
    async::Clock &clock;
    Phase phase = Phase::idle;
    // Receives the socket thread's reports; dropping it drops those still queued.
    std::unique_ptr<QObject> context;
    async::TimerId openTimer = async::kNoTimer;
    async::OneShotEvent settled; // open, or failed to open
    std::optional<WebSocketFailure> failure;
    async::AsyncChannel<WebSocketFrame, WebSocketFailure> incoming;
    async::ChannelReceiver<WebSocketFrame, WebSocketFailure> frames;
    std::vector<async::OneShotEvent> flushWaiters;
    std::vector<async::OneShotEvent> pongWaiters;
    std::shared_ptr<WebSocketWire> wire;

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

    // No more reports reach this state, and no more frames the socket.
    QWebSocket *detachWire()
    {
        std::lock_guard lock(wire->mutex);
        wire->mainContext = nullptr;
        QWebSocket *socket = wire->socket;
        wire->socket = nullptr;
        return socket;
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
        QWebSocket *socket = detachWire();
        context.reset();
        release(socket, code, wasOpen);
    }

    static void release(QWebSocket *raw, WebSocketCloseCode code, bool wasOpen)
    {
        if (!raw)
            return;
        // Behind every frame already queued for it.
        QMetaObject::invokeMethod(
            raw,
            [raw, code, wasOpen] {
                if (code == WebSocketCloseCode::normalClosure && wasOpen &&
                    raw->state() == QAbstractSocket::ConnectedState) {
                    // Let the close frame go out and the peer answer; drop it
                    // anyway when the peer does not.
                    QObject::connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
                    raw->close(QWebSocketProtocol::CloseCodeNormal);
                    QTimer::singleShot(std::chrono::duration_cast<std::chrono::milliseconds>(kClosingLinger), raw, [raw] {
                        raw->abort();
                        raw->deleteLater();
                    });
                    return;
                }
                raw->abort();
                raw->deleteLater();
            },
            Qt::QueuedConnection);
    }

    void onFlushed()
    {
        if (wire->backlog() > kUnsentBacklogBytes)
            return;
        for (auto &waiter : flushWaiters)
            waiter.set();
        flushWaiters.clear();
    }
};

namespace {

// The socket's end in its own words; read on the socket thread.
std::string describeSocketEnd(const QWebSocket &socket)
{
    const QString text = socket.errorString();
    if (!text.isEmpty() && text != QStringLiteral("Unknown error"))
        return text.toStdString();
    return "The connection was closed (code " + std::to_string(static_cast<int>(socket.closeCode())) + ")";
}

} // namespace

bool WebSocketFrameSender::sendText(QByteArray utf8) const
{
    const auto wire = m_wire.lock();
    return wire && wire->post({WebSocketFrame::Kind::text, std::move(utf8)});
}

bool WebSocketFrameSender::sendBinary(QByteArray data) const
{
    const auto wire = m_wire.lock();
    return wire && wire->post({WebSocketFrame::Kind::binary, std::move(data)});
}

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
    state.context = std::make_unique<QObject>();
    auto *socket = new QWebSocket();

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
    socket->setSslConfiguration(tls);

    State *s = m_state.get(); // reports reach the state only while its context lives
    const auto wire = state.wire;
    wire->wakeFlushWaiters = [s] { s->onFlushed(); };
    {
        std::lock_guard lock(wire->mutex);
        wire->socket = socket;
        wire->mainContext = state.context.get();
    }

    // These run on the socket thread and pass what they read on to the main
    // thread; received frames go straight into the (thread-safe) channel.
    auto incoming = state.incoming;
    QWebSocket *raw = socket;
    QObject::connect(socket, &QWebSocket::connected, socket, [wire, s] {
        wire->toMain([s] {
            s->clock.cancel(s->openTimer);
            s->openTimer = async::kNoTimer;
            s->phase = Phase::open;
            s->settled.set();
        });
    });
    auto lost = [wire, s, raw] {
        {
            // Later frames fail at once, before the main thread hears of it.
            std::lock_guard lock(wire->mutex);
            wire->lost = true;
        }
        wire->toMain([s, why = describeSocketEnd(*raw)] { s->end({why}, WebSocketCloseCode::abnormalClosure); });
    };
    QObject::connect(socket, &QWebSocket::disconnected, socket, lost);
    // A peer's close frame puts the socket in the closing state before it
    // answers: from then on frames fail at once, so a sender never learns of
    // the close later than the peer sees the connection end.
    QObject::connect(socket, &QWebSocket::stateChanged, socket, [wire](QAbstractSocket::SocketState now) {
        if (now != QAbstractSocket::ClosingState && now != QAbstractSocket::UnconnectedState)
            return;
        std::lock_guard lock(wire->mutex);
        wire->lost = true;
    });
    QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                     [lost](QAbstractSocket::SocketError) { lost(); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [incoming](const QString &text) {
        incoming.send({WebSocketFrame::Kind::text, text.toUtf8()});
    });
    QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket, [incoming](const QByteArray &data) {
        incoming.send({WebSocketFrame::Kind::binary, data});
    });
    QObject::connect(socket, &QWebSocket::bytesWritten, socket, [wire, raw](qint64) { wire->reportBacklog(raw); });
    QObject::connect(socket, &QWebSocket::pong, socket, [wire, s](quint64, const QByteArray &) {
        wire->toMain([s] {
            for (auto &waiter : s->pongWaiters)
                waiter.set();
            s->pongWaiters.clear();
        });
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
    socket->moveToThread(SocketThread::get());
    QMetaObject::invokeMethod(socket, [socket, request] { socket->open(request); }, Qt::QueuedConnection);
}

WebSocketFrameSender WebSocketTask::frameSender() const
{
    return WebSocketFrameSender(m_state->wire);
}

namespace {

QCoro::Task<Result<void, WebSocketFailure>> waitUntilOpen(std::shared_ptr<WebSocketTask::State> state,
                                                          async::CancellationToken token);

} // namespace

namespace {

// Hands the frame to the socket thread, then waits only while the network is
// behind by more than the backlog allowance.
QCoro::Task<Result<void, WebSocketFailure>> sendFrame(std::shared_ptr<WebSocketTask::State> state,
                                                      WebSocketFrame frame)
{
    auto opened = co_await waitUntilOpen(state, {});
    if (!opened)
        co_return opened;
    if (!state->wire->post(std::move(frame)))
        co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
    if (state->wire->backlog() > kUnsentBacklogBytes) {
        // Asked for before the second look, so the socket thread's report of
        // a drained backlog cannot slip between the two.
        state->wire->flushWanted = true;
    }
    if (state->wire->backlog() > kUnsentBacklogBytes) {
        async::OneShotEvent flushed;
        state->flushWaiters.push_back(flushed);
        co_await flushed.wait();
    }
    if (state->phase != Phase::open)
        co_return fail(state->failure.value_or(WebSocketFailure{"The connection was closed"}));
    co_return Result<void, WebSocketFailure>{};
}

} // namespace

QCoro::Task<Result<void, WebSocketFailure>> WebSocketTask::sendText(QByteArray utf8)
{
    return sendFrame(m_state, {WebSocketFrame::Kind::text, std::move(utf8)});
}

QCoro::Task<Result<void, WebSocketFailure>> WebSocketTask::sendBinary(QByteArray data)
{
    return sendFrame(m_state, {WebSocketFrame::Kind::binary, std::move(data)});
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
        {
            std::lock_guard lock(state->wire->mutex);
            if (QWebSocket *socket = state->wire->socket)
                QMetaObject::invokeMethod(socket, [socket] { socket->ping(); }, Qt::QueuedConnection);
        }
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
