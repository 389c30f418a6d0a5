#pragma once
// Start at login as the desktop's autostart entry: the file "quillo.desktop"
// in $XDG_CONFIG_HOME/autostart (~/.config/autostart), which starts the
// running executable when the user logs in. The entry is Quillo's own when it
// carries the line "X-Quillo-Autostart=true"; a file of that name without it
// belongs to the user and is never rewritten or removed. When the user's file
// starts this same executable it already does what enabling asks, so enabling
// succeeds without touching it; any other use of the user's file is reported.
// A sync that finds the wished state changes nothing, not even the file's
// time. Main thread only.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/XdgPaths.h"
#include "quillo/orchestrator/LaunchAtLoginControlling.h"

namespace quillo::shell {

class SystemLaunchAtLoginController final : public orchestrator::LaunchAtLoginControlling {
public:
    enum class Status {
        notRegistered, // no entry
        enabled,       // Quillo's own entry
        foreign,       // a file of the entry's name that Quillo did not write
        userEntry,     // the user's own file, which starts this executable
    };

    static constexpr std::string_view kEntryFileName = "quillo.desktop";
    static constexpr std::string_view kOwnerLine = "X-Quillo-Autostart=true";

    // The user's autostart folder and this process's executable
    // (QCoreApplication::applicationFilePath(), read when registering).
    SystemLaunchAtLoginController();
    SystemLaunchAtLoginController(std::filesystem::path autostartFolder, std::string executablePath);

    // $XDG_CONFIG_HOME/autostart when that is absolute, else ~/.config/autostart.
    static std::filesystem::path autostartFolder(const paths::EnvLookup &env = paths::processEnvironment());

    Status status() const;
    // true: writes the entry (0644, atomically; the folder is created 0700
    // when missing) unless Quillo's entry is there; false: removes Quillo's
    // entry if there is one. The error is the system's description of a
    // failed write or removal, or the note that the user's own file is in the
    // way.
    Result<void, std::string> sync(bool enabled) override;

    const std::filesystem::path &entryPath() const { return m_entryPath; }

    // The program an entry's [Desktop Entry] group starts: the first argument
    // of its Exec key, with the escapes and quoting of the format undone;
    // nothing without an Exec key.
    static std::optional<std::string> execProgram(std::string_view entryText);

    // The entry's text for an executable.
    static std::string entryText(std::string_view executablePath);
    // The executable as the Exec key's value: one quoted argument, with the
    // quoting and the escapes the desktop entry format asks for.
    static std::string execValue(std::string_view executablePath);

private:
    Result<void, std::string> registerEntry() const;
    Result<void, std::string> unregisterEntry() const;
    std::string executable() const;
    // `program` (an absolute path, or a name looked up in PATH) is this
    // executable.
    bool startsThisExecutable(const std::string &program) const;

    std::filesystem::path m_entryPath;
    std::string m_executablePath; // empty: the running executable
};

// Changes nothing and never fails.
class NoopLaunchAtLoginController final : public orchestrator::LaunchAtLoginControlling {
public:
    Result<void, std::string> sync(bool) override { return {}; }
};

} // namespace quillo::shell
