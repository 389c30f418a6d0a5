#pragma once
// Where the updater looks and what it may do: the feed address, the key that
// signs the archives, the folder it replaces, the versions it compares, the
// clock of its schedule, its network access and how it starts the new copy
// and ends this one. The production values come from the application
// information file beside the executable and from the build.
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "quillo/async/Clock.h"
#include "quillo/reporting/ReportingOptions.h"

class QNetworkAccessManager;

namespace quillo::update {

// The key of the feed address in the application information file.
inline constexpr const char *kFeedAddressKey = "QuilloUpdateFeedURL";
// The key of the running version there.
inline constexpr const char *kVersionKey = "CFBundleShortVersionString";

// A program and its arguments, started detached.
struct LaunchCommand {
    QString program;
    QStringList arguments;

    friend bool operator==(const LaunchCommand &, const LaunchCommand &) = default;
};

// A waiter that starts `executable` once the process `pid` has ended. Both
// reach the shell script as positional arguments, never as part of it.
LaunchCommand relaunchCommand(std::int64_t pid, const std::filesystem::path &executable);

struct UpdaterConfiguration {
    std::string feedAddress; // empty: no feed configured
    std::string publicKey;   // the archives' Ed25519 public key, base64
    std::filesystem::path installFolder;
    std::filesystem::path executable = "bin/quillo"; // relative to the install folder
    std::string runningVersion;
    std::string systemVersion; // compared with an item's minimum system
    async::Clock *clock = nullptr;          // default: the system clock
    QNetworkAccessManager *network = nullptr; // default: the updater's own
    std::int64_t relaunchAfterPid = 0;      // 0: this process
    // Starts a command detached; default QProcess::startDetached.
    std::function<bool(const LaunchCommand &)> launch;
    // Ends this application; default QCoreApplication::quit through the event loop.
    std::function<void()> quit;
    async::Duration firstCheckDelay = std::chrono::minutes(1);
    async::Duration checkInterval = std::chrono::hours(24);
    std::uint64_t maxFeedBytes = 4ull * 1024 * 1024;
    std::uint64_t maxArchiveBytes = 1ull * 1024 * 1024 * 1024;
    std::uint64_t maxExtractedBytes = 4ull * 1024 * 1024 * 1024;
    std::chrono::milliseconds transferTimeout = std::chrono::minutes(2);
};

// The feed address and running version of an information file's values.
UpdaterConfiguration configurationFrom(const reporting::ApplicationInfo &info);

// This process's configuration: the information file beside the executable,
// the key built into the program, the install folder above bin/ (Quillo's
// own folder, which the updater replaces only when it holds its installation
// manifest) and this system's version.
UpdaterConfiguration defaultUpdaterConfiguration();

} // namespace quillo::update
