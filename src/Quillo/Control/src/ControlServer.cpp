#include "quillo/control/ControlServer.h"

#include <QHostAddress>
#include <QSocketNotifier>
#include <QTcpServer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "quillo/bridge/Overloaded.h"
#include "quillo/control/ControlRouter.h"
#include "quillo/control/HttpReply.h"
#include "quillo/control/RequestScreening.h"

namespace quillo::control {
namespace {

// A listener that hands each accepted descriptor on as it is.
class DescriptorTcpServer final : public QTcpServer {
public:
    DescriptorTcpServer(std::function<void(int)> accepted, QObject *parent)
        : QTcpServer(parent), m_accepted(std::move(accepted))
    {
    }

protected:
    void incomingConnection(qintptr descriptor) override { m_accepted(int(descriptor)); }

private:
    std::function<void(int)> m_accepted;
};

void printLine(const std::string &text)
{
    std::fputs(("[ControlServer] " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool wouldBlock()
{
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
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
    for (auto &[id, connection] : m_connections)
        release(connection);
}

Result<void, std::string> ControlServer::start()
{
    if (m_listener)
        return {};
    auto *listener = new DescriptorTcpServer([this](int descriptor) { accept(descriptor); }, this);
    if (!listener->listen(QHostAddress::LocalHost, m_port)) {
        auto error = listener->errorString().toStdString();
        delete listener;
        return tl::unexpected(std::move(error));
    }
    m_listener = listener;
    m_draining = false;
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
    for (auto &[id, connection] : connections)
        release(connection);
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
        close(id);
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

void ControlServer::accept(int descriptor)
{
    if (!m_listener) {
        ::close(descriptor);
        return;
    }
    ::fcntl(descriptor, F_SETFL, ::fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    const ConnectionId id = m_nextId++;
    Connection connection;
    connection.descriptor = descriptor;
    connection.readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connection.writable = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    connection.writable->setEnabled(false);
    connect(connection.readable, &QSocketNotifier::activated, this, [this, id] { readFrom(id); });
    connect(connection.writable, &QSocketNotifier::activated, this, [this, id] { flush(id); });
    m_connections.emplace(id, std::move(connection));
    armDeadline(id);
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
                self->close(id);
        });
    });
}

void ControlServer::readFrom(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    // While the router answers and the reply goes out, nothing is read.
    if (connection.phase == Phase::Routing || connection.phase == Phase::Replying) {
        connection.readable->setEnabled(false);
        return;
    }
    std::string bytes(HttpRequestParser::kMaxRequestBytes + 1, '\0');
    const auto got = ::recv(connection.descriptor, bytes.data(), bytes.size(), 0);
    if (got < 0 && wouldBlock())
        return;
    if (got < 0 || connection.phase == Phase::Closing) {
        // The peer has gone, or (after its reply) stopped sending.
        if (got <= 0)
            close(id);
        return; // Otherwise read only to see the peer's end; what it still sends is dropped.
    }
    if (got == 0) {
        // The peer stopped sending before its request was whole: a request
        // line and headers without a blank line are a request without a
        // body; a body cut short leaves nothing to answer.
        auto finished = connection.parser.finish();
        std::visit(Overloaded{
                       [&](const HttpRequestParser::Abandoned &) { close(id); },
                       [&](const HttpRequestParser::Refused &refused) { sendResponse(id, refusalReply(refused.status)); },
                       [&](HttpRequest &request) { handle(id, std::move(request)); },
                   },
                   finished);
        return;
    }
    bytes.resize(std::size_t(got));
    auto outcome = connection.parser.feed(bytes);
    std::visit(Overloaded{
                   [&](const HttpRequestParser::NeedMore &more) {
                       if (more.sendContinue)
                           send(id, kContinueReply);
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
    found->second.readable->setEnabled(false);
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
    m_clock.cancel(found->second.deadline);
    found->second.deadline = async::kNoTimer;
    found->second.phase = Phase::Replying;
    found->second.readable->setEnabled(false);
    send(id, formatReply(response.status, response.body, response.contentType));
}

void ControlServer::send(ConnectionId id, std::string_view bytes)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    found->second.unsent.append(bytes);
    flush(id);
}

void ControlServer::flush(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    while (!connection.unsent.empty()) {
        const auto sent = ::send(connection.descriptor, connection.unsent.data(), connection.unsent.size(), MSG_NOSIGNAL);
        if (sent < 0 && wouldBlock()) {
            connection.writable->setEnabled(true);
            return;
        }
        if (sent <= 0) {
            close(id);
            return;
        }
        connection.unsent.erase(0, std::size_t(sent));
    }
    connection.writable->setEnabled(false);
    if (connection.phase == Phase::Replying)
        replyWritten(id);
}

void ControlServer::replyWritten(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection &connection = found->second;
    // The reply is with the system. Half-close, so that the peer sees the end
    // of the reply while anything it still sends is read and dropped (closing
    // with unread bytes would reset the connection and could lose the reply);
    // the peer's close, or the deadline, ends the connection.
    connection.phase = Phase::Closing;
    ::shutdown(connection.descriptor, SHUT_WR);
    connection.readable->setEnabled(true);
    armDeadline(id);
    reportIfDrained();
}

void ControlServer::release(Connection &connection)
{
    m_clock.cancel(connection.deadline);
    // Later: this may run inside one of the notifiers' own signals.
    for (QSocketNotifier *notifier : {connection.readable, connection.writable}) {
        if (notifier) {
            notifier->setEnabled(false);
            notifier->disconnect(this);
            notifier->deleteLater();
        }
    }
    connection.readable = connection.writable = nullptr;
    if (connection.descriptor >= 0)
        ::close(connection.descriptor);
    connection.descriptor = -1;
}

void ControlServer::close(ConnectionId id)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    Connection connection = std::move(found->second);
    m_connections.erase(found);
    release(connection);
    reportIfDrained();
}

} // namespace quillo::control
