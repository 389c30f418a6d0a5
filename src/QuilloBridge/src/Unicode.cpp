/*
 * Works on UTF-8 text by code point and by grapheme cluster: splitting, trimming, classifying,
 * validating, converting and normalising. ICU supplies the cluster boundaries, character
 * properties and NFC, while decodeAt and decodeBefore read single code points. The grapheme
 * functions share forEachBoundary, which reports byte offsets to a visitor. Ill-formed bytes
 * decode to U+FFFD instead of raising an error, so a caller that must refuse them has to ask
 * isValidUtf8.
 */
#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/Utf8Validity.h"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace quillo::unicode {
namespace {

char32_t decodeAt(std::string_view s, std::size_t &i);

// One character break iterator per thread: creating one costs far more than a
// short text's segmentation.
icu::BreakIterator *characterIterator()
{
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status))
            it.reset();
        return it;
    }();
    return iterator.get();
}

// Byte offsets of grapheme boundaries, including 0 and size.
template <class Visit>
void forEachBoundary(std::string_view utf8, Visit &&visit)
{
    // Zero is both the first and the last boundary here, so it is reported once and the minus one
    // in graphemeCount gives 0.
    if (utf8.empty()) {
        visit(std::size_t{0});
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    UText text = UTEXT_INITIALIZER;
    utext_openUTF8(&text, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    // The iterator is shared by the whole thread, so a visitor must not call a function that ends
    // up here again: that would replace the text under this loop.
    icu::BreakIterator *it = characterIterator();
    if (U_FAILURE(status) || !it) {
        // Fall back to code points; ICU data is part of the build, so this only
        // happens when ICU itself is broken.
        utext_close(&text);
        std::size_t i = 0;
        while (i < utf8.size()) {
            visit(i);
            decodeAt(utf8, i);
        }
        visit(utf8.size());
        return;
    }
    it->setText(&text, status);
    for (int32_t b = it->first(); b != icu::BreakIterator::DONE; b = it->next()) {
        // Lets a visitor stop early, as graphemePrefix does once it has its cut.
        if (!visit(static_cast<std::size_t>(b)))
            break;
    }
    // Detach the iterator from the UText before it goes away.
    it->setText(icu::UnicodeString());
    utext_close(&text);
}

bool isLineBreak(char32_t c)
{
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

// Decodes the code point that starts at byte `i` and advances `i`. An
// ill-formed sequence decodes to U+FFFD and consumes its maximal valid prefix
// (at least one byte), as the Unicode standard recommends.
char32_t decodeAt(std::string_view s, std::size_t &i)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned char lead = byte(i);
    if (lead < 0x80) {
        ++i;
        return lead;
    }
    std::size_t length;
    char32_t c;
    // Range allowed for the first continuation byte. Some lead bytes narrow it: E0 and F0 to
    // exclude overlong forms, ED to exclude surrogates, F4 to stay at or below U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        // A stray continuation byte, C0, C1 or F5 and above can never start a sequence, so it is
        // skipped alone.
        ++i;
        return 0xFFFD;
    }
    std::size_t k = i + 1;
    for (std::size_t n = 1; n < length; ++n, ++k) {
        if (k >= s.size() || byte(k) < low || byte(k) > high) {
            // The byte that did not fit is left for the next call: E2 82 41 gives U+FFFD, then
            // 'A'.
            i = k;
            return 0xFFFD;
        }
        // For E2 82 AC, c goes from 2 in the lead byte to 0x82 and then 0x20AC, the euro sign.
        c = (c << 6) | (byte(k) & 0x3F);
        // The narrowed range applies to the first continuation byte only.
        low = 0x80;
        high = 0xBF;
    }
    i = k;
    return c;
}

// Decodes the code point that ends at byte `end` and moves `end` to its start.
char32_t decodeBefore(std::string_view s, std::size_t &end)
{
    // Step back over at most three continuation bytes to a lead byte, then
    // check that decoding forward from there ends exactly at `end`.
    std::size_t start = end - 1;
    for (int n = 0; n < 3 && start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80; ++n)
        --start;
    std::size_t probe = start;
    const char32_t c = decodeAt(s, probe);
    if (probe == end) {
        end = start;
        return c;
    }
    // Ill-formed bytes are given up one at a time from the end, so end still moves and a caller's
    // loop finishes.
    --end;
    return 0xFFFD;
}

template <class Pred>
std::string trimWith(std::string_view s, Pred pred)
{
    std::size_t begin = 0;
    while (begin < s.size()) {
        std::size_t next = begin;
        if (!pred(decodeAt(s, next)))
            break;
        begin = next;
    }
    std::size_t end = s.size();
    // Stopping at begin matters for text that is all whitespace: the first loop has already
    // consumed it, leaving an empty result.
    while (end > begin) {
        std::size_t prev = end;
        if (!pred(decodeBefore(s, prev)))
            break;
        end = prev;
    }
    return std::string(s.substr(begin, end - begin));
}

} // namespace

