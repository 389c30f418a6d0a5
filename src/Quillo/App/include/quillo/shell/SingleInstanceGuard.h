#pragma once
// One running copy of Quillo per user. The first thing main() does is take an
// exclusive lock on "quillo.lock" in the data folder. A copy that finds the
// lock held asks the running one, over the instance channel, to come to the
// front (handing over the "quillo://" address it was started with, if any) and
// exits with status 0, before any store, window or log file exists; nobody
// listening yet changes nothing. Any other failure (the folder cannot be made,
// the file cannot be opened) lets the program run without the lock, silently.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/XdgPaths.h"

namespace quillo::shell {

class InstanceChannelServer;

inline constexpr std::string_view kLockFileName = "quillo.lock";

enum class GuardOutcome {
    holdsLock,        // this process is the one running copy
    otherCopyRunning, // the lock is held elsewhere; the request has been sent
    unguarded,        // the guard cannot work here; run without it
};

class SingleInstanceGuard {
public:
    SingleInstanceGuard() = delete;

    // Takes the lock or ends the process with status 0 when another copy
    // holds it. Main thread, before the application object exists.
    static void ensureSingleInstanceOrExit(int argc, const char *const argv[]);

    // The work of the above without the exit: the lock is kept for the life
    // of the process when taken; with the lock held elsewhere the activation
    // request (carrying `url` when given) is sent to `socketPath`.
    static GuardOutcome acquire(const std::filesystem::path &lockFile, const std::optional<std::string> &url,
                                const std::filesystem::path &socketPath);

    // Whether this process holds the lock.
    static bool holdsLock();

    // Starts listening for activation requests on the instance channel and
    // returns the listener; later calls return the same one and change
    // nothing. Needs the application object; main thread.
    static InstanceChannelServer *startActivationListener();

    // "<data folder>/quillo.lock"; the folder is created (0700) when missing,
    // none when that fails.
    static std::optional<std::filesystem::path> lockFilePath(const paths::EnvLookup &env = paths::processEnvironment());
};

} // namespace quillo::shell
