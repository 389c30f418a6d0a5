/*
 * Runs WebSocket and plain TCP servers on the loopback interface inside the test process, so that
 * client code can be driven against scripted peers. An accepted WebSocket gets a connection record
 * and then the open handlers run; after that, handle() records an incoming frame, calls the frame
 * handler and plays the scripts registered for the frame's JSON type. Qt signals drive all of
 * this, so nothing is accepted or received until the event loop runs, which waitUntil() sees to.
 * Open handlers must be registered before the client's connection is accepted, because accept()
 * runs them once and does not come back to them.
 */
#include "quillo/testing/LoopbackWebSocketServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <stdexcept>

#include "quillo/bridge/Ascii.h"

namespace quillo::testing {

std::string ServerFrame::jsonType() const
{
    // Input that does not parse gives a null document, which is not an object, so broken JSON,
    // arrays and plain text all yield the empty type.
    const auto document = QJsonDocument::fromJson(data);
    if (!document.isObject())
        return {};
    const auto type = document.object().value(QStringLiteral("type"));
    return type.isString() ? type.toString().toStdString() : std::string();
}

std::optional<std::string> ServerConnection::header(const std::string &lowerCaseName) const
{
    // accept() stores the names lower-cased, so "Authorization" has to be asked for as
    // "authorization".
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

std::vector<std::string> ServerConnection::texts() const
{
    std::vector<std::string> out;
    for (const auto &frame : received)
        out.push_back(frame.data.toStdString());
    return out;
}

void ServerConnection::perform(const ServerAction &action)
{
    // A script can outlast its connection: the disconnected handler clears m_socket, and the
    // actions still left in the list are then skipped.
    if (!m_socket || disconnected)
        return;
    switch (action.kind) {
    case ServerAction::Kind::text:
        m_socket->sendTextMessage(QString::fromUtf8(action.data));
        break;
    case ServerAction::Kind::binary:
        m_socket->sendBinaryMessage(action.data);
        break;
    case ServerAction::Kind::close:
        // Set before close(), which emits aboutToClose: the handler in accept() reads this flag
        // and would otherwise record the server's own close code as the client's.
        m_serverClosed = true;
        m_socket->close(static_cast<QWebSocketProtocol::CloseCode>(action.closeCode));
        break;
    case ServerAction::Kind::drop:
        m_serverClosed = true;
        // What was sent before goes out first; only then is the line cut.
        m_socket->flush();
        m_socket->abort();
        break;
    }
}

void ServerConnection::perform(const std::vector<ServerAction> &actions)
{
    for (const auto &action : actions)
        perform(action);
}

LoopbackWebSocketServer::LoopbackWebSocketServer()
    : m_server(std::make_unique<QWebSocketServer>(QStringLiteral("quillo-test"), QWebSocketServer::NonSecureMode))
{
    // Port 0 lets the system pick a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the test WebSocket server cannot listen");
    connect(m_server.get(), &QWebSocketServer::newConnection, this, &LoopbackWebSocketServer::accept);
}

LoopbackWebSocketServer::~LoopbackWebSocketServer()
{
    for (auto &connection : m_connections) {
        if (connection->m_socket) {
            // The signals are cut first, since abort() announces the disconnection and would run
            // accept()'s handlers on a server that is being torn down.
            connection->m_socket->disconnect(this);
            connection->m_socket->abort();
        }
    }
    m_server->close();
}

void LoopbackWebSocketServer::onOpen(std::vector<ServerAction> actions)
{
    // Wrapped as a handler, so both forms of onOpen share one list and run in the order of
    // registration.
    m_openHandlers.push_back([actions = std::move(actions)](ServerConnection &c) { c.perform(actions); });
}

void LoopbackWebSocketServer::onOpen(OpenHandler handler)
{
    m_openHandlers.push_back(std::move(handler));
}

void LoopbackWebSocketServer::onType(const std::string &type, std::vector<ServerAction> actions)
{
    // Appended, not keyed by type: two scripts for the same type both play, in the order they were
    // added.
    m_typeScripts.emplace_back(type, std::move(actions));
}

void LoopbackWebSocketServer::onFrame(FrameHandler handler)
{
    m_frameHandler = std::move(handler);
}

quint16 LoopbackWebSocketServer::port() const
{
    return m_server->serverPort();
}

QString LoopbackWebSocketServer::url(const std::string &path) const
{
    // The path goes in last, so an escape in it such as %20 is not taken for a placeholder. It has
    // to bring its own leading slash.
    return QStringLiteral("ws://127.0.0.1:%1%2").arg(port()).arg(QString::fromStdString(path));
}

std::size_t LoopbackWebSocketServer::openConnectionCount() const
{
    std::size_t open = 0;
    for (const auto &connection : m_connections)
        open += connection->disconnected ? 0 : 1;
    return open;
}

bool LoopbackWebSocketServer::waitUntil(const std::function<bool()> &condition, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    // The condition is tested before the deadline, so a timeout of 0 still checks it once, and it
    // gets another look after the last round of events.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents() leaves deferred deletions alone, so sockets given to deleteLater() would
        // pile up without this call.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return true;
}

void LoopbackWebSocketServer::accept()
{
    while (m_server->hasPendingConnections()) {
        QWebSocket *socket = m_server->nextPendingConnection();
        socket->setParent(this);
        auto connection = std::make_unique<ServerConnection>();
        connection->m_socket = socket;
        const QUrl url = socket->requestUrl();
        connection->path = url.path().toStdString();
        connection->query = url.query(QUrl::FullyEncoded).toStdString();
        const QNetworkRequest request = socket->request();
        for (const auto &name : request.rawHeaderList())
            connection->headers[ascii::lowered(name.toStdString())] = request.rawHeader(name).toStdString();
        // The lambdas below keep this pointer. It stays good because growing m_connections moves
        // the unique_ptrs, not the records, and no record is removed.
        ServerConnection *raw = connection.get();
        m_connections.push_back(std::move(connection));

        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString &text) {
            handle(*raw, {ServerFrame::Kind::text, text.toUtf8()});
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [this, raw](const QByteArray &data) { handle(*raw, {ServerFrame::Kind::binary, data}); });
        // A close frame from the client makes the socket answer it, which
        // announces the closing; a dropped connection goes straight to
        // disconnected.
        connect(socket, &QWebSocket::aboutToClose, this, [raw, socket] {
            if (!raw->m_serverClosed && !raw->clientCloseCode)
                raw->clientCloseCode = static_cast<int>(socket->closeCode());
        });
        connect(socket, &QWebSocket::disconnected, this, [raw, socket] {
            // Only the socket goes; the record stays with its frames and close code for the test
            // to inspect. The deletion is deferred because the socket is still emitting this
            // signal.
            raw->disconnected = true;
            raw->m_socket = nullptr;
            socket->deleteLater();
        });
        // Last, so that a handler which sends or drops at once finds the signals connected and the
        // record stored.
        for (const auto &handler : m_openHandlers)
            handler(*raw);
    }
}

void LoopbackWebSocketServer::handle(ServerConnection &connection, const ServerFrame &frame)
{
    // Recorded before the handler runs, so the handler already finds this frame in received.
    connection.received.push_back(frame);
    if (m_frameHandler)
        m_frameHandler(connection, frame);
    const auto type = frame.jsonType();
    if (type.empty())
        return;
    for (const auto &[scriptType, actions] : m_typeScripts) {
        if (scriptType == type)
            connection.perform(actions);
    }
}

SilentTcpListener::SilentTcpListener() : m_server(std::make_unique<QTcpServer>())
{
    // Connections are accepted but never answered, which leaves a client waiting for its handshake
    // reply.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the silent listener cannot listen");
    connect(m_server.get(), &QTcpServer::newConnection, this, [this] {
        while (m_server->hasPendingConnections()) {
            QTcpSocket *socket = m_server->nextPendingConnection();
            socket->setParent(this);
            ++m_accepted;
            m_sockets.push_back(socket);
            // Read and discard, so the client's request is taken off the wire.
            connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        }
    });
}

SilentTcpListener::~SilentTcpListener() = default;

quint16 SilentTcpListener::port() const
{
    return m_server->serverPort();
}

std::size_t SilentTcpListener::openCount() const
{
    std::size_t open = 0;
    // Closed sockets stay in the list, so they are told apart by their state.
    for (const auto *socket : m_sockets)
        open += socket->state() == QAbstractSocket::ConnectedState ? 1 : 0;
    return open;
}

} // namespace quillo::testing
