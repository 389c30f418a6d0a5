#pragma once
// Unicode helpers over ICU for UTF-8 text. Text in the recognition path is
// measured and cut in user-perceived characters (extended grapheme clusters).
// All functions are pure and thread-safe. Invalid UTF-8 is treated as U+FFFD
// per ill-formed sequence and never makes a function fail.
#include <cstddef>
#include <string>
#include <string_view>
#include <optional>
#include <vector>

namespace quillo::unicode {

// Number of extended grapheme clusters.
std::size_t graphemeCount(std::string_view utf8);

// The first / last `count` grapheme clusters (the whole text when shorter).
std::string graphemePrefix(std::string_view utf8, std::size_t count);
std::string graphemeSuffix(std::string_view utf8, std::size_t count);

// "White space": the space separators (general category Zs) and U+0009.
bool isWhitespace(char32_t c);
// "White space and line breaks": white space plus U+000A..U+000D, U+0085,
// U+2028 and U+2029 (categories Zs, Zl, Zp and the C0/C1 breaks).
bool isWhitespaceOrNewline(char32_t c);

// Removes white space and line breaks at both ends.
std::string trimmed(std::string_view utf8);
// Removes white space only (line breaks stay) at both ends.
std::string trimmedWhitespace(std::string_view utf8);

// True when the text has no characters other than white space and line breaks.
bool isBlank(std::string_view utf8);

// UTF-8 <-> code points. Ill-formed sequences decode to U+FFFD.
std::u32string toUtf32(std::string_view utf8);
std::string toUtf8(std::u32string_view text);
void appendUtf8(std::string &out, char32_t c);

// Unicode character properties (ICU).
bool isAlphabetic(char32_t c);       // the Alphabetic property
bool hasNumericType(char32_t c);     // Numeric_Type is not None
bool isWhiteSpaceProperty(char32_t c); // the White_Space property
bool isPunctuation(char32_t c);      // general category P (Pc, Pd, Ps, Pe, Pi, Pf, Po)
bool isSymbol(char32_t c);           // general category S (Sm, Sc, Sk, So)

// The text split into its grapheme clusters (views into `utf8`).
std::vector<std::string_view> graphemeClusters(std::string_view utf8);

// The first code point of the text (U+FFFD for ill-formed input), or nothing.
std::optional<char32_t> firstCodePoint(std::string_view utf8);

// Unicode normalisation form C; canonically equivalent texts compare equal after it.
std::string normalizedNFC(std::string_view utf8);

} // namespace quillo::unicode
