#pragma once
// The one rule by which pieces of recognised text are joined into a
// transcript: the piece is trimmed, and one space goes between the two only
// when both touching characters are letters or digits that are not both CJK.
// Pure; any thread.
#include <string>
#include <string_view>

namespace quillo::core {

struct TranscriptTextJoiner {
    // `base` followed by `piece` trimmed of white space and line breaks, with
    // one U+0020 between them when the space rule holds. `base` is never
    // trimmed; a blank piece returns `base`; an empty base returns the piece.
    static std::string append(std::string_view base, std::string_view piece);

private:
    // For the first code points of the last character of the text so far and
    // of the first character of the piece.
    static bool needsSpace(char32_t last, char32_t first);
};

} // namespace quillo::core
