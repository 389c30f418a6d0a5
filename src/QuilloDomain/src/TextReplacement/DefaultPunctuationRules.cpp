/*
 * Builds the default replacement rules as one text in the rule language that the engine's
 * constructor parses. The rules turn CJK and typographic punctuation, symbols and fullwidth digits
 * into ASCII, then join words around spoken separators. Their order matters because the engine
 * applies them from top to bottom, each on the result of the one before.
 */
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"

namespace quillo::domain {

const std::string &TextReplacementEngine::defaultPunctuationDSL()
{
    // The text is built on the first call and kept for the life of the program, so the returned
    // reference stays valid.
    static const std::string kRules = [] {
        // Backslashes are escaped twice, once for C++ and once for the rule language: four in this
        // source become two in the rule and one in the output. The fullwidth space maps to an
        // escaped space because a plain one after the arrow would be taken as the separator's
        // padding. Hot words must stay above the general regex rules, which would otherwise turn
        // "agents 点 md" into "agents.md" first.
        static const char *const kLines[] = {
            "# Text replacement rules (order matters)",
            "# - Literal:  <from> -> <to>",
            "# - Regex:    re:<pattern> -> <replacement>",
            "# - Quoted:   '<from>' -> '<to>'  (preserves spaces)",
            "#",
            "# Escapes: \\n \\t \\r \\\\ \\u{XXXX} \\ (backslash-space = literal space)",
            "",
            "# CJK punctuation -> ASCII",
            "\uFF0C -> ,",
            "\u3002 -> .",
            "\uFF1F -> ?",
            "\uFF01 -> !",
            "\uFF1A -> :",
            "\uFF1B -> ;",
            "\uFF08 -> (",
            "\uFF09 -> )",
            "\u3010 -> [",
            "\u3011 -> ]",
            "\u300C -> \"",
            "\u300D -> \"",
            "\u300E -> '",
            "\u300F -> '",
            "\u201C -> \"",
            "\u201D -> \"",
            "\u2018 -> '",
            "\u2019 -> '",
            "\u2026 -> ...",
            "",
            "# CJK symbols -> ASCII",
            "\uFF5E -> ~",
            "\uFF0F -> /",
            "\uFF3C -> \\\\",
            "\uFF5C -> |",
            "\uFF06 -> &",
            "\uFF20 -> @",
            "\uFF03 -> #",
            "\uFF05 -> %",
            "\uFF0A -> *",
            "\uFF0B -> +",
            "\uFF1D -> =",
            "\uFF1C -> <",
            "\uFF1E -> >",
            "\u2014 -> -",
            "\u2013 -> -",
            "",
            "# Fullwidth digits -> halfwidth",
            "\uFF10 -> 0",
            "\uFF11 -> 1",
            "\uFF12 -> 2",
            "\uFF13 -> 3",
            "\uFF14 -> 4",
            "\uFF15 -> 5",
            "\uFF16 -> 6",
            "\uFF17 -> 7",
            "\uFF18 -> 8",
            "\uFF19 -> 9",
            "",
            "# Fullwidth space -> halfwidth",
            "\u3000 -> \\u{0020}",
            "",
            "# Hot words",
            "re:(?i)cloud \u70B9 md -> CLAUDE.md",
            "re:(?i)agents \u70B9 md -> AGENTS.md",
            "",
            "# Regex normalization",
            "re:(\\w+) \u70B9 (\\w+) -> $1.$2",
            "re:(\\w+) \u6760 (\\w+) -> $1-$2",
        };
        std::string text;
        bool first = true;
        for (const char *line : kLines) {
            // Line breaks go between lines, so the text has no trailing break.
            if (!first)
                text += '\n';
            first = false;
            text += line;
        }
        return text;
    }();
    return kRules;
}

} // namespace quillo::domain
