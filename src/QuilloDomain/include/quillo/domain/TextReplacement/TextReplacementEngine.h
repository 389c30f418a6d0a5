#pragma once
// The user's text-replacement rules: one plain rule text, parsed into an
// ordered list of literal and regular-expression rules with one error per
// faulty line, and applied in order to recognised text.
//
// Rule language, one rule per line:
//   <from> -> <to>                 literal (also "=>" when a line has no "->")
//   re:<pattern> -> <replacement>  ICU regular expression, $0/$1 templates
//   '<from>' -> '<to>'             quotes keep surrounding spaces
//   # or // at the start           comment
// Escapes on both sides: \n \t \r \\ "\ " and \u{XXXX}.
//
// Parsing never fails as a whole; applying never fails. Every regular
// expression runs under a time and a stack limit, so a pathological pattern
// gives up on that rule (the text stays as it was) instead of hanging
// dictation. An engine is an immutable value, safe to share between threads.
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "quillo/domain/TextReplacement/TextReplacementParseError.h"

namespace quillo::domain {

class TextReplacementEngine {
public:
    struct CompiledRegex; // ICU pattern, private to the engine

    struct Literal {
        std::string from;
        std::string to;
    };
    struct Regex {
        std::string pattern; // as written, after unescaping
        std::shared_ptr<const CompiledRegex> regex;
        std::string to;      // replacement template
    };
    struct Rule {
        std::variant<Literal, Regex> kind;
    };

    // Limits for every regular-expression pass: the ICU time limit (in its
    // matching steps, roughly milliseconds) and the backtracking stack limit.
    static constexpr int kRegexTimeLimit = 200;
    static constexpr int kRegexStackLimitBytes = 1 << 20;

    // The built-in default rules: CJK and full-width punctuation, symbols,
    // digits and spaces to ASCII, and four regular-expression rules.
    static const std::string &defaultPunctuationDSL();

    TextReplacementEngine() = default;
    explicit TextReplacementEngine(std::string_view dsl);

    const std::vector<Rule> &rules() const { return m_rules; }
    const std::vector<TextReplacementParseError> &errors() const { return m_errors; }

    // The text after every rule, in order.
    std::string apply(std::string_view text) const;

private:
    std::vector<Rule> m_rules;
    std::vector<TextReplacementParseError> m_errors;
};

namespace TextReplacementMessages {
inline constexpr std::string_view kMissingSeparator = "Expected '<from> -> <to>' or 're:<pattern> -> <replacement>'.";
inline constexpr std::string_view kMissingLeftSide = "Missing left-hand side.";
inline constexpr std::string_view kInvalidUnicodeEscape = "Invalid unicode escape. Use \\u{XXXX}.";
inline constexpr std::string_view kEmptyRegex = "Empty regex pattern.";
inline constexpr std::string_view kInvalidRegexPrefix = "Invalid regex: ";
} // namespace TextReplacementMessages

} // namespace quillo::domain
