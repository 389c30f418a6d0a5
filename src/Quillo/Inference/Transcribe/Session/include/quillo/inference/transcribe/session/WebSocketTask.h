#pragma once
// One client WebSocket over QWebSocket, driven by coroutines: open it with
// resume(), send text or binary frames (each send hands the frame to the
// socket at once and returns unless more than 256 KiB are still waiting for
// the network, then once that backlog has gone), receive frames one at a time, ping
// with a bounded wait for the pong, and shut it down with cancel(): a normal
// closure sends close code 1000, an abnormal one (1006) drops the connection
// without a close frame, as that code is never sent on the wire. Secure
// sockets always verify the peer's certificate and host name.
//
//   auto task = session.makeTask(request);
//   task->resume();
//   co_await task->sendText(R"({"type":"hello"})");
//   auto frame = co_await task->receive(token);
//   task->cancel(WebSocketCloseCode::normalClosure);
//
// The task's operations are the main thread's; the socket itself lives on a
// socket thread of its own, so frames go out and come in whatever the main
// thread is doing, and frameSender() lets another thread send frames too.
// Every operation keeps the task's state alive while it is suspended, so the
// owner may drop its handle at any time (which aborts the connection).
#include <QByteArray>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillo/async/CancellationToken.h"
#include "quillo/async/Clock.h"
#include "quillo/bridge/Result.h"

namespace quillo::inference::transcribe::session {

enum class WebSocketCloseCode {
    normalClosure = 1000,   // sends a close frame and waits briefly for the peer's
    abnormalClosure = 1006, // drops the connection at once
};

// The upgrade request: the address, extra headers (a later header of the same
// name replaces an earlier one) and how long the opening may take.
struct WebSocketRequest {
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    async::Duration timeout = std::chrono::seconds(60);

    // Sets a header, replacing one of the same name (case-insensitive).
    void setHeader(const QByteArray &name, const QByteArray &value);
};

// Why an operation failed, in the socket's own words.
struct WebSocketFailure {
    std::string description;
};

struct WebSocketFrame {
    enum class Kind { text, binary };
    Kind kind = Kind::text;
    QByteArray data; // a text frame's text as UTF-8
};

struct WebSocketWire;

// Sends frames on a task's socket from any thread, in order with each other
// and with the task's own sends; once the socket is gone a send returns false.
// It never waits: the frame is queued for the socket thread.
class WebSocketFrameSender {
public:
    WebSocketFrameSender() = default;
    bool sendText(QByteArray utf8) const;
    bool sendBinary(QByteArray data) const;

private:
    friend class WebSocketTask;
    explicit WebSocketFrameSender(std::weak_ptr<WebSocketWire> wire) : m_wire(std::move(wire)) {}
    std::weak_ptr<WebSocketWire> m_wire;
};

class WebSocketTask {
public:
    WebSocketTask(WebSocketRequest request, async::Clock &clock);
    // Drops the connection when it is still up.
    ~WebSocketTask();
    WebSocketTask(const WebSocketTask &) = delete;
    WebSocketTask &operator=(const WebSocketTask &) = delete;

    // Starts the opening handshake; a second call does nothing. The opening
    // fails when it has not completed within the request's timeout.
    void resume();

    // Wait for the socket to be open first. They fail when the opening failed
    // or the connection is gone (also while waiting).
    QCoro::Task<Result<void, WebSocketFailure>> sendText(QByteArray utf8);
    QCoro::Task<Result<void, WebSocketFailure>> sendBinary(QByteArray data);

    // The next frame, in arrival order. Fails when the connection is lost,
    // closed or never opened; with a cancelled token it fails at once and
    // stops receiving for good.
    QCoro::Task<Result<WebSocketFrame, WebSocketFailure>> receive(async::CancellationToken token);

    // Sends one ping once the socket is open and waits for its pong; fails
    // when the opening fails or `limit` (measured from the call) passes first.
    QCoro::Task<Result<void, WebSocketFailure>> sendPing(async::Duration limit);

    // Shuts the socket down; idempotent. Pending operations fail.
    void cancel(WebSocketCloseCode code);

    bool isOpen() const;

    // A sender for other threads; meant for use once the socket is open.
    WebSocketFrameSender frameSender() const;

    struct State;

private:
    std::shared_ptr<State> m_state;
};

// What a recogniser shares between its sockets: the clock that bounds the
// opening, pong waits and the closing handshake. Stands in for a URL session.
class WebSocketSession {
public:
    explicit WebSocketSession(async::Clock &clock = async::SystemClock::shared()) : m_clock(&clock) {}

    std::shared_ptr<WebSocketTask> makeTask(WebSocketRequest request) const
    {
        return std::make_shared<WebSocketTask>(std::move(request), *m_clock);
    }
    async::Clock &clock() const { return *m_clock; }

private:
    async::Clock *m_clock;
};

// Whether `url` names this machine (localhost, 127.0.0.0/8, ::1).
bool isLoopbackUrl(const QUrl &url);

} // namespace quillo::inference::transcribe::session
