#pragma once
// Where Quillo keeps its files, following the XDG base directories:
//   data    $XDG_DATA_HOME/Quillo         (~/.local/share/Quillo)   models, history, settings
//   logs    $XDG_STATE_HOME/Quillo/Logs   (~/.local/state/Quillo/Logs)
//   config  $XDG_CONFIG_HOME/Quillo       (~/.config/Quillo)
//   runtime $XDG_RUNTIME_DIR/Quillo       (falls back to the data folder)
// Only absolute XDG values are honoured, as the base-directory rules require.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quillo::paths {

// Reads an environment variable; injectable so tests never touch the real home.
using EnvLookup = std::function<std::optional<std::string>(const std::string &name)>;
EnvLookup processEnvironment();

struct XdgFolders {
    std::filesystem::path data;
    std::filesystem::path logs;
    std::filesystem::path config;
    std::filesystem::path runtime;
};

// Resolves the folders (without creating them).
XdgFolders resolveFolders(const EnvLookup &env = processEnvironment());

// The user's home folder ($HOME, else the password database).
std::filesystem::path homeFolder(const EnvLookup &env = processEnvironment());

} // namespace quillo::paths
