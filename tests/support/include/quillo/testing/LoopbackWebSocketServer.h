#pragma once
// A scripted WebSocket server on 127.0.0.1 for tests, on a port the system
// picks. Every connection is recorded: the upgrade request (path, query,
// lower-cased headers), each frame the client sent, and how the client left
// (the close code of its close frame, or none when it dropped the connection).
// Scripts say what the server does:
//
//   LoopbackWebSocketServer server;
//   server.onOpen({ServerAction::text(R"({"type":"session.created"})")});
//   server.onType("input_audio_buffer.commit", {ServerAction::text(completed), ServerAction::close(1000)});
//   server.onFrame([](ServerConnection &c, const ServerFrame &f) { ... });  // anything else
//   ... client connects to server.url("/v1/realtime") ...
//   ASSERT_TRUE(server.waitUntil([&] { return server.connectionCount() == 1; }));
//
// onType matches text (or UTF-8 binary) frames whose JSON "type" equals the
// given text; every matching script runs in the order it was added, after
// the onFrame handler. It runs on the event loop of the thread that made it
// (the test's main thread), so a test drives it by running that loop; waits
// are bounded by a generous upper limit, never a fixed span.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace quillo::testing {

struct ServerFrame {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    QByteArray data; // a text frame as UTF-8

    // The JSON "type" of the frame, or empty.
    std::string jsonType() const;
};

struct ServerAction {
    enum class Kind { text, binary, close, drop };
    Kind kind = Kind::text;
    QByteArray data;
    int closeCode = 1000;

    static ServerAction text(QByteArray utf8) { return {Kind::text, std::move(utf8), 0}; }
    static ServerAction binary(QByteArray data) { return {Kind::binary, std::move(data), 0}; }
    // A close frame with `code`.
    static ServerAction close(int code = 1000) { return {Kind::close, {}, code}; }
    // Drops the TCP connection without a close frame.
    static ServerAction drop() { return {Kind::drop, {}, 0}; }
};

class ServerConnection {
public:
    std::string path;
    std::string query; // after '?', empty when none
    std::map<std::string, std::string> headers; // names lower-cased
    std::vector<ServerFrame> received;
    // The code of the client's close frame; none while connected or when the
    // client dropped the connection without one.
    std::optional<int> clientCloseCode;
    bool disconnected = false;

    std::optional<std::string> header(const std::string &lowerCaseName) const;
    // The received frames' texts.
    std::vector<std::string> texts() const;

    void perform(const ServerAction &action);
    void perform(const std::vector<ServerAction> &actions);

private:
    friend class LoopbackWebSocketServer;
    QWebSocket *m_socket = nullptr;
    bool m_serverClosed = false;
};

class LoopbackWebSocketServer : public QObject {
    Q_OBJECT
public:
    using FrameHandler = std::function<void(ServerConnection &, const ServerFrame &)>;
    using OpenHandler = std::function<void(ServerConnection &)>;

    LoopbackWebSocketServer();
    ~LoopbackWebSocketServer() override;

    // Done right after each handshake.
    void onOpen(std::vector<ServerAction> actions);
    void onOpen(OpenHandler handler);
    // Done for every frame of that JSON "type".
    void onType(const std::string &type, std::vector<ServerAction> actions);
    // Called for every frame, before the type scripts.
    void onFrame(FrameHandler handler);

    quint16 port() const;
    // "ws://127.0.0.1:<port>" + path.
    QString url(const std::string &path = "/") const;

    std::size_t connectionCount() const { return m_connections.size(); }
    ServerConnection &connection(std::size_t index) { return *m_connections.at(index); }
    // Connections whose client has not gone.
    std::size_t openConnectionCount() const;

    // Runs the event loop until `condition` holds or `timeoutMs` has passed;
    // returns whether it held.
    static bool waitUntil(const std::function<bool()> &condition, int timeoutMs = 10000);

private:
    void accept();
    void handle(ServerConnection &connection, const ServerFrame &frame);

    std::unique_ptr<QWebSocketServer> m_server;
    std::vector<std::unique_ptr<ServerConnection>> m_connections;
    std::vector<OpenHandler> m_openHandlers;
    std::vector<std::pair<std::string, std::vector<ServerAction>>> m_typeScripts;
    FrameHandler m_frameHandler;
};

// A TCP listener on 127.0.0.1 that accepts connections and never answers,
// for clients whose wait for a reply must be bounded.
class SilentTcpListener : public QObject {
    Q_OBJECT
public:
    SilentTcpListener();
    ~SilentTcpListener() override;

    quint16 port() const;
    std::size_t acceptedCount() const { return m_accepted; }
    // Accepted connections the client has not closed.
    std::size_t openCount() const;

private:
    std::unique_ptr<QTcpServer> m_server;
    std::vector<QTcpSocket *> m_sockets;
    std::size_t m_accepted = 0;
};

} // namespace quillo::testing
