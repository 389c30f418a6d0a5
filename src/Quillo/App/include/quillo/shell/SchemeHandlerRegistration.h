#pragma once
// Makes the desktop hand "quillo://" addresses (the sign-in callback) to this
// executable. At start the desktop's handler of x-scheme-handler/quillo is
// asked of xdg-mime; when none is set, or its desktop entry starts another
// program (an installed copy while this one runs from the build tree), a
// per-user entry "quillo-url-handler.desktop" is written under
// $XDG_DATA_HOME/applications with this executable's absolute path and made
// the handler with `xdg-mime default`. Programs run with an argument vector,
// never a shell. Main thread; it waits for xdg-mime (a short shell script).
#include <QStringList>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quillo/bridge/Result.h"
#include "quillo/bridge/XdgPaths.h"

namespace quillo::shell {

class SchemeHandlerRegistration {
public:
    static constexpr const char *kMimeType = "x-scheme-handler/quillo";
    static constexpr const char *kEntryName = "quillo-url-handler.desktop";

    struct Environment {
        paths::EnvLookup env = paths::processEnvironment();
        std::string executable; // QCoreApplication::applicationFilePath() when empty
        // Runs xdg-mime with the arguments; its standard output, or the failure.
        std::function<Result<std::string, std::string>(const QStringList &arguments)> xdgMime;
    };

    enum class Outcome { alreadyThisExecutable, registered };

    // Registers this executable when needed; the error says what failed.
    static Result<Outcome, std::string> ensure(Environment environment);
    // Over this process's environment and executable.
    static Result<Outcome, std::string> ensure();

    // The desktop entry of a desktop id: the first of
    // $XDG_DATA_HOME/applications and each $XDG_DATA_DIRS/applications that
    // holds it.
    static std::optional<std::filesystem::path> findEntry(const std::string &desktopId, const paths::EnvLookup &env);
    // The handler entry's text for an executable.
    static std::string entryText(const std::string &executable);
    // xdg-mime through QProcess, bounded to 10 s.
    static Result<std::string, std::string> runXdgMime(const QStringList &arguments);
};

} // namespace quillo::shell
