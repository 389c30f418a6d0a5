#pragma once
// Files that hold user text or secrets: folders are created with mode 0700,
// files with mode 0600, and whole-file writes are atomic (temporary file in the
// same folder, fsync, rename, fsync of the folder), so a crash never leaves a
// half-written file behind.
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "quillo/bridge/Result.h"

namespace quillo::files {

struct FileError {
    std::filesystem::path path;
    std::error_code code;
    // "<what failed>: <path>: <system message>"
    std::string describe() const;
    std::string operation;
};

// Creates the folder and any missing parents with mode 0700. An existing folder
// keeps its mode.
Result<void, FileError> ensurePrivateFolder(const std::filesystem::path &folder);

// Replaces `path` with `contents` atomically; the file ends with mode 0600.
// The parent folder is created (0700) if missing.
Result<void, FileError> writeFileAtomically(const std::filesystem::path &path, std::string_view contents);

// Appends to `path`, creating it with mode 0600 when missing.
Result<void, FileError> appendToPrivateFile(const std::filesystem::path &path, std::string_view contents);

// Writes all of `data` to the open descriptor, retrying on EINTR and short
// writes; false on failure (errno tells why).
bool writeAll(int fd, std::string_view data);

// Reads a whole file.
Result<std::string, FileError> readFile(const std::filesystem::path &path);

} // namespace quillo::files
