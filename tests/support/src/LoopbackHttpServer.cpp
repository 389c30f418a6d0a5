/*
 * Serves prepared HTTP responses on a loopback port, one request per connection. accept keeps a
 * Connection for each socket, readFrom gathers bytes until a request is complete, and the matching
 * route supplies the response, which respond writes whole, in timed pieces or cut short.
 * Everything runs on the Qt event loop, so a test has to pump events, as waitForRequests does,
 * before a request is answered.
 */
#include "quillo/testing/LoopbackHttpServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <stdexcept>

#include "quillo/bridge/Ascii.h"

namespace quillo::testing {

namespace {

using ascii::lowered;

std::string trimmedAscii(const std::string &text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    // The carriage return is trimmed only at the end, where header lines still carry it after
    // being split at the line feed alone.
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

const char *reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Decodes a complete chunked body; nothing while more bytes are needed.
std::optional<QByteArray> decodeChunked(const QByteArray &raw)
{
    QByteArray body;
    qsizetype at = 0;
    // For 3 CRLF abc CRLF 0 CRLF CRLF, the first pass reads size 3, moves to offset 3, copies abc
    // and goes on to 8. The second reads size 0, moves to 11 and finds the closing CRLF.
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0)
            return std::nullopt;
        bool ok = false;
        // The size is hexadecimal, so 1a means 26 bytes, and any extension after a semicolon is
        // ignored.
        const QByteArray sizeText = raw.mid(at, lineEnd - at).split(';').front().trimmed();
        const qsizetype size = sizeText.toLongLong(&ok, 16);
        if (!ok)
            throw std::runtime_error("bad chunk size");
        at = lineEnd + 2;
        if (size == 0)
            return raw.indexOf("\r\n", at) >= 0 ? std::optional(body) : std::nullopt;
        if (raw.size() < at + size + 2)
            return std::nullopt;
        body += raw.mid(at, size);
        at += size + 2;
    }
}

} // namespace

// readFrom stores names in lower case, so a name with capitals finds nothing.
std::optional<std::string> HttpRequest::header(const std::string &lowerCaseName) const
{
    const auto found = headers.find(lowerCaseName);
    if (found == headers.end())
        return std::nullopt;
    return found->second;
}

HttpResponse HttpResponse::text(int status, QByteArray body, std::string contentType)
{
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", std::move(contentType));
    response.body = std::move(body);
    return response;
}

struct LoopbackHttpServer::Connection {
    QTcpSocket *socket = nullptr;
    QByteArray buffer;
    // Once set, later bytes on the connection are read but ignored, which keeps it to one
    // response.
    bool answered = false;
};

