/*
 * Joins pieces of transcript text, adding a space only where two words would otherwise run
 * together. append trims the new piece, then lets needsSpace judge the characters on either side
 * of the seam.
 */
#include "quillo/core/TranscriptTextJoiner.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::core {
namespace {

bool isCJK(char32_t c)
{
    return (c >= 0x4E00 && c <= 0x9FFF)     // unified ideographs
        || (c >= 0x3400 && c <= 0x4DBF)     // extension A
        || (c >= 0x3040 && c <= 0x30FF)     // hiragana and katakana
        || (c >= 0xAC00 && c <= 0xD7AF);    // Hangul syllables
}

bool isLetterOrNumber(char32_t c)
{
    return unicode::isAlphabetic(c) || unicode::hasNumericType(c);
}

} // namespace

bool TranscriptTextJoiner::needsSpace(char32_t last, char32_t first)
{
    if (unicode::isPunctuation(last) || unicode::isSymbol(last) || unicode::isPunctuation(first) || unicode::isSymbol(first))
        return false;
    // Two CJK characters join directly, while a mixed pair falls through to the last test and gets
    // a space.
    if (isCJK(last) && isCJK(first))
        return false;
    return isLetterOrNumber(last) && isLetterOrNumber(first);
}

std::string TranscriptTextJoiner::append(std::string_view base, std::string_view piece)
{
    auto trimmedPiece = unicode::trimmed(piece);
    if (trimmedPiece.empty())
        return std::string(base);
    if (base.empty())
        return trimmedPiece;

    // Takes the base character of the last grapheme, so an "e" followed by a combining accent is
    // judged as a letter and not by its mark.
    const auto last = unicode::firstCodePoint(unicode::graphemeSuffix(base, 1));
    const auto first = unicode::firstCodePoint(trimmedPiece);
    std::string joined(base);
    if (last && first && needsSpace(*last, *first))
        joined += ' ';
    joined += trimmedPiece;
    return joined;
}

} // namespace quillo::core
