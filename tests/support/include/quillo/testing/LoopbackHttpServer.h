#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests: each route answers with a
// scripted response, every request is recorded, and unknown paths get 404.
// It runs on the event loop of the thread that made it (the test's main
// thread), so a test drives it by running that loop. Each connection carries
// one request and is closed after the response.
#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QTcpServer;
class QTcpSocket;

namespace quillo::testing {

struct HttpRequest {
    std::string method;
    std::string path;   // without the query
    std::string query;  // after '?', empty when none
    std::map<std::string, std::string> headers; // names lower-cased
    QByteArray body;    // chunked bodies arrive decoded

    std::optional<std::string> header(const std::string &lowerCaseName) const;
};

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    QByteArray body;
    // Without a Content-Length the body ends when the connection closes.
    bool sendContentLength = true;
    // Write the body in pieces of this size, one event-loop turn apart (0: at once).
    std::size_t chunkSize = 0;
    // Write only this many body bytes, then hold the connection open without
    // sending more until the server goes away or releaseStalled() is called.
    std::optional<std::size_t> stallAfterBytes;

    static HttpResponse text(int status, QByteArray body, std::string contentType = "text/plain");
    static HttpResponse json(int status, QByteArray body) { return text(status, std::move(body), "application/json"); }
};

class LoopbackHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;

    LoopbackHttpServer();
    ~LoopbackHttpServer() override;

    // Answers requests to exactly `path` (any method).
    void route(const std::string &path, Handler handler);
    void route(const std::string &path, HttpResponse response);

    quint16 port() const;
    // "http://127.0.0.1:<port>" + path.
    QString url(const std::string &path = "/") const;

    const std::vector<HttpRequest> &requests() const { return m_requests; }
    // Runs the event loop until `count` requests have been answered or
    // `timeoutMs` has passed; returns whether the count was reached.
    bool waitForRequests(std::size_t count, int timeoutMs = 30000);
    // Closes every connection held open by a stalled response.
    void releaseStalled();

Q_SIGNALS:
    void requestReceived();

private:
    struct Connection;
    void accept();
    void readFrom(Connection &connection);
    void respond(Connection &connection, HttpResponse response);
    void writeChunks(QTcpSocket *socket, QByteArray rest, std::size_t chunkSize);

    std::unique_ptr<QTcpServer> m_server;
    std::map<std::string, Handler> m_routes;
    std::vector<HttpRequest> m_requests;
    std::map<QTcpSocket *, std::unique_ptr<Connection>> m_connections;
    std::vector<QTcpSocket *> m_stalled;
};

} // namespace quillo::testing
