/*
 * Compiles replacement rules from text and applies them to input in the order they were written.
 * The constructor splits the text into lines, separates the two sides, removes quotes, resolves
 * escapes and stores a literal or regex rule, or records an error with its line number and goes
 * on. Applying passes one working text through the rules, so a later rule sees what earlier ones
 * produced. Literal rules compare normalised grapheme clusters, while regex rules run through ICU
 * on the stored text.
 */
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"

#include "quillo/bridge/Unicode.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <charconv>
#include <optional>

namespace quillo::domain {

// Rules hold this through a shared pointer, so copies of a rule share one compiled pattern.
struct TextReplacementEngine::CompiledRegex {
    std::unique_ptr<icu::RegexPattern> pattern;
};

namespace {

using namespace TextReplacementMessages;

bool isAsciiWhitespace(char c)
{
    return c == ' ' || c == '\t';
}

std::string_view trimAscii(std::string_view s)
{
    while (!s.empty() && isAsciiWhitespace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isAsciiWhitespace(s.back()))
        s.remove_suffix(1);
    return s;
}

// Lines split at LF, VT, FF, CR (CR LF is one break), NEL, LS and PS.
std::vector<std::string_view> splitLines(std::string_view text)
{
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero means no break starts here. Treating CR LF as two bytes of one break keeps the
        // reported line numbers right: "a\r\nb" gives "a" and "b" with no empty line between.
        std::size_t breakLength = 0;
        if (byte == '\n' || byte == '\v' || byte == '\f')
            breakLength = 1;
        else if (byte == '\r')
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        else if (byte == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85)
            breakLength = 2;
        else if (byte == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
                 (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
            breakLength = 3;
        if (breakLength == 0) {
            ++i;
            continue;
        }
        lines.push_back(text.substr(start, i - start));
        i += breakLength;
        start = i;
    }
    lines.push_back(text.substr(start));
    return lines;
}

// A text of at least two characters between a matching pair of ' or " loses
// the pair.
std::string stripQuotes(std::string_view s)
{
    // Comparing clusters means a quote carrying a combining mark doesn't count as a quote. Both
    // matched quotes are one byte long, so cutting one byte from each end is correct. A lone quote
    // is kept, and an empty pair gives empty text.
    const auto clusters = unicode::graphemeClusters(s);
    if (clusters.size() >= 2) {
        const std::string_view first = clusters.front();
        const std::string_view last = clusters.back();
        if ((first == "'" && last == "'") || (first == "\"" && last == "\""))
            return std::string(s.substr(1, s.size() - 2));
    }
    return std::string(s);
}

std::optional<char32_t> parseHexScalar(std::string_view hex)
{
    // One leading plus is accepted and removed by hand, because from_chars doesn't take it.
    if (!hex.empty() && hex.front() == '+')
        hex.remove_prefix(1);
    if (hex.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
    // Parsing must reach the end of the digits: "20g" stops at g and is rejected, as is a number
    // too large for 32 bits.
    if (error != std::errc() || end != hex.data() + hex.size())
        return std::nullopt;
    // Surrogates and values above U+10FFFF are not Unicode scalars and have no valid UTF-8 form.
    if (value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

// Escapes are read character by character (grapheme clusters): a backslash
// before a combined character leaves that whole character alone.
std::optional<std::string> unescape(std::string_view text)
{
    const auto clusters = unicode::graphemeClusters(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        // A backslash at the very end has nothing to escape and is kept as it is.
        if (clusters[i] != "\\" || i + 1 == clusters.size()) {
            out += clusters[i];
            continue;
        }
        const std::string_view next = clusters[i + 1];
        if (next == "n") {
            out += '\n';
        } else if (next == "t") {
            out += '\t';
        } else if (next == "r") {
            out += '\r';
        } else if (next == "\\") {
            out += '\\';
        } else if (next == " ") {
            out += ' ';
        } else if (next == "u") {
            if (i + 2 >= clusters.size() || clusters[i + 2] != "{") {
                out += "\\u";
            } else {
                std::string hex;
                std::size_t k = i + 3;
                while (k < clusters.size() && clusters[k] != "}")
                    hex += clusters[k++];
                if (k == clusters.size())
                    return std::nullopt; // no closing brace
                const auto scalar = parseHexScalar(hex);
                if (!scalar)
                    return std::nullopt;
                unicode::appendUtf8(out, *scalar);
                i = k;
                continue;
            }
        } else {
            // Unknown escapes keep their backslash, which lets \w and \d pass through to the regex
            // compiler.
            out += '\\';
            out += next;
        }
        // Skips the escaped character; the loop's increment has already accounted for the
        // backslash.
        ++i;
    }
    return out;
}

std::string describeRegexError(UErrorCode status, const UParseError &where)
{
    std::string what;
    switch (status) {
    case U_REGEX_MISMATCHED_PAREN:
        what = "unbalanced parentheses";
        break;
    case U_REGEX_MISSING_CLOSE_BRACKET:
        what = "missing closing bracket in a character class";
        break;
    case U_REGEX_RULE_SYNTAX:
        what = "syntax error";
        break;
    case U_REGEX_BAD_ESCAPE_SEQUENCE:
        what = "unrecognised escape sequence";
        break;
    case U_REGEX_PROPERTY_SYNTAX:
        what = "invalid Unicode property";
        break;
    case U_REGEX_BAD_INTERVAL:
    case U_REGEX_MAX_LT_MIN:
    case U_REGEX_NUMBER_TOO_BIG:
        what = "invalid repetition count";
        break;
    case U_REGEX_INVALID_RANGE:
        what = "invalid range in a character class";
        break;
    case U_REGEX_INVALID_FLAG:
        what = "invalid flag";
        break;
    case U_REGEX_LOOK_BEHIND_LIMIT:
        what = "look-behind without a bounded length";
        break;
    case U_REGEX_SET_CONTAINS_STRING:
        what = "a character class that contains a string";
        break;
    case U_REGEX_INVALID_BACK_REF:
        what = "reference to a group that does not exist";
        break;
    case U_REGEX_INVALID_CAPTURE_GROUP_NAME:
        what = "invalid capture group name";
        break;
    default:
        what = u_errorName(status);
        break;
    }
    std::string out = "The pattern has " + std::string(what == "syntax error" ? "a " : "") + what;
    // Offsets count from zero but the message counts from one, so offset 3 is shown as character
    // 4.
    if (where.offset >= 0)
        out += " (at character " + std::to_string(where.offset + 1) + ")";
    out += ".";
    return out;
}

icu::UnicodeString toICU(std::string_view utf8)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromICU(const icu::UnicodeString &text)
{
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The text as grapheme clusters and their NFC forms, so that literal rules
// match canonically equivalent text on character boundaries.
struct ClusterText {
    explicit ClusterText(std::string_view text) { assign(text); }

    void assign(std::string_view text)
    {
        // The text is copied first because the clusters are views into this object's own string.
        // Each call rebuilds both lists, so clusters[i] and normalised[i] describe the same piece.
        // Copying the whole struct would leave the copy's views pointing at the source, so pass it
        // by reference.
        utf8 = std::string(text);
        clusters.clear();
        normalised.clear();
        for (const std::string_view cluster : unicode::graphemeClusters(utf8)) {
            clusters.push_back(cluster);
            normalised.push_back(unicode::normalizedNFC(cluster));
        }
    }

    std::string utf8;
    std::vector<std::string_view> clusters; // views into utf8
    std::vector<std::string> normalised;
};

std::vector<std::string> normalisedClusters(std::string_view text)
{
    std::vector<std::string> out;
    for (const std::string_view cluster : unicode::graphemeClusters(text))
        out.push_back(unicode::normalizedNFC(cluster));
    return out;
}

// Replaces every non-overlapping occurrence, scanning from the start. Returns
// whether anything was replaced.
bool replaceLiteral(ClusterText &text, const std::vector<std::string> &from, const std::string &to)
{
    // An empty search text would match everywhere without advancing the index, and the loop below
    // would never end.
    if (from.empty() || from.size() > text.clusters.size())
        return false;
    std::string out;
    bool replaced = false;
    const std::size_t count = text.clusters.size();
    std::size_t i = 0;
    while (i < count) {
        bool match = i + from.size() <= count;
        for (std::size_t k = 0; match && k < from.size(); ++k)
            match = text.normalised[i + k] == from[k];
        if (match) {
            out += to;
            // Jumping over the whole match means the inserted text isn't searched again by this
            // rule: replacing "aa" with "b" in "aaa" gives "ba".
            i += from.size();
            replaced = true;
        } else {
            // Unmatched text is copied in its original form; the normalised form serves comparison
            // alone.
            out += text.clusters[i];
            ++i;
        }
    }
    if (replaced)
        text.assign(out);
    return replaced;
}

std::optional<std::string> replaceRegex(const icu::RegexPattern &pattern, const std::string &text,
                                        const std::string &replacement)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher refers to this string instead of copying it, so it must be a named variable that
    // outlives the matcher.
    const icu::UnicodeString input = toICU(text);
    std::unique_ptr<icu::RegexMatcher> matcher(pattern.matcher(input, status));
    if (U_FAILURE(status) || !matcher)
        return std::nullopt;
    // Both limits are set before matching starts, since a backtracking pattern can otherwise take
    // very long or use much memory.
    matcher->setTimeLimit(TextReplacementEngine::kRegexTimeLimit, status);
    matcher->setStackLimit(TextReplacementEngine::kRegexStackLimitBytes, status);
    if (U_FAILURE(status))
        return std::nullopt;
    const icu::UnicodeString result = matcher->replaceAll(toICU(replacement), status);
    // A timeout, a stack overflow or a bad template leaves the text as it was.
    if (U_FAILURE(status))
        return std::nullopt;
    return fromICU(result);
}

} // namespace

TextReplacementEngine::TextReplacementEngine(std::string_view dsl)
{
    const auto lines = splitLines(dsl);
    for (std::size_t index = 0; index < lines.size(); ++index) {
        // Numbers start at one and include blank and comment lines, so they match what the user
        // sees in the text.
        const int lineNumber = static_cast<int>(index + 1);
        const auto error = [&](std::string message) { m_errors.push_back({lineNumber, std::move(message)}); };
        std::string_view line = lines[index];
        while (!line.empty() && isAsciiWhitespace(line.front()))
            line.remove_prefix(1);
        if (line.empty() || line.starts_with("#") || line.starts_with("//"))
            continue;

        std::size_t separator = line.find("->");
        if (separator == std::string_view::npos)
            separator = line.find("=>");
        if (separator == std::string_view::npos) {
            error(std::string(kMissingSeparator));
            continue;
        }
        const std::string left = stripQuotes(trimAscii(line.substr(0, separator)));
        std::string_view rightRaw = line.substr(separator + 2);
        // Just one space is removed and trailing blanks stay, so "a ->  b" inserts " b". A closing
        // quote on this side must therefore be the last character of the line. An empty right side
        // is allowed and deletes the match.
        if (rightRaw.starts_with(" "))
            rightRaw.remove_prefix(1);
        const std::string right = stripQuotes(rightRaw);
        if (left.empty()) {
            error(std::string(kMissingLeftSide));
            continue;
        }
        const auto from = unescape(left);
        // The right side is resolved only if the left one succeeded, so a line with two bad
        // escapes reports one error.
        const auto to = from ? unescape(right) : std::nullopt;
        if (!from || !to) {
            error(std::string(kInvalidUnicodeEscape));
            continue;
        }
        // The prefix is tested after quotes and escapes are resolved, so a quoted left side can
        // also hold a regex. Blanks around the pattern are trimmed.
        if (from->starts_with("re:")) {
            const std::string pattern(trimAscii(std::string_view(*from).substr(3)));
            if (pattern.empty()) {
                error(std::string(kEmptyRegex));
                continue;
            }
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            // No flags are passed, so options such as ignoring case must be written in the
            // pattern, as in (?i).
            std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(toICU(pattern), 0, where, status));
            if (U_FAILURE(status) || !compiled) {
                error(std::string(kInvalidRegexPrefix) + describeRegexError(status, where));
                continue;
            }
            auto holder = std::make_shared<CompiledRegex>();
            holder->pattern = std::move(compiled);
            m_rules.push_back({Regex{pattern, std::move(holder), *to}});
            continue;
        }
        m_rules.push_back({Literal{*from, *to}});
    }
}

std::string TextReplacementEngine::apply(std::string_view input) const
{
    ClusterText text(input);
    // With the rules a -> b and b -> c in this order, "a" ends up as "c"; swapping them would give
    // "b".
    for (const Rule &rule : m_rules) {
        if (const auto *literal = std::get_if<Literal>(&rule.kind)) {
            if (literal->from.empty())
                continue;
            replaceLiteral(text, normalisedClusters(literal->from), literal->to);
        } else {
            const auto &regex = std::get<Regex>(rule.kind);
            // A failed regex rule is skipped and later rules still run. Unchanged text isn't
            // assigned again, which saves splitting and normalising it anew.
            if (auto replaced = replaceRegex(*regex.regex->pattern, text.utf8, regex.to); replaced && *replaced != text.utf8)
                text.assign(*replaced);
        }
    }
    return text.utf8;
}

} // namespace quillo::domain
