#pragma once
// The per-user private folder for recordings and temporary audio: a subfolder
// of $XDG_RUNTIME_DIR/Quillo when the session has a runtime folder, otherwise
// of one folder made with mkdtemp under the system's temporary folder for the
// life of the process. Folders are 0700; files made in them should be 0600.
#include <filesystem>
#include <string>

#include "quillo/bridge/Result.h"
#include "quillo/bridge/SecureFiles.h"
#include "quillo/bridge/XdgPaths.h"

namespace quillo::audio {

// Creates (with any missing parents) and returns <base>/<name>.
Result<std::filesystem::path, files::FileError> privateTemporaryFolder(
    const std::string &name, const paths::EnvLookup &env = paths::processEnvironment());

// The folder under which privateTemporaryFolder() makes its subfolders.
Result<std::filesystem::path, files::FileError> privateTemporaryBase(
    const paths::EnvLookup &env = paths::processEnvironment());

} // namespace quillo::audio
