/*
 * Counts words by walking the text's grapheme clusters and counting each step from a separator, or
 * the start, into a word.
 */
#include "quillo/history/RecentHistoryItem.h"

#include "quillo/bridge/Unicode.h"

namespace quillo::history {
namespace {

bool isSeparator(std::string_view cluster)
{
    // Only the first code point decides, so a space carrying a combining mark still separates.
    const auto first = unicode::firstCodePoint(cluster);
    if (!first)
        return false;
    const char32_t c = *first;
    return unicode::isWhiteSpaceProperty(c) || (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

} // namespace

std::int64_t RecentHistoryItem::countWords(std::string_view text)
{
    std::int64_t words = 0;
    bool inWord = false;
    for (const auto cluster : unicode::graphemeClusters(text)) {
        if (isSeparator(cluster)) {
            inWord = false;
        } else if (!inWord) {
            // In "a  b" the second space changes nothing, giving 2.
            inWord = true;
            ++words;
        }
    }
    return words;
}

} // namespace quillo::history
