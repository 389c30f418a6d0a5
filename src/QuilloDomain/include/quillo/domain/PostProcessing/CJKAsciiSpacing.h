#pragma once
// Spaces between CJK text and ASCII letters or digits: removed before ITN (so
// the transducers see numbers written against the Chinese words around them)
// and put back after it. A scalar is CJK when it lies in the Unified
// Ideographs (and extension A), Compatibility Ideographs, Hiragana, Katakana
// (with phonetic extensions and the half-width forms) or Hangul (syllables,
// jamo, compatibility jamo). Pure; safe from any thread.
#include <string>
#include <string_view>

namespace quillo::domain {

bool isCJKScalar(char32_t c);
bool isASCIIAlphanumeric(char32_t c);

namespace PreITNSpaceStripper {
// Drops each run of U+0020 that separates a CJK scalar from an ASCII
// alphanumeric (either way round). Other whitespace is never touched.
std::string apply(std::string_view text);
} // namespace PreITNSpaceStripper

namespace CJKAsciiSpacer {
// Inserts one U+0020 at each direct contact between a CJK scalar and an ASCII
// alphanumeric.
std::string apply(std::string_view text);
} // namespace CJKAsciiSpacer

} // namespace quillo::domain
