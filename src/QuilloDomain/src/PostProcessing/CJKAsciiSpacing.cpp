/*
 * Removes or inserts spaces where CJK text meets ASCII letters and digits. The two apply functions
 * work in opposite directions: the stripper drops existing spaces at such a border, and the spacer
 * adds one where the two kinds touch. Both rely on the same two scalar tests, so a change to a
 * range affects both.
 */
#include "quillo/domain/PostProcessing/CJKAsciiSpacing.h"

#include "quillo/bridge/Unicode.h"

#include <optional>

namespace quillo::domain {

bool isCJKScalar(char32_t c)
{
    // The ranges cover ideographs, kana and Hangul. Fullwidth digits and letters, and ideographs
    // above U+FFFF, fall outside them and count as neither kind.
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
           (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF) || (c >= 0xFF65 && c <= 0xFF9F) ||
           (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F);
}

bool isASCIIAlphanumeric(char32_t c)
{
    return (c >= U'0' && c <= U'9') || (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z');
}

namespace PreITNSpaceStripper {

std::string apply(std::string_view text)
{
    if (text.find(' ') == std::string_view::npos)
        return std::string(text);
    const std::u32string scalars = unicode::toUtf32(text);
    std::u32string out;
    out.reserve(scalars.size());
    for (std::size_t i = 0; i < scalars.size();) {
        if (scalars[i] != U' ') {
            out.push_back(scalars[i++]);
            continue;
        }
        std::size_t end = i;
        while (end < scalars.size() && scalars[end] == U' ')
            ++end;
        bool drop = false;
        if (!out.empty() && end < scalars.size()) {
            // Runs of spaces are consumed whole, so the last scalar in out is the one just before
            // this run. With "中 3 a" the first space goes and the second stays, giving "中3 a".
            const char32_t previous = out.back();
            const char32_t next = scalars[end];
            drop = (isCJKScalar(previous) && isASCIIAlphanumeric(next)) ||
                   (isASCIIAlphanumeric(previous) && isCJKScalar(next));
        }
        // Leading and trailing runs are kept too, at their full length, because they lack a
        // neighbour on one side.
        if (!drop)
            out.append(end - i, U' ');
        i = end;
    }
    return unicode::toUtf8(out);
}

} // namespace PreITNSpaceStripper

namespace CJKAsciiSpacer {

std::string apply(std::string_view text)
{
    if (text.empty())
        return {};
    enum class Class { cjk, ascii, other };
    const auto classOf = [](char32_t c) {
        if (isCJKScalar(c))
            return Class::cjk;
        if (isASCIIAlphanumeric(c))
            return Class::ascii;
        return Class::other;
    };
    std::string out;
    out.reserve(text.size() + 8);
    std::optional<Class> previous;
    char32_t last = 0;
    for (const char32_t c : unicode::toUtf32(text)) {
        const Class current = classOf(c);
        // Just direct neighbours count: "中3a文" becomes "中 3a 文", while punctuation between the two
        // kinds prevents a space. A second run changes nothing, since the added space separates
        // them.
        const bool contact = previous && ((*previous == Class::cjk && current == Class::ascii) ||
                                          (*previous == Class::ascii && current == Class::cjk));
        if (contact && !out.empty() && !unicode::isWhitespaceOrNewline(last) && !unicode::isWhitespaceOrNewline(c))
            out += ' ';
        unicode::appendUtf8(out, c);
        last = c;
        previous = current;
    }
    return out;
}

} // namespace CJKAsciiSpacer

} // namespace quillo::domain