std::size_t graphemeCount(std::string_view utf8)
{
    std::size_t boundaries = 0;
    forEachBoundary(utf8, [&](std::size_t) { ++boundaries; return true; });
    // There is one more boundary than there are clusters: "ab" has 0, 1 and 2.
    return boundaries - 1;
}

// The views point into the caller's buffer and are valid only as long as it is.
std::vector<std::string_view> graphemeClusters(std::string_view utf8)
{
    std::vector<std::string_view> clusters;
    std::size_t previous = 0;
    bool first = true;
    forEachBoundary(utf8, [&](std::size_t b) {
        if (!first)
            clusters.push_back(utf8.substr(previous, b - previous));
        first = false;
        previous = b;
        return true;
    });
    return clusters;
}

std::string graphemePrefix(std::string_view utf8, std::size_t count)
{
    std::size_t seen = 0;
    std::size_t cut = utf8.size();
    forEachBoundary(utf8, [&](std::size_t b) {
        // For "añb", 4 bytes with boundaries 0, 1, 3 and 4, a count of 2 cuts at byte 3.
        if (seen == count) {
            cut = b;
            return false;
        }
        ++seen;
        return true;
    });
    return std::string(utf8.substr(0, cut));
}

std::string graphemeSuffix(std::string_view utf8, std::size_t count)
{
    std::vector<std::size_t> boundaries;
    forEachBoundary(utf8, [&](std::size_t b) { boundaries.push_back(b); return true; });
    const std::size_t total = boundaries.size() - 1;
    if (count >= total)
        return std::string(utf8);
    // With boundaries 0, 1, 3 and 4 and a count of 1, total is 3 and the suffix starts at
    // boundaries[2], byte 3.
    return std::string(utf8.substr(boundaries[total - count]));
}

bool isWhitespace(char32_t c)
{
    // Tab is a control character to Unicode, so it is added by hand to the space separators, which
    // include the no-break space. Line breaks are excluded.
    return c == 0x09 || u_charType(static_cast<UChar32>(c)) == U_SPACE_SEPARATOR;
}

bool isWhitespaceOrNewline(char32_t c)
{
    if (isWhitespace(c) || isLineBreak(c))
        return true;
    const auto type = u_charType(static_cast<UChar32>(c));
    return type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

std::string trimmed(std::string_view utf8)
{
    return trimWith(utf8, isWhitespaceOrNewline);
}

std::string trimmedWhitespace(std::string_view utf8)
{
    return trimWith(utf8, isWhitespace);
}

bool isBlank(std::string_view utf8)
{
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (!isWhitespaceOrNewline(decodeAt(utf8, i)))
            return false;
    }
    return true;
}

bool isValidUtf8(std::string_view bytes)
{
    const auto *data = reinterpret_cast<const std::uint8_t *>(bytes.data());
    const auto length = static_cast<std::int32_t>(bytes.size());
    // The ICU macro below indexes with 32 bits here. A size that does not survive the cast would
    // be scanned in part or not at all, so it is rejected.
    if (static_cast<std::size_t>(length) != bytes.size())
        return false;
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::u32string toUtf32(std::string_view utf8)
{
    std::u32string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
        out.push_back(decodeAt(utf8, i));
    return out;
}

void appendUtf8(std::string &out, char32_t c)
{
    // Surrogates and values past the Unicode limit have no UTF-8 form; replacing them keeps the
    // output valid.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        // U+20AC gives E2 82 AC: 4, 6 and 6 bits from the top.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

std::string toUtf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text)
        appendUtf8(out, c);
    return out;
}

bool isAlphabetic(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool hasNumericType(char32_t c)
{
    // Wider than decimal digits: fractions such as U+00BD and Roman numeral characters count too.
    return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

bool isWhiteSpaceProperty(char32_t c)
{
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

std::uint32_t generalCategoryMask(char32_t c)
{
    // One bit per general category, so a whole group can be tested with a single ICU mask.
    return std::uint32_t{1} << static_cast<unsigned>(u_charType(static_cast<UChar32>(c)));
}

} // namespace

bool isPunctuation(char32_t c)
{
    return (generalCategoryMask(c) & U_GC_P_MASK) != 0;
}

bool isSymbol(char32_t c)
{
    return (generalCategoryMask(c) & U_GC_S_MASK) != 0;
}

std::optional<char32_t> firstCodePoint(std::string_view utf8)
{
    if (utf8.empty())
        return std::nullopt;
    std::size_t i = 0;
    return decodeAt(utf8, i);
}

std::string normalizedNFC(std::string_view utf8)
{
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2 *nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(utf8);
    // Passing through UTF-16 replaces ill-formed bytes with U+FFFD, so the result can differ from
    // the input even where nothing needs composing.
    icu::UnicodeString source = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // Composes where it can: e followed by U+0301 becomes U+00E9, so the text can get shorter.
    icu::UnicodeString result = nfc->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(utf8);
    std::string out;
    result.toUTF8String(out);
    return out;
}

} // namespace quillo::unicode
