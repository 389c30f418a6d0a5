#pragma once
// The line form of a history entry in history.jsonl: one compact JSON object
// followed by one line feed.
//
//   {"v":2,"t":"text","ts":1700000000,"wc":1,"ctx":{...}}
//
// "v" is always written as 2 and never checked on reading (but must be an
// integer when present); "t", "ts" (whole seconds since 1970, rounded down,
// signed 64-bit) and "wc" are required; "ctx" is the pipeline context in the
// form of core/PipelineContextJson.h, left out when there is none. A reader
// takes members in any order and ignores unknown ones. Pure; any thread.
#include <optional>
#include <string>
#include <string_view>

#include "quillo/history/RecentHistoryItem.h"

namespace quillo::history {

// The bytes of one line, line feed included. Never fails: text that is not
// valid UTF-8 is written with replacement characters.
std::string encodeLine(const RecentHistoryItem &item);

// The text of one physical line (the bytes between two line feeds): nothing
// for an empty piece, bytes that are not valid UTF-8 (not repaired) or blank
// text; otherwise the text trimmed of white space and line breaks, so a
// carriage return before the line feed goes away.
std::optional<std::string> decodeLine(std::string_view bytes);

// The entry a line text holds, with a fresh id; nothing when the line is not
// exactly one JSON object, a required member is missing or of the wrong type
// (at any level of "ctx" too), "ts" is out of range or a compose mode id is
// not a UUID. A "ctx" that reads but names an unknown source, or is null,
// gives an entry without context. A "wc" below 1 is counted again from "t".
std::optional<RecentHistoryItem> decodeItem(std::string_view lineText);

} // namespace quillo::history
