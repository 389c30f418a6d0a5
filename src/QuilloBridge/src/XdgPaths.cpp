/*
 * Works out the current user's data, log, configuration and runtime folders. Variables are read
 * through an EnvLookup, so a caller can substitute another source for the process environment.
 * Paths are only computed here; no folder is created.
 */
#include "quillo/bridge/XdgPaths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace quillo::paths {
namespace {

constexpr const char *kAppFolder = "Quillo";

// XDG values must be absolute; relative ones are ignored.
std::optional<std::filesystem::path> absoluteVariable(const EnvLookup &env, const std::string &name)
{
    auto value = env(name);
    if (!value || value->empty())
        return std::nullopt;
    std::filesystem::path path(*value);
    if (!path.is_absolute())
        return std::nullopt;
    return path;
}

} // namespace

EnvLookup processEnvironment()
{
    return [](const std::string &name) -> std::optional<std::string> {
        const char *value = std::getenv(name.c_str());
        if (!value)
            return std::nullopt;
        // Copied because a later change to the environment may invalidate getenv's pointer.
        return std::string(value);
    };
}

std::filesystem::path homeFolder(const EnvLookup &env)
{
    if (auto home = absoluteVariable(env, "HOME"))
        return *home;
    // Reached when HOME is unset, empty or relative.
    if (const passwd *entry = getpwuid(getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

XdgFolders resolveFolders(const EnvLookup &env)
{
    const auto home = homeFolder(env);
    const auto base = [&](const char *variable, const std::filesystem::path &fallback) {
        return absoluteVariable(env, variable).value_or(fallback);
    };
    XdgFolders folders;
    // With home /home/u and XDG_DATA_HOME unset this is /home/u/.local/share/Quillo; with the
    // variable set to /srv/d it is /srv/d/Quillo.
    folders.data = base("XDG_DATA_HOME", home / ".local/share") / kAppFolder;
    folders.logs = base("XDG_STATE_HOME", home / ".local/state") / kAppFolder / "Logs";
    folders.config = base("XDG_CONFIG_HOME", home / ".config") / kAppFolder;
    // This one has no default under home, so without a usable value it shares the data folder.
    if (auto runtime = absoluteVariable(env, "XDG_RUNTIME_DIR"))
        folders.runtime = *runtime / kAppFolder;
    else
        folders.runtime = folders.data;
    return folders;
}

} // namespace quillo::paths
