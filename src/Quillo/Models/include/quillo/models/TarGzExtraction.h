#pragma once
// Unpacks a gzip-compressed tar archive into a folder with libarchive. Only
// plain files and folders are written, and only inside the folder: entries with
// an absolute path or a ".." component, links (symbolic or hard), devices,
// pipes and sockets make the whole extraction fail, as does unpacking more
// than `maxBytes` of file data. Blocking; call it off the main thread.
#include <cstdint>
#include <filesystem>
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::models {

struct TarGzExtractionFailure {
    int status = 0;      // libarchive's status (ARCHIVE_FAILED for a refused entry)
    std::string message; // libarchive's message, or why an entry was refused
};

Result<void, TarGzExtractionFailure> extractTarGz(const std::filesystem::path &archive,
                                                  const std::filesystem::path &folder, std::uint64_t maxBytes);

} // namespace quillo::models
