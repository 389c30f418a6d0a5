#include "quillo/shell/SingleInstanceGuard.h"

#include <QCoreApplication>
#include <QPointer>

#include <cstdlib>

#include "quillo/bridge/SecureFiles.h"
#include "quillo/shell/FileLock.h"
#include "quillo/shell/InstanceChannel.h"

namespace quillo::shell {
namespace {

// Process-wide, main thread only. The lock is never released while the
// process runs; the listener lives as long as the application object.
std::optional<FileLock> &processLock()
{
    static std::optional<FileLock> lock;
    return lock;
}

QPointer<InstanceChannelServer> &processListener()
{
    static QPointer<InstanceChannelServer> listener;
    return listener;
}

} // namespace

std::optional<std::filesystem::path> SingleInstanceGuard::lockFilePath(const paths::EnvLookup &env)
{
    const auto folder = paths::resolveFolders(env).data;
    if (!files::ensurePrivateFolder(folder))
        return std::nullopt;
    return folder / std::string(kLockFileName);
}

GuardOutcome SingleInstanceGuard::acquire(const std::filesystem::path &lockFile, const std::optional<std::string> &url,
                                          const std::filesystem::path &socketPath)
{
    auto lock = FileLock::acquire(lockFile);
    if (lock) {
        processLock() = std::move(*lock);
        return GuardOutcome::holdsLock;
    }
    if (lock.error() == FileLock::Error::unableToOpen)
        return GuardOutcome::unguarded;
    // Whether anybody took it does not matter: this copy ends either way.
    (void)requestActivation(url, socketPath);
    return GuardOutcome::otherCopyRunning;
}

void SingleInstanceGuard::ensureSingleInstanceOrExit(int argc, const char *const argv[])
{
    const auto url = quilloURLArgument(argc, argv);
    const auto socketPath = instanceSocketPath();
    const auto lockFile = lockFilePath();
    const auto outcome = lockFile ? acquire(*lockFile, url, socketPath) : GuardOutcome::unguarded;
    if (outcome == GuardOutcome::otherCopyRunning)
        std::exit(0);
    // Without the guard a running copy may still be there: the sign-in
    // callback goes to it rather than to a second sign-in that never began.
    if (outcome == GuardOutcome::unguarded && url && handOverURL(*url, socketPath) == HandOver::delivered)
        std::exit(0);
}

bool SingleInstanceGuard::holdsLock()
{
    return processLock().has_value();
}

InstanceChannelServer *SingleInstanceGuard::startActivationListener()
{
    auto &listener = processListener();
    if (listener)
        return listener.data();
    listener = new InstanceChannelServer(instanceSocketPath(), QCoreApplication::instance());
    // A failure (another unguarded copy listens, the folder is not private)
    // leaves the listener idle; the caller may say why.
    (void)listener->listen();
    return listener.data();
}

} // namespace quillo::shell
