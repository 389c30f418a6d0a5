#include "quillo/control/ControlServer.h"

#include <QSocketNotifier>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "quillo/bridge/Overloaded.h"
#include "quillo/control/ControlRouter.h"
#include "quillo/control/HttpReply.h"
#include "quillo/control/LoopbackPeerOwner.h"
#include "quillo/control/RequestScreening.h"

namespace quillo::control {
namespace {

void printLine(const std::string &text)
{
    std::fputs(("[ControlServer] " + text + "\n").c_str(), stdout);
    std::fflush(stdout);
}

bool wouldBlock()
{
    // EINTR counts too: an interrupted call is tried again when the notifier next fires, just like
    // one that found the socket not ready.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

// The system is short of descriptors or memory: accepting works again once
// some are freed.
bool outOfResources(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// A connection that went away or failed before it was taken; the next one
// may be fine.
bool connectionLost(int error)
{
    return error == ECONNABORTED || error == EPROTO || error == ENETDOWN || error == ENOPROTOOPT ||
           error == EHOSTDOWN || error == ENONET || error == EHOSTUNREACH || error == EOPNOTSUPP ||
           error == ENETUNREACH || error == EPERM;
}

// A listening socket on 127.0.0.1 at `port`, or the reason there is none.
Result<int, std::string> listenOnLoopback(std::uint16_t port)
{
    // Non-blocking, so that accept4 reports an empty queue instead of stalling the event loop;
    // close-on-exec, so that child processes do not inherit the port.
    const int descriptor = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (descriptor < 0)
        return tl::unexpected(std::string(std::strerror(errno)));
    // Lets a restarted server bind while old connections to the same port are still in TIME_WAIT.
    const int one = 1;
    ::setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(descriptor, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(descriptor, 128) != 0) {
        // Taken before close, which may overwrite errno.
        const std::string reason = std::strerror(errno);
        ::close(descriptor);
        return tl::unexpected(reason);
    }
    return descriptor;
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

// Ends the connections without emitting a signal. A route() or timer callback that outlives the
// server finds its QPointer null.
ControlServer::~ControlServer()
{
    closeListener();
    for (auto &[id, connection] : m_connections)
        release(connection);
}

// Succeeds without doing anything when already listening. On failure no member has changed, so it
// can be called again.
Result<void, std::string> ControlServer::start()
{
    if (isRunning())
        return {};
    auto listening = listenOnLoopback(m_port);
    if (!listening)
        return tl::unexpected(std::move(listening.error()));
    m_listenDescriptor = *listening;
    // With m_port 0 the system picks a free port, so the real one is read back from the socket.
    sockaddr_in bound{};
    socklen_t size = sizeof bound;
    ::getsockname(m_listenDescriptor, reinterpret_cast<sockaddr *>(&bound), &size);
    m_listeningPort = ntohs(bound.sin_port);
    m_listenNotifier = new QSocketNotifier(m_listenDescriptor, QSocketNotifier::Read, this);
    connect(m_listenNotifier, &QSocketNotifier::activated, this, &ControlServer::acceptPending);
    // A restart calls off a drain still waiting to be reported.
    m_draining = false;
    printLine("Listening on port " + std::to_string(m_listeningPort));
    return {};
}

// Takes connections until the queue is empty or the table is full. An error means one of four
// things: nothing is waiting, this one connection was lost, resources are short, or the listener
// itself is broken.
void ControlServer::acceptPending()
{
    while (isRunning() && m_connections.size() < kMaxConnections) {
        const int descriptor = ::accept4(m_listenDescriptor, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (descriptor >= 0) {
            accept(descriptor);
            continue;
        }
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK)
            break;
        if (error == EINTR || connectionLost(error))
            continue;
        // The connection that could not be taken stays in the queue and would keep the notifier
        // firing, so accepting pauses instead of spinning.
        if (outOfResources(error)) {
            pauseAccepting(std::strerror(error));
            return;
        }
        printLine(std::string("Failed: ") + std::strerror(error));
        // Stopped before the signal, so that a handler of failed() finds isRunning() false and can
        // call start() again.
        stop();
        Q_EMIT failed();
        return;
    }
    updateAccepting();
}

void ControlServer::pauseAccepting(const std::string &reason)
{
    if (m_acceptPause != async::kNoTimer)
        return;
    printLine("Paused: " + reason);
    QPointer<ControlServer> self(this);
    m_acceptPause = m_clock.schedule(kAcceptPause, [self] {
        // Scheduled from any thread's clock: go on on the server's thread.
        QMetaObject::invokeMethod(self, [self] {
            if (!self)
                return;
            // Cleared before accepting again: while it is set, updateAccepting keeps the notifier
            // off, and pauseAccepting would return early if resources are still short.
            self->m_acceptPause = async::kNoTimer;
            self->acceptPending();
        });
    });
    updateAccepting();
}

// Turns the listening notifier on only when no pause is running and a place is free. Connections
// beyond the limit wait in the system's queue until close() frees a place and calls this again.
void ControlServer::updateAccepting()
{
    if (m_listenNotifier)
        m_listenNotifier->setEnabled(m_acceptPause == async::kNoTimer && m_connections.size() < kMaxConnections);
}

// Ends listening but leaves accepted connections alone; stop() and drain() then treat those
// differently.
void ControlServer::closeListener()
{
    m_clock.cancel(m_acceptPause);
    m_acceptPause = async::kNoTimer;
    if (m_listenNotifier) {
        // Later: this may run inside the notifier's own signal.
        m_listenNotifier->setEnabled(false);
        m_listenNotifier->disconnect(this);
        m_listenNotifier->deleteLater();
        m_listenNotifier = nullptr;
    }
    if (m_listenDescriptor >= 0)
        ::close(m_listenDescriptor);
    // isRunning() reads this value. It also keeps a second call from closing the same number,
    // which may belong to another socket by then.
    m_listenDescriptor = -1;
    m_listeningPort = 0;
}

// Drops every connection at once, half-written replies included; drain() is the way to let them
// finish. Requests still with the router run on, and route() finds their connections gone.
void ControlServer::stop()
{
    closeListener();
    auto connections = std::move(m_connections);
    m_connections.clear();
    for (auto &[id, connection] : connections)
        release(connection);
    printLine("Stopped");
}

// Closes the connections whose request is not yet whole, but lets routed requests and started
// replies finish. drained() follows when the last of them is done.
void ControlServer::drain()
{
    const bool wasListening = isRunning();
    closeListener();
    m_draining = true;
    // Collected first, because close() erases from m_connections and would invalidate the loop's
    // iterator.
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
    return m_listenDescriptor >= 0;
}

std::uint16_t ControlServer::listeningPort() const
{
    return m_listeningPort;
}

// False while a reply is still owed. m_routing counts running handlers rather than connections, so
// a request whose peer has left keeps the server busy until the handler returns. A connection in
// Closing does not count, since its reply is already with the system.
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
        // Cleared before the signal, so that one drain() emits drained() at most once, however
        // often this is called afterwards.
        m_draining = false;
        Q_EMIT drained();
    }
}

void ControlServer::accept(int descriptor)
{
    const auto owner = loopbackPeerOwner(descriptor);
    // Ids are counted up, whereas the system reuses descriptors: a late timer or coroutine holding
    // an old id cannot reach a newer connection.
    const ConnectionId id = m_nextId++;
    Connection connection;
    connection.descriptor = descriptor;
    connection.readable = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connection.writable = new QSocketNotifier(descriptor, QSocketNotifier::Write, this);
    // A socket with room in its send buffer counts as writable and would fire constantly. flush()
    // turns this on only while a write has to wait.
    connection.writable->setEnabled(false);
    connect(connection.readable, &QSocketNotifier::activated, this, [this, id] { readFrom(id); });
    connect(connection.writable, &QSocketNotifier::activated, this, [this, id] { flush(id); });
    m_connections.emplace(id, std::move(connection));
    armDeadline(id);
    // An unknown owner is an empty optional, which equals no user id, so it is refused as well.
    if (owner != ::geteuid()) {
        printLine("Refused a connection from " +
                  (owner ? "user " + std::to_string(*owner) : std::string("a peer whose owner is unknown")));
        // Comes after the connection is registered, since sendResponse finds it by id. The refusal
        // then takes the normal way out, half-close and deadline included.
        sendResponse(id, ControlResponse::error("Forbidden", 403));
    }
}

// Restarts the connection's time limit. It covers the wait for a whole request and, after the
// reply, the wait for the peer to close; handle() and sendResponse() cancel it, so the router's
// own time is not limited.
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
            // The callback may already be on its way when the timer is cancelled. The phase check
            // keeps it from cutting off a request that has reached the router meanwhile.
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
    // One byte more than the largest request allowed, so that an oversized one is noticed even
    // when it arrives in a single read.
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
        // The handlers may close the connection and destroy its parser. The outcome is a separate
        // value, and `connection` must not be used after the visit.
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
                       // Goes through send() and not sendResponse(): the phase stays Reading, so
                       // flush() does not take the emptied buffer for the end of the reply.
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
    // Once the listener is closed m_listeningPort is 0, so the configured port is used for the
    // screening.
    const auto port = isRunning() ? m_listeningPort : m_port;
    // A response from the screening is sent as it is, and the router never sees the request.
    if (auto own = screenRequest(request, port)) {
        sendResponse(id, *own);
        return;
    }
    found->second.phase = Phase::Routing;
    found->second.readable->setEnabled(false);
    // Counted before the task starts, because route() may run to its end, and count down, inside
    // start().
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
    // The server may have been destroyed during the wait, so no member, not even m_routing, is
    // touched before this check.
    if (!self)
        co_return;
    --m_routing;
    auto found = m_connections.find(id);
    // The reply has nowhere to go, but this may have been the last request a drain was waiting
    // for.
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
    // Set before sending: flush() may write everything at once, and it calls replyWritten() only
    // in this phase.
    found->second.phase = Phase::Replying;
    found->second.readable->setEnabled(false);
    send(id, formatReply(response.status, response.body, response.contentType));
}

void ControlServer::send(ConnectionId id, std::string_view bytes)
{
    auto found = m_connections.find(id);
    if (found == m_connections.end())
        return;
    // Appended, so that a 100 Continue still waiting goes out ahead of the reply. The flush may
    // close the connection on an error, so callers must not rely on it afterwards.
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
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE sent
        // otherwise would end the process by default. The system may take only part: of 10000
        // bytes with 4000 taken, 6000 stay for the next round.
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
    // sendResponse() cancelled the earlier deadline. Without a new one, a peer that never closes
    // would hold its place for good.
    armDeadline(id);
    reportIfDrained();
}

// Frees the timer, notifiers and socket but leaves m_connections alone; removing the entry is up
// to the caller.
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
    // Taken out of the map before the calls below, so that updateAccepting() sees the free place
    // and isIdle() no longer counts this connection.
    Connection connection = std::move(found->second);
    m_connections.erase(found);
    release(connection);
    updateAccepting();
    reportIfDrained();
}

} // namespace quillo::control
