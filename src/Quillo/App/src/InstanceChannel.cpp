/*
 * Lets a second copy of the program pass a URL or a plain activation request to the running one,
 * over a local socket in the runtime folder. The client side sends one line and waits for a
 * one-line answer; InstanceChannelServer reads that line, answers it and emits signals. Both sides
 * check that the peer runs as the same user, and both require the folder to be private before
 * using the socket.
 */
#include "quillo/shell/InstanceChannel.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/SecureFiles.h"

namespace quillo::shell {
namespace {

// The folder exists, is a real folder of this user and nobody else may enter it.
bool isPrivateFolder(const std::filesystem::path &folder)
{
    // lstat() does not follow a symbolic link, so a link to a folder fails the S_ISDIR test. Mode
    // 0700 passes, as 0700 & 0077 is 0; mode 0750 leaves 0050 and fails.
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

// Asks the kernel for the peer's user, so nothing the peer sends can influence the answer. Used on
// both ends of the connection; when the kernel gives no answer, the peer counts as someone else.
bool peerIsThisUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof(credentials);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0)
        return false;
    return credentials.uid == ::geteuid();
}

// Closes its descriptor at the end of the scope, and leaves a negative one alone. Do not copy it:
// both copies would close the same number.
struct FileDescriptor {
    int fd = -1;
    ~FileDescriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Connects to the socket; -1 with errno set when nobody listens.
int connectTo(const std::filesystem::path &socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socketPath.string();
    // The path must fit with its terminating zero: Linux has 108 bytes here, so 107 characters are
    // the most. A longer path is refused, as a shortened one would name another socket.
    if (path.size() >= sizeof(address.sun_path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0) {
        // sendMessage() chooses its result by errno, so close() must not be allowed to change it.
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

using Clock = std::chrono::steady_clock;

// Never negative, because poll() takes a negative timeout as "wait for ever". With 250 ms left it
// gives 250; past the deadline it gives 0, and poll() only looks once.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool writeAll(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        pollfd ready{fd, POLLOUT, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
            return false;
        // send() may take only part of the bytes; the loop goes on with the rest. Without
        // MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which by default ends the
        // process.
        const auto written = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (written < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

// Returns what has arrived when a newline comes, 64 bytes are reached, the peer closes or the time
// is up. The result may therefore be empty or incomplete, and the caller must compare the whole of
// it.
std::string readReply(int fd, Clock::time_point deadline)
{
    std::string reply;
    char buffer[64];
    while (reply.size() < 64 && reply.find('\n') == std::string::npos) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, remainingMs(deadline)) <= 0)
            break;
        const auto got = ::recv(fd, buffer, sizeof(buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        reply.append(buffer, static_cast<std::size_t>(got));
    }
    return reply;
}

} // namespace

std::filesystem::path instanceSocketPath(const paths::EnvLookup &env)
{
    return paths::resolveFolders(env).runtime / std::string(kActivationSocketName);
}

std::optional<std::string> quilloURLArgument(int argc, const char *const argv[])
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        const auto colon = argument.find(':');
        // The scheme is six characters long, so the first colon must be at index 6: "quillo:x" and
        // "QUILLO:x" match, while "https:x" has it at 5. An argument without a colon gives npos
        // and is skipped too.
        if (colon != std::string_view("quillo").size())
            continue;
        if (ascii::lowered(argument.substr(0, colon)) == "quillo")
            return std::string(argument);
    }
    return std::nullopt;
}

namespace {

// Tells "nobody is there" from "somebody is there but the message was not taken". A missing
// folder, a missing socket file or a socket nobody listens on means noRunningCopy; an existing
// folder that is not private, a peer of another user, a timeout or any answer but "ok" means
// refused.
HandOver sendMessage(const std::string &message, const std::filesystem::path &socketPath,
                     std::chrono::milliseconds timeout)
{
    if (!isPrivateFolder(socketPath.parent_path()))
        return ::access(socketPath.parent_path().c_str(), F_OK) == 0 ? HandOver::refused : HandOver::noRunningCopy;
    FileDescriptor socket{connectTo(socketPath)};
    if (socket.fd < 0)
        return (errno == ENOENT || errno == ECONNREFUSED) ? HandOver::noRunningCopy : HandOver::refused;
    if (!peerIsThisUser(socket.fd))
        return HandOver::refused;
    // One deadline covers both writing and waiting for the answer, so the second step gets only
    // the time the first has left.
    const auto deadline = Clock::now() + timeout;
    if (!writeAll(socket.fd, message, deadline))
        return HandOver::refused;
    return readReply(socket.fd, deadline) == "ok\n" ? HandOver::delivered : HandOver::refused;
}

} // namespace

HandOver handOverURL(std::string_view url, const std::filesystem::path &socketPath, std::chrono::milliseconds timeout)
{
    const std::string message = std::string(kOpenURLVerb) + " " + std::string(url) + "\n";
    // The limit counts the whole line, with verb, space and newline. A newline inside the URL
    // would end the message early, as the server reads a single line.
    if (message.size() > kMaxMessageBytes || url.find('\n') != std::string_view::npos)
        return HandOver::refused;
    return sendMessage(message, socketPath, timeout);
}

HandOver requestActivation(const std::optional<std::string> &url, const std::filesystem::path &socketPath,
                           std::chrono::milliseconds timeout)
{
    if (url)
        return handOverURL(*url, socketPath, timeout);
    return sendMessage(std::string(kActivateVerb) + "\n", socketPath, timeout);
}

InstanceChannelServer::InstanceChannelServer(std::filesystem::path socketPath, QObject *parent)
    : QObject(parent), m_socketPath(std::move(socketPath))
{
}

InstanceChannelServer::~InstanceChannelServer()
{
    if (m_server)
        m_server->close(); // removes the socket file
}

bool InstanceChannelServer::isListening() const
{
    return m_server && m_server->isListening();
}

// Keeps the outcome for listenError(): a success clears the text of an earlier failure.
Result<void, std::string> InstanceChannelServer::listen()
{
    auto listening = tryListen();
    m_listenError = listening ? std::string() : listening.error();
    return listening;
}

Result<void, std::string> InstanceChannelServer::tryListen()
{
    const auto folder = m_socketPath.parent_path();
    if (auto made = files::ensurePrivateFolder(folder); !made)
        return fail(made.error().describe());
    if (!isPrivateFolder(folder))
        return fail(std::string("the runtime folder is not private to this user"));
    if (!m_server) {
        // No socket options: with them Qt renames its socket over the path,
        // which would take the channel from a copy that is listening. The
        // folder alone keeps others out.
        m_server = new QLocalServer(this);
        connect(m_server, &QLocalServer::newConnection, this, &InstanceChannelServer::accept);
    }
    {
        // A successful connection proves that a copy is alive, and its socket file must stay. Only
        // after this fails may the file be removed; otherwise a running copy would become
        // unreachable. The probe closes at the end of this block.
        FileDescriptor probe{connectTo(m_socketPath)};
        if (probe.fd >= 0)
            return fail(std::string("another copy is listening"));
    }
    // Left behind by a copy that is gone: nobody answers on it.
    const QString path = QString::fromStdString(m_socketPath.string());
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return fail(m_server->errorString().toStdString());
    return {};
}

void InstanceChannelServer::accept()
{
    // Takes every waiting connection, as more than one may have queued up by the time this runs.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerIsThisUser(static_cast<int>(socket->socketDescriptor()))) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { serve(socket); });
        // The line may have arrived before readyRead was connected, in which case no further
        // signal need come, so look at once.
        serve(socket);
    }
}

void InstanceChannelServer::serve(QLocalSocket *socket)
{
    if (socket->state() != QLocalSocket::ConnectedState)
        return;
    if (!socket->canReadLine()) {
        // Qt keeps the bytes until a line is complete; an endless one is cut off.
        if (static_cast<std::size_t>(socket->bytesAvailable()) > kMaxMessageBytes)
            socket->abort();
        return;
    }
    QByteArray line = socket->readLine(static_cast<qint64>(kMaxMessageBytes) + 1);
    if (line.endsWith('\n'))
        line.chop(1);
    // One message per connection: bytes after the first line must not bring the socket back here.
    disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
    const QByteArray verb = QByteArray(kOpenURLVerb.data(), static_cast<qsizetype>(kOpenURLVerb.size())) + ' ';
    if (line.startsWith(verb)) {
        // The answer confirms that the message was understood, not that the URL was of use: it is
        // written before the signals go out. disconnectFromServer() still sends what is waiting to
        // be written.
        socket->write("ok\n");
        socket->disconnectFromServer();
        const QString url = QString::fromUtf8(line.mid(verb.size()));
        Q_EMIT activationRequested(url);
        Q_EMIT urlReceived(url);
        return;
    }
    if (line == QByteArray(kActivateVerb.data(), static_cast<qsizetype>(kActivateVerb.size()))) {
        socket->write("ok\n");
        socket->disconnectFromServer();
        // An empty address marks a request that only brings the running copy forward; urlReceived
        // is not emitted for it.
        Q_EMIT activationRequested(QString());
        return;
    }
    socket->write("unknown\n");
    socket->disconnectFromServer();
}

} // namespace quillo::shell
