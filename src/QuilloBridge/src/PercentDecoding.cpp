/*
 * Turns percent-escaped text back into bytes and hands them out only if they form valid UTF-8.
 */
#include "quillo/bridge/PercentDecoding.h"

#include "quillo/bridge/Ascii.h"
#include "quillo/bridge/Utf8Validity.h"

namespace quillo {

std::optional<std::string> percentDecoded(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must exist: "%4" ends too early and fails, while "%41" gives 'A'.
        if (i + 2 >= text.size())
            return std::nullopt;
        const auto high = ascii::hexDigitValue(text[i + 1]);
        const auto low = ascii::hexDigitValue(text[i + 2]);
        if (!high || !low)
            return std::nullopt;
        out += static_cast<char>(*high * 16 + *low);
        i += 2;
    }
    // Checked after decoding, since one character can span several escapes, as %C3%A9 does.
    if (!unicode::isValidUtf8(out))
        return std::nullopt;
    return out;
}

} // namespace quillo
