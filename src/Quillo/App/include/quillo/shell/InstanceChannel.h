#pragma once
// The per-user channel between copies of Quillo: a local socket,
// "com.quillo.app.activate", in the user's private runtime folder. The running
// copy listens; a second copy asks it to come to the front, handing over the
// "quillo://" address it was started with (the sign-in callback), and exits
// before anything else starts.
//
// Wire form, one exchange per connection: the sender writes one line
// (UTF-8, at most kMaxMessageBytes): "activate\n", or "open-url <address>\n"
// for an activation that carries an address. The listener answers "ok\n" when
// it took the message and "unknown\n" for a verb it does not know. Both sides
// talk only to a peer of their own user id, and only through a folder that is
// theirs and closed to others (mode 0700); anything else is refused.
#include <QObject>
#include <QString>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/Result.h"
#include "quillo/bridge/XdgPaths.h"

class QLocalServer;
class QLocalSocket;

namespace quillo::shell {

inline constexpr std::size_t kMaxMessageBytes = 64 * 1024;
inline constexpr std::string_view kOpenURLVerb = "open-url";
inline constexpr std::string_view kActivateVerb = "activate";
inline constexpr std::string_view kActivationSocketName = "com.quillo.app.activate";

// "<runtime folder>/com.quillo.app.activate".
std::filesystem::path instanceSocketPath(const paths::EnvLookup &env = paths::processEnvironment());

// The first argument whose scheme is "quillo" (any letter case), as given.
std::optional<std::string> quilloURLArgument(int argc, const char *const argv[]);

enum class HandOver {
    delivered,     // the running copy took it
    noRunningCopy, // nobody listens
    refused,       // the folder or the peer is not the user's own, or the copy said no
};

// Sends "open-url <url>" to the running copy and waits (at most `timeout`)
// for its answer. Plain sockets, no event loop: for main() before the
// application object exists.
HandOver handOverURL(std::string_view url, const std::filesystem::path &socketPath,
                     std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// Asks the running copy to come to the front: "activate", or "open-url <url>"
// when there is an address. Plain sockets, as above.
HandOver requestActivation(const std::optional<std::string> &url, const std::filesystem::path &socketPath,
                           std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

// The listening side. Main thread.
class InstanceChannelServer : public QObject {
    Q_OBJECT
public:
    explicit InstanceChannelServer(std::filesystem::path socketPath, QObject *parent = nullptr);
    ~InstanceChannelServer() override;

    // Creates the private folder if needed and listens. A socket left behind
    // by a copy that is gone is replaced; one that answers is not (an error).
    Result<void, std::string> listen();
    bool isListening() const;
    // Why the last listen() failed; empty after a success.
    const std::string &listenError() const { return m_listenError; }
    const std::filesystem::path &socketPath() const { return m_socketPath; }

Q_SIGNALS:
    // Every request a second copy sends; `url` is the handed-over address as
    // sent, empty for a plain "activate".
    void activationRequested(const QString &url);
    // An "open-url" message; the text as sent (after activationRequested).
    void urlReceived(const QString &url);

private:
    void accept();
    void serve(QLocalSocket *socket);

    Result<void, std::string> tryListen();

    std::filesystem::path m_socketPath;
    std::string m_listenError;
    QLocalServer *m_server = nullptr;
};

} // namespace quillo::shell
