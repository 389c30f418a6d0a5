#pragma once
// Unpacks a gzip-compressed tar archive into a folder with libarchive. Only
// plain files and folders are written, and only inside the folder: entries with
// an absolute path or a ".." component, links (symbolic or hard), devices,
// pipes and sockets make the whole extraction fail, as does unpacking more
// than `maxBytes` of file data. Blocking; call it off the main thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "quillo/bridge/Result.h"

namespace quillo::models {

struct TarGzExtractionFailure {
    int status = 0;      // libarchive's status (ARCHIVE_FAILED for a refused entry)
    std::string message; // libarchive's message, or why an entry was refused
};

Result<void, TarGzExtractionFailure> extractTarGz(const std::filesystem::path &archive,
                                                  const std::filesystem::path &folder, std::uint64_t maxBytes);

struct TarGzExtractionOptions {
    std::uint64_t maxBytes = 0;
    // The refusal's text when the file data passes `maxBytes`.
    std::string tooLargeMessage = "The package unpacks to more data than a model may have.";
    // Files whose archive mode has an execute bit are written 0755, not 0644.
    bool keepExecutableBits = false;
    // The share of the compressed archive read so far (0..1), after each entry;
    // called on the extracting thread.
    std::function<void(double)> progress;
};

Result<void, TarGzExtractionFailure> extractTarGz(const std::filesystem::path &archive,
                                                  const std::filesystem::path &folder,
                                                  const TarGzExtractionOptions &options);

} // namespace quillo::models
