#pragma once
// The local control API's HTTP/1.1 server on the loopback interface: one
// request per connection, read until it is whole (at most 65,536 bytes), one
// reply with "Connection: close", then the connection is closed. Requests
// the server can answer by itself (bad or oversized requests, requests a web
// page could have sent, WebSocket upgrades) never reach the router; every
// other request goes to the router and gets its reply. A connection must
// deliver its whole request within kReadDeadline of being accepted, or it is
// dropped without a reply; so is one whose peer goes away mid-request. A
// peer that stops sending after its request line and headers (no blank
// line) is answered as a request without a body.
// Only this user's programs are served: a connection whose peer socket
// belongs to another account (or whose owner cannot be found) is answered
// 403 at once. At most kMaxConnections are open at a time; one more
// waits in the system's queue until one closes. When the system runs out of
// descriptors the server stops accepting for kAcceptPause and then goes on;
// any other failure of the listener stops the server and says failed().
// Writes its lines to standard output, each beginning "[ControlServer] ".
//
// stop() closes the listener and every connection at once; a request then
// still with the router gets no reply. drain() stops listening at once but
// lets the requests with the router have their replies, then says drained()
// (it prints "[ControlServer] Stopped" when it closed a listener; stop()
// always does).
// Main thread only; `router` and `clock` must outlive the server, and the
// router must also outlive every request it is still handling.
#include <QObject>
#include <QPointer>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/async/TaskScope.h"
#include "quillo/bridge/Result.h"
#include "quillo/control/ControlResponse.h"
#include "quillo/control/HttpRequestParser.h"

class QSocketNotifier;

namespace quillo::control {

class ControlRouter;

class ControlServer : public QObject {
    Q_OBJECT
public:
    // Long enough for any local client, short enough that a silent peer
    // does not hold a connection open for good.
    static constexpr std::chrono::seconds kReadDeadline{10};
    static constexpr std::size_t kMaxConnections = 32;
    static constexpr std::chrono::milliseconds kAcceptPause{500};

    ControlServer(std::uint16_t port, ControlRouter &router, async::Clock &clock, QObject *parent = nullptr);
    ControlServer(std::uint16_t port, ControlRouter &router, QObject *parent = nullptr);
    ~ControlServer() override;

    // Listens on 127.0.0.1 at the port (0: one the system picks). The
    // error's description when the port cannot be had.
    Result<void, std::string> start();
    void stop();
    void drain();

    // True exactly while listening.
    bool isRunning() const;
    std::uint16_t port() const { return m_port; }
    // The port listened on (the chosen one for port 0); 0 when not listening.
    std::uint16_t listeningPort() const;
    // No request is with the router and no reply is still being written.
    bool isIdle() const;
    std::size_t openConnections() const { return m_connections.size(); }
    // Accepting waits for the system to free descriptors.
    bool isAcceptPaused() const { return m_acceptPause != async::kNoTimer; }

Q_SIGNALS:
    // After drain(), once the server is idle.
    void drained();
    // After the listener failed and the server stopped itself.
    void failed();

private:
    enum class Phase { Reading, Routing, Replying, Closing };
    // One accepted connection, read and written on its descriptor directly:
    // a peer that stops sending after its request (a half-close) still gets
    // its reply, which Qt's sockets would drop when they see the end of the
    // stream.
    struct Connection {
        int descriptor = -1;
        QSocketNotifier *readable = nullptr;
        QSocketNotifier *writable = nullptr;
        HttpRequestParser parser;
        Phase phase = Phase::Reading;
        // Reply bytes the system has not taken yet.
        std::string unsent;
        async::TimerId deadline = async::kNoTimer;
    };
    using ConnectionId = std::uint64_t;

    void acceptPending();
    void accept(int descriptor);
    void pauseAccepting(const std::string &reason);
    // Accepting is on exactly while listening, not paused and below the cap.
    void updateAccepting();
    void readFrom(ConnectionId id);
    void send(ConnectionId id, std::string_view bytes);
    void flush(ConnectionId id);
    void handle(ConnectionId id, HttpRequest request);
    QCoro::Task<> route(ConnectionId id, HttpRequest request);
    void sendResponse(ConnectionId id, const ControlResponse &response);
    void replyWritten(ConnectionId id);
    void close(ConnectionId id);
    void release(Connection &connection);
    void armDeadline(ConnectionId id);
    void closeListener();
    void reportIfDrained();

    std::uint16_t m_port;
    ControlRouter &m_router;
    async::Clock &m_clock;
    int m_listenDescriptor = -1;
    QSocketNotifier *m_listenNotifier = nullptr;
    std::uint16_t m_listeningPort = 0;
    std::map<ConnectionId, Connection> m_connections;
    ConnectionId m_nextId = 1;
    std::size_t m_routing = 0;
    bool m_draining = false;
    async::TimerId m_acceptPause = async::kNoTimer;
    async::TaskScope m_tasks;
};

} // namespace quillo::control