LoopbackHttpServer::LoopbackHttpServer() : m_server(std::make_unique<QTcpServer>())
{
    // Port 0 lets the system choose a free port, which port() then reports.
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("the loopback HTTP server could not listen");
    connect(m_server.get(), &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    for (auto &[socket, connection] : m_connections) {
        // Has to come before abort, which emits disconnected; that handler would erase from the
        // map while this loop walks it.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackHttpServer::route(const std::string &path, Handler handler) { m_routes[path] = std::move(handler); }

void LoopbackHttpServer::route(const std::string &path, HttpResponse response)
{
    route(path, [response](const HttpRequest &) { return response; });
}

quint16 LoopbackHttpServer::port() const { return m_server->serverPort(); }

QString LoopbackHttpServer::url(const std::string &path) const
{
    return QStringLiteral("http://127.0.0.1:%1").arg(port()) + QString::fromStdString(path);
}

// The count runs from the server's start, not from this call, and takes in a request only after
// its handler has returned.
bool LoopbackHttpServer::waitForRequests(std::size_t count, int timeoutMs)
{
    QElapsedTimer elapsed;
    elapsed.start();
    while (m_requests.size() < count && elapsed.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return m_requests.size() >= count;
}

void LoopbackHttpServer::releaseStalled()
{
    for (QTcpSocket *socket : m_stalled)
        if (m_connections.count(socket))
            socket->disconnectFromHost();
    m_stalled.clear();
}

void LoopbackHttpServer::accept()
{
    // One signal may stand for several waiting sockets, so the queue is emptied each time.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        // The map owns the object through a pointer, so this reference holds until the
        // disconnected handler erases the entry.
        Connection &ref = *connection;
        m_connections.emplace(socket, std::move(connection));
        connect(socket, &QTcpSocket::readyRead, this, [this, &ref] { readFrom(ref); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            std::erase(m_stalled, socket);
            m_connections.erase(socket);
            // Deferred because the socket is still emitting its signal at this point.
            socket->deleteLater();
        });
    }
}

void LoopbackHttpServer::readFrom(Connection &connection)
{
    connection.buffer += connection.socket->readAll();
    if (connection.answered)
        return;
    // A request may arrive in pieces, so each read searches the whole buffer again and nothing is
    // decided before the blank line is in.
    const qsizetype headerEnd = connection.buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0)
        return;

    HttpRequest request;
    const QList<QByteArray> lines = connection.buffer.left(headerEnd).split('\n');
    const QList<QByteArray> requestLine = lines.front().trimmed().split(' ');
    if (requestLine.size() < 2) {
        connection.answered = true;
        respond(connection, HttpResponse::text(400, "bad request line"));
        return;
    }
    request.method = requestLine[0].toStdString();
    const std::string target = requestLine[1].toStdString();
    const auto question = target.find('?');
    // /a?b=1 gives the path /a and the query b=1. Without a question mark the length is npos,
    // which keeps the whole target.
    request.path = target.substr(0, question);
    if (question != std::string::npos)
        request.query = target.substr(question + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const std::string line = lines[i].toStdString();
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        // A repeated header keeps its last value.
        request.headers[lowered(trimmedAscii(line.substr(0, colon)))] = trimmedAscii(line.substr(colon + 1));
    }

    const QByteArray raw = connection.buffer.mid(headerEnd + 4);
    if (lowered(request.header("transfer-encoding").value_or("")) == "chunked") {
        std::optional<QByteArray> decoded;
        try {
            decoded = decodeChunked(raw);
        } catch (const std::exception &) {
            connection.answered = true;
            respond(connection, HttpResponse::text(400, "bad chunked body"));
            return;
        }
        if (!decoded)
            return;
        request.body = *decoded;
    } else {
        // Without a Content-Length the body counts as empty, so the request is answered as soon as
        // its headers are complete.
        const qsizetype length = std::stoll(request.header("content-length").value_or("0"));
        if (raw.size() < length)
            return;
        request.body = raw.left(length);
    }

    // Set before the handler runs: if that pumps events, a further read returns early instead of
    // answering twice.
    connection.answered = true;
    const auto found = m_routes.find(request.path);
    HttpResponse response = found == m_routes.end() ? HttpResponse::text(404, "not found") : found->second(request);
    m_requests.push_back(std::move(request));
    respond(connection, std::move(response));
    Q_EMIT requestReceived();
}

void LoopbackHttpServer::respond(Connection &connection, HttpResponse response)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    for (const auto &[name, value] : response.headers)
        head += QByteArray::fromStdString(name) + ": " + QByteArray::fromStdString(value) + "\r\n";
    // When the length is left out, the client learns where the body ends only from the connection
    // closing.
    if (response.sendContentLength)
        head += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";

    QTcpSocket *socket = connection.socket;
    socket->write(head);
    QByteArray body = response.body;
    // Any Content-Length already written states the full size, so stalling after 10 of 100 bytes
    // leaves the client waiting for 90 until releaseStalled closes the socket.
    if (response.stallAfterBytes) {
        body = body.left(static_cast<qsizetype>(*response.stallAfterBytes));
        m_stalled.push_back(socket);
        socket->write(body);
        socket->flush();
        return;
    }
    if (response.chunkSize == 0) {
        socket->write(body);
        // Qt closes only after the pending bytes are written, so the body is not cut off.
        socket->disconnectFromHost();
        return;
    }
    writeChunks(socket, std::move(body), response.chunkSize);
}

// Splits the writes in time and does not use HTTP chunked encoding. A body of 10 bytes with a size
// of 4 goes out as 4, 4 and 2, with a one-millisecond timer between them, and then the socket
// closes.
void LoopbackHttpServer::writeChunks(QTcpSocket *socket, QByteArray rest, std::size_t chunkSize)
{
    QPointer<QTcpSocket> guarded(socket);
    const auto size = static_cast<qsizetype>(chunkSize);
    socket->write(rest.left(size));
    socket->flush();
    if (rest.size() <= size) {
        socket->disconnectFromHost();
        return;
    }
    QByteArray remaining = rest.mid(size);
    // The client may leave before the timer fires. The guarded pointer is null once the socket is
    // deleted, and the map lookup catches one that has disconnected but still awaits deletion.
    QTimer::singleShot(1, this, [this, guarded, remaining, chunkSize] {
        if (guarded && m_connections.count(guarded.data()))
            writeChunks(guarded.data(), remaining, chunkSize);
    });
}

} // namespace quillo::testing
