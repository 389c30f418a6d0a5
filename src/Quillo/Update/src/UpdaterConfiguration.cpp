/*
 * Gathers the updater's settings from the application information, the build and the location of
 * the running program, and builds the shell command that starts the new copy once the old one has
 * ended.
 */
#include "quillo/update/UpdaterConfiguration.h"

#include <QSysInfo>

namespace quillo::update {

namespace {

// Gives an empty string for a missing key or a value that is not text; Session::configure() then
// refuses to start.
std::string textOf(const reporting::ApplicationInfo &info, const char *key)
{
    const auto found = info.find(key);
    if (found == info.end())
        return {};
    if (const auto *text = std::get_if<std::string>(&found->second))
        return *text;
    return {};
}

} // namespace

LaunchCommand relaunchCommand(std::int64_t pid, const std::filesystem::path &executable)
{
    // $1 is the process to wait for, $2 the program to start after it.
    static const QString script =
        QStringLiteral("while kill -0 \"$1\" 2>/dev/null; do sleep 0.2; done; exec \"$2\"");
    // The word after the script becomes $0, which makes the pid $1 and the program $2. As separate
    // arguments they need no shell quoting.
    return {QStringLiteral("/bin/sh"),
            {QStringLiteral("-c"), script, QStringLiteral("quillo-relaunch"), QString::number(pid),
             QString::fromStdString(executable.string())}};
}

UpdaterConfiguration configurationFrom(const reporting::ApplicationInfo &info)
{
    UpdaterConfiguration configuration;
    configuration.feedAddress = textOf(info, kFeedAddressKey);
    configuration.runningVersion = textOf(info, kVersionKey);
    return configuration;
}

UpdaterConfiguration defaultUpdaterConfiguration()
{
    auto configuration = configurationFrom(reporting::loadApplicationInfo(reporting::defaultApplicationInfoPath()));
    configuration.publicKey = QUILLO_UPDATE_PUBLIC_KEY;
    std::error_code error;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
        // For /opt/quillo/bin/quillo the folder is /opt/quillo and the executable bin/quillo,
        // relative to it. If the link cannot be read, both keep their defaults.
        configuration.installFolder = self.parent_path().parent_path();
        configuration.executable = self.parent_path().filename() / self.filename();
    }
    configuration.systemVersion = QSysInfo::productVersion().toStdString();
    return configuration;
}

} // namespace quillo::update
