#pragma once
// One remembered dictation: the inserted text, when it was inserted, its word
// count and the pipeline context it carried. A plain value; the id is fresh
// for every item made in memory (by an append or by reading a line) and is
// never stored.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/bridge/Uuid.h"
#include "quillo/core/TranscriptionPipelineContext.h"

namespace quillo::history {

using Timestamp = std::chrono::system_clock::time_point;

struct RecentHistoryItem {
    Uuid id;
    std::string text; // trimmed of white space and line breaks at both ends
    Timestamp timestamp;
    std::int64_t wordCount = 0;
    std::optional<core::TranscriptionPipelineContext> pipelineContext;

    // Runs of characters between separators: a user-perceived character whose
    // first scalar is white space (the Unicode White_Space property) or a line
    // break. Text without spaces (Chinese, Japanese) counts as one word; 0 for
    // empty or blank text. Pure.
    static std::int64_t countWords(std::string_view text);

    friend bool operator==(const RecentHistoryItem &, const RecentHistoryItem &) = default;
};

} // namespace quillo::history
