#include "quillo/control/ControlServer.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>

#include <sys/socket.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "quillo/bridge/Overloaded.h"
#include "quillo/control/ControlRouter.h"
#include "quillo/control/HttpReply.h"
#include "quillo/control/RequestScreening.h"

namespace quillo::control {
namespace {

void printLine(const std::string &text)
{
    std::fputs(("[ControlServer] " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

} // namespace

ControlServer::ControlServer(std::uint16_t port, ControlRouter &router, async::Clock &clock, QObject *parent)
    : QObject(parent), m_port(port), m_router(router), m_clock(clock)
{
}

ControlServer::ControlServer(std::uint16_t port, ControlRouter &router, QObject *parent)
    : ControlServer(port, router, async::SystemClock::shared(), parent)
{
}

ControlServer::~ControlServer()
{
    for (auto &[id, connection] : m_connections) {
        m_clock.cancel(connection.deadline);
        connection.socket->disconnect(this);
    }
}

Result<void, std::string> ControlServer::start()
{
    if (m_listener)
        return {};
    auto *listener = new QTcpServer(this);
    if (!listener->listen(QHostAddress::LocalHost, m_port)) {
        auto error = listener->errorString().toStdString();
        delete listener;
        return tl::unexpected(std::move(error));
    }
    m_listener = listener;
    m_draining = false;
    connect(listener, &QTcpServer::newConnection, this, &ControlServer::acceptConnections);
    connect(listener, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError) {
        printLine("Failed: " + (m_listener ? m_listener->errorString().toStdString() : std::string("accept failed")));
        stop();
    });
    printLine("Listening on port " + std::to_string(listener->serverPort()));
    return {};
}

void ControlServer::closeListener()
{
    if (m_listener) {
        m_listener->disconnect(this);
        m_listener->close();
        m_listener->deleteLater();
        m_listener = nullptr;
    }
}

void ControlServer::stop()
{
    closeListener();
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto &[id, connection] : connections) {
        m_clock.cancel(connection.deadline);
        connection.socket->disconnect(this);
        connection.socket->abort();
        connection.socket->deleteLater();
    }
    printLine("Stopped");
}

void ControlServer::drain()
{
    const bool wasListening = isRunning();
    closeListener();
    m_draining = true;
    std::vector<ConnectionId> unanswered;
    for (const auto &[id, connection] : m_connections)
        if (connection.phase == Phase::Reading)
            unanswered.push_back(id);
    for (const auto id : unanswered)
        drop(id);
    if (wasListening)
        printLine("Stopped");
    // Queued, so that whoever drains can connect to drained() first.
    QMetaObject::invokeMethod(this, &ControlServer::reportIfDrained, Qt::QueuedConnection);
}

bool ControlServer::isRunning() const
{
    return m_listener != nullptr;
}

std::uint16_t ControlServer::listeningPort() const
{
    return m_listener ? m_listener->serverPort() : 0;
}

bool ControlServer::isIdle() const
{
    if (m_routing > 0)
        return false;
    for (const auto &[id, connection] : m_connections)
        if (connection.phase == Phase::Replying || connection.phase == Phase::Routing)
            return false;
    return true;
}

void ControlServer::reportIfDrained()
{
    if (m_draining && isIdle()) {
        m_draining = false;
        Q_EMIT drained();
    }
}

void ControlServer::acceptConnections()
{
    while (m_listener && m_listener->hasPendingConnections()) {
        QTcpSocket *socket = m_listener->nextPendingConnection();
        socket->setParent(this);
        const ConnectionId id = m_nextId++;
        m_connections.emplace(id, Connection{socket, {}, Phase::Reading, async::kNoTimer});
        connect(socket, &QTcpSocket::readyRead, this, [this, id] { readFrom(id); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, id] { replyWritten(id); });
        connect(socket, &QTcpSocket::disconnected, this, [this, id] { removeConnection(id); });
        armDeadline(id);
        // Bytes that came with the connection.
        if (socket->bytesAvailable() > 0)
            readFrom(id);
    }
}

void ControlServer::armDeadline(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    m_clock.cancel(found->second.deadline);
    QPointer<ControlServer> self(this);
    found->second.deadline = m_clock.schedule(kReadDeadline, [self, id] {
        if (!self)
            return;
        // Scheduled from any thread's clock: finish on the server's thread.
        QMetaObject::invokeMethod(self, [self, id] {
            if (!self)
                return;
            auto connection = self->m_connections.find(id);
            if (connection == self->m_connections.end())
                return;
            connection->second.deadline = async::kNoTimer;
            if (connection->second.phase == Phase::Reading || connection->second.phase == Phase::Closing)
                self->drop(id);
        });
    });
}

void ControlServer::readFrom(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    const QByteArray bytes = connection.socket->readAll();
    if (connection.phase != Phase::Reading)
        return; // The reply is out or on its way; the rest is not read.
    auto outcome = connection.parser.feed(std::string_view(bytes.constData(), std::size_t(bytes.size())));
    std::visit(Overloaded{
                   [&](const HttpRequestParser::NeedMore &more) {
                       if (more.sendContinue)
                           connection.socket->write(kContinueReply.data(), qint64(kContinueReply.size()));
                   },
                   [&](const HttpRequestParser::Refused &refused) { sendResponse(id, refusalReply(refused.status)); },
                   [&](HttpRequest &request) { handle(id, std::move(request)); },
               },
               outcome);
}

void ControlServer::handle(ConnectionId id, HttpRequest request)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    m_clock.cancel(found->second.deadline);
    found->second.deadline = async::kNoTimer;
    const auto port = m_listener ? m_listener->serverPort() : m_port;
    if (auto own = screenRequest(request, port)) {
        sendResponse(id, *own);
        return;
    }
    found->second.phase = Phase::Routing;
    ++m_routing;
    m_tasks.start([this, id, request = std::move(request)](async::CancellationToken) mutable {
        return route(id, std::move(request));
    });
}

QCoro::Task<> ControlServer::route(ConnectionId id, HttpRequest request)
{
    QPointer<ControlServer> self(this);
    ControlRouter &router = m_router;
    const ControlResponse response =
        co_await router.handle(std::move(request.method), std::move(request.target), std::move(request.body));
    if (!self)
        co_return;
    --m_routing;
    auto found = m_connections.find(id);
    if (found == m_connections.end() || found->second.phase != Phase::Routing) {
        reportIfDrained();
        co_return;
    }
    sendResponse(id, response);
}

void ControlServer::sendResponse(ConnectionId id, const ControlResponse &response)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    m_clock.cancel(connection.deadline);
    connection.deadline = async::kNoTimer;
    connection.phase = Phase::Replying;
    const std::string reply = formatReply(response.status, response.body, response.contentType);
    if (connection.socket->write(reply.data(), qint64(reply.size())) != qint64(reply.size()))
        drop(id);
}

void ControlServer::replyWritten(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    if (connection.phase != Phase::Replying || connection.socket->bytesToWrite() > 0)
        return;
    // The reply is with the system. Half-close, so that the peer sees the end
    // of the reply while anything it still sends is read and dropped (closing
    // with unread bytes would reset the connection and could lose the reply);
    // the peer's close, or the deadline, ends the connection.
    connection.phase = Phase::Closing;
    ::shutdown(int(connection.socket->socketDescriptor()), SHUT_WR);
    armDeadline(id);
    reportIfDrained();
}

void ControlServer::drop(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    QTcpSocket *socket = found->second.socket;
    m_clock.cancel(found->second.deadline);
    m_connections.erase(found);
    socket->disconnect(this);
    socket->abort();
    socket->deleteLater();
    reportIfDrained();
}

void ControlServer::removeConnection(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    QTcpSocket *socket = found->second.socket;
    m_clock.cancel(found->second.deadline);
    m_connections.erase(found);
    socket->disconnect(this);
    socket->deleteLater();
    reportIfDrained();
}

} // namespace quillo::control
