#pragma once
// The hotword list: groups of terms the recogniser is to get right, and the
// byte-exact JSON form of hotwords.json (pretty-printed with two-space
// indentation and " : " between key and value, keys sorted, "/" written as
// "\/", non-ASCII written as UTF-8, UUIDs in upper case; "pinyin" only when
// present). Plain values; safe on any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/bridge/Result.h"
#include "quillo/bridge/Uuid.h"

namespace quillo::domain {

struct HotwordEntry {
    Uuid id;
    std::string text;
    std::optional<std::string> pinyin; // carried along; recognition never reads it
    bool enabled = true;

    friend bool operator==(const HotwordEntry &, const HotwordEntry &) = default;
};

struct HotwordGroup {
    Uuid id;
    std::string name;
    std::vector<HotwordEntry> entries;
    bool enabled = true;

    friend bool operator==(const HotwordGroup &, const HotwordGroup &) = default;
};

struct HotwordDocument {
    std::vector<HotwordGroup> groups;

    static HotwordDocument empty() { return {}; }

    friend bool operator==(const HotwordDocument &, const HotwordDocument &) = default;
};

enum class HotwordDecodeErrorKind {
    invalidJSON,   // not JSON, or not UTF-8
    missingKey,    // a required key is absent
    wrongType,     // a value of the wrong JSON type
    malformedUUID, // an id that is not a canonical UUID
};

std::string_view describe(HotwordDecodeErrorKind kind);

struct HotwordDecodeError {
    HotwordDecodeErrorKind kind = HotwordDecodeErrorKind::invalidJSON;
    std::string where; // a JSON path such as groups[0].entries[2].id
    // describe(kind) plus the path.
    std::string message() const;

    friend bool operator==(const HotwordDecodeError &, const HotwordDecodeError &) = default;
};

// The file's bytes (no line feed at the end).
std::string encodeHotwordDocument(const HotwordDocument &document);

// Ignores unknown keys and whitespace; any missing required key, wrong type or
// malformed UUID fails the whole read.
Result<HotwordDocument, HotwordDecodeError> decodeHotwordDocument(std::string_view json);

} // namespace quillo::domain
