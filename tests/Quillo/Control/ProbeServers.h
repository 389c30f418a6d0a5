#pragma once
// Two small servers on 127.0.0.1 that the scripted servers of the test kit
// cannot be: a WebSocket server that completes the opening handshake and then
// reads and ignores every frame (pings included, which a Qt socket would
// answer by itself), and a TCP server that answers any request with fixed
// bytes that are not HTTP. Both record what they got and run on the test's
// event loop.
#include <QCryptographicHash>
#include <QTcpServer>
#include <QTcpSocket>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quillo::control::testing {

class DeafWebSocketServer {
public:
    struct Connection {
        std::string path;
        std::map<std::string, std::string> headers; // names lower-cased
        bool upgraded = false;
        bool disconnected = false;
        QByteArray frames; // raw bytes after the handshake
    };

    DeafWebSocketServer()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] { accept(); });
    }

    QString url(const std::string &path = "/") const
    {
        return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()) + QString::fromStdString(path);
    }
    const std::vector<std::unique_ptr<Connection>> &connections() const { return m_connections; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            auto connection = std::make_unique<Connection>();
            Connection *c = connection.get();
            m_connections.push_back(std::move(connection));
            auto buffer = std::make_shared<QByteArray>();
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, c, buffer] {
                if (c->upgraded) {
                    c->frames += socket->readAll();
                    return;
                }
                *buffer += socket->readAll();
                const auto end = buffer->indexOf("\r\n\r\n");
                if (end < 0)
                    return;
                const auto lines = buffer->left(end).split('\n');
                const auto requestLine = lines.front().split(' ');
                if (requestLine.size() > 1)
                    c->path = requestLine[1].toStdString();
                for (qsizetype i = 1; i < lines.size(); ++i) {
                    const auto colon = lines[i].indexOf(':');
                    if (colon > 0)
                        c->headers[lines[i].left(colon).trimmed().toLower().toStdString()] =
                            lines[i].mid(colon + 1).trimmed().toStdString();
                }
                const QByteArray key = QByteArray::fromStdString(c->headers["sec-websocket-key"]);
                const QByteArray accept =
                    QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1)
                        .toBase64();
                socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                              "Sec-WebSocket-Accept: " + accept + "\r\n\r\n");
                c->upgraded = true;
                c->frames += buffer->mid(end + 4);
            });
            QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, c] {
                c->disconnected = true;
                socket->deleteLater();
            });
        }
    }

    QTcpServer m_server;
    std::vector<std::unique_ptr<Connection>> m_connections;
};

class NotHttpServer {
public:
    explicit NotHttpServer(QByteArray reply) : m_reply(std::move(reply))
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&m_server, &QTcpServer::newConnection, &m_server, [this] {
            while (QTcpSocket *socket = m_server.nextPendingConnection()) {
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    m_received += socket->readAll();
                    if (!m_received.contains("\r\n\r\n"))
                        return;
                    socket->write(m_reply);
                    socket->disconnectFromHost();
                });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }

    QString url(const std::string &path = "/") const
    {
        return QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()) + QString::fromStdString(path);
    }
    const QByteArray &received() const { return m_received; }

private:
    QTcpServer m_server;
    QByteArray m_reply;
    QByteArray m_received;
};

} // namespace quillo::control::testing
