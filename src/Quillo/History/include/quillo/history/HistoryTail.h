#pragma once
// Reading the newest lines of a line-feed separated file without reading the
// whole file: 4096-byte chunks are read from the end towards the start until
// enough lines are found, so the cost follows the lines asked for, not the
// file's size. Synchronous; any thread.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "quillo/bridge/Result.h"
#include "quillo/bridge/SecureFiles.h"

namespace quillo::history {

inline constexpr std::size_t kTailChunkSize = 4096;

// At most `limit` line texts (decodeLine of HistoryRecord.h), newest first.
// Pieces that yield no line text (empty, blank, not valid UTF-8) are skipped
// and do not count; a line longer than a chunk is read whole; the first line
// of the file needs no line feed before it, the last none after it. Whether a
// line holds a record is not looked at here. A limit below 1 reads nothing.
// Fails when the file cannot be opened, positioned or read.
Result<std::vector<std::string>, files::FileError> readLastLines(const std::filesystem::path &file, int limit);

} // namespace quillo::history
