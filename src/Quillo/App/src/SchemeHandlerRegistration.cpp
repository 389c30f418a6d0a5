/*
 * Makes this executable the desktop's handler for the sign-in callback's scheme. ensure() asks
 * xdg-mime for the current default, finds that desktop entry in the XDG folders and checks whether
 * its Exec program is this very file. If so, nothing is written; otherwise a new entry goes into
 * the user's applications folder and is then made the default. Failures come back as text for the
 * caller to log. The calls to xdg-mime block, so QuilloApp runs all of this on a worker thread.
 */
#include "quillo/shell/SchemeHandlerRegistration.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <sstream>
#include <system_error>

#include "quillo/bridge/SecureFiles.h"
#include "quillo/shell/SystemLaunchAtLoginController.h"

namespace quillo::shell {

namespace fs = std::filesystem;

namespace {

// The program's answer ends in a line break that would spoil a file name. For " a.desktop\n",
// first is 1 and last is 9, so nine characters from index 1 are kept: "a.desktop". Text of nothing
// but blanks gives an empty string, which findEntry() refuses.
std::string trimmed(std::string text)
{
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

fs::path dataHome(const paths::EnvLookup &env)
{
    // The data folder of the XDG rules is the parent of Quillo's own.
    return paths::resolveFolders(env).data.parent_path();
}

// `program` (an absolute path, or a name looked up in PATH) is `executable`.
bool startsExecutable(const std::string &program, const fs::path &executable)
{
    fs::path candidate = program;
    if (program.find('/') == std::string::npos) {
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(program));
        if (found.isEmpty())
            return false;
        candidate = found.toStdString();
    }
    std::error_code error;
    // This compares the files themselves, not the spelling of their paths, so a symbolic link to
    // the executable counts as the same program. A file that no longer exists sets the error and
    // counts as different.
    return fs::equivalent(candidate, executable, error) && !error;
}

} // namespace

// Returns the first match, with the user's own folder searched before the system ones, so a user's
// entry hides a system entry of the same name. An id with a slash is refused, which keeps the
// lookup inside the applications folders.
std::optional<fs::path> SchemeHandlerRegistration::findEntry(const std::string &desktopId, const paths::EnvLookup &env)
{
    if (desktopId.empty() || desktopId.find('/') != std::string::npos)
        return std::nullopt;
    std::vector<fs::path> folders{dataHome(env) / "applications"};
    std::string dirs = env("XDG_DATA_DIRS").value_or("");
    // An empty variable is treated like an unset one.
    if (dirs.empty())
        dirs = "/usr/local/share:/usr/share";
    std::stringstream list(dirs);
    // Empty and relative parts are skipped: "/a::rel:/b" adds only /a/applications and
    // /b/applications, in that order.
    for (std::string dir; std::getline(list, dir, ':');)
        if (!dir.empty() && fs::path(dir).is_absolute())
            folders.push_back(fs::path(dir) / "applications");
    for (const auto &folder : folders) {
        std::error_code error;
        if (fs::is_regular_file(folder / desktopId, error))
            return folder / desktopId;
    }
    return std::nullopt;
}

std::string SchemeHandlerRegistration::entryText(const std::string &executable)
{
    // The desktop puts the callback address in place of %u, so it reaches the new process as an
    // argument, and SingleInstanceGuard hands it to the copy already running. NoDisplay keeps the
    // entry out of the application menus.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quillo\n"
           "Comment=Hands sign-in callbacks to the running Quillo\n"
           "Exec=" + SystemLaunchAtLoginController::execValue(executable) + " %u\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "MimeType=" + std::string(kMimeType) + ";\n";
}

// Blocks the calling thread for at most about 21 seconds: 10 to start, 10 to finish and 1 more
// after a kill. ensure() may call it twice.
Result<std::string, std::string> SchemeHandlerRegistration::runXdgMime(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("xdg-mime"), arguments);
    if (!process.waitForStarted(10'000))
        return tl::make_unexpected(std::string("xdg-mime could not be started: ") +
                                   process.errorString().toStdString());
    if (!process.waitForFinished(10'000)) {
        process.kill();
        // Gives the killed process a moment to end before the QProcess object is destroyed.
        process.waitForFinished(1000);
        return tl::make_unexpected(std::string("xdg-mime did not finish"));
    }
    // The exit code means something only after a normal exit, so a crash is tested for first.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return tl::make_unexpected("xdg-mime " + arguments.join(QLatin1Char(' ')).toStdString() + " failed: " +
                                   trimmed(process.readAllStandardError().toStdString()));
    return process.readAllStandardOutput().toStdString();
}

Result<SchemeHandlerRegistration::Outcome, std::string> SchemeHandlerRegistration::ensure()
{
    return ensure(Environment{});
}

Result<SchemeHandlerRegistration::Outcome, std::string> SchemeHandlerRegistration::ensure(Environment environment)
{
    // Fields left empty get the real executable and the real xdg-mime; a caller may supply its own
    // of either.
    if (environment.executable.empty())
        environment.executable = QCoreApplication::applicationFilePath().toStdString();
    if (!environment.xdgMime)
        environment.xdgMime = &SchemeHandlerRegistration::runXdgMime;
    // The desktop may start the entry from any working directory, so a relative path would not
    // reliably lead back here.
    if (environment.executable.empty() || !fs::path(environment.executable).is_absolute())
        return tl::make_unexpected(std::string("the executable's path is unknown"));

    // The handler the desktop has now; none is an empty answer.
    if (const auto current = environment.xdgMime({QStringLiteral("query"), QStringLiteral("default"),
                                                  QString::fromLatin1(kMimeType)})) {
        // A failed query, a missing entry, an unreadable file or one without a program is no error
        // here: each falls through to a fresh registration. So does an entry that starts an
        // executable at another place, for instance after this one was moved.
        if (const auto entry = findEntry(trimmed(*current), environment.env)) {
            const auto text = files::readFile(*entry);
            const auto program = text ? SystemLaunchAtLoginController::execProgram(*text) : std::nullopt;
            if (program && startsExecutable(*program, environment.executable))
                return Outcome::alreadyThisExecutable;
        }
    }

    // This is the first folder findEntry() searches, so the next run finds the entry written here.
    const fs::path folder = dataHome(environment.env) / "applications";
    std::error_code error;
    fs::create_directories(folder, error);
    if (error)
        return tl::make_unexpected("mkdir: " + folder.string() + ": " + error.message());
    const fs::path entry = folder / kEntryName;
    if (auto written = files::writeFileAtomically(entry, entryText(environment.executable)); !written)
        return tl::make_unexpected(written.error().describe());
    // A desktop entry is not a secret: readable like the desktop's own.
    fs::permissions(entry,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    fs::perm_options::replace, error);
    // The default is set by file name, so the entry has to be on disk before this call. If the
    // call fails the entry stays, and a later ensure() writes it again and retries.
    if (auto set = environment.xdgMime({QStringLiteral("default"), QString::fromLatin1(kEntryName),
                                        QString::fromLatin1(kMimeType)});
        !set)
        return tl::make_unexpected(set.error());
    return Outcome::registered;
}

} // namespace quillo::shell
