/*
 * Validates replacement rules and words the result. validateRules runs the engine, counts its
 * errors and explains the first one, quoting the offending line through dslLine when there is
 * something to quote.
 */
#include "quillo/mainui/dashboard/pages/TextReplacementsPageTexts.h"

#include "quillo/bridge/Unicode.h"
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/mainui/dashboard/pages/PageTextLines.h"

namespace quillo::mainui::dashboard::pages {
namespace {

// Counted in graphemes, not bytes, so a cut never splits a visible character.
constexpr std::size_t kQuotedLineLength = 40;

} // namespace

std::optional<std::string> dslLine(std::string_view text, int line)
{
    const auto lines = splitAtNewlines(text);
    // Lines are numbered from 1. Zero, negative and too large numbers yield nothing, which also
    // keeps the index below in range.
    if (line < 1 || static_cast<std::size_t>(line) > lines.size())
        return std::nullopt;
    const std::string_view trimmed = trimmedSpacesAndTabs(lines[static_cast<std::size_t>(line) - 1]);
    if (trimmed.empty())
        return std::nullopt;
    if (unicode::graphemeCount(trimmed) <= kQuotedLineLength)
        return std::string(trimmed);
    // A line of 41 graphemes becomes its first 40 plus an ellipsis.
    return unicode::graphemePrefix(trimmed, kQuotedLineLength) + "\u2026";
}

std::string ruleErrorCountText(std::size_t count)
{
    return std::to_string(count) + (count == 1 ? " error" : " errors");
}

std::string ruleErrorDetailText(const std::optional<std::string> &line, std::string_view message)
{
    if (!line)
        return std::string(message);
    return "\"" + *line + "\" \u2014 " + std::string(message);
}

std::optional<RuleValidation> validateRules(std::string_view rules)
{
    // A named object rather than a temporary, so it outlives the reads of errors below.
    const domain::TextReplacementEngine engine(rules);
    const auto &errors = engine.errors();
    if (errors.empty())
        return std::nullopt;
    const auto &first = errors.front();
    return RuleValidation{errors.size(), ruleErrorCountText(errors.size()),
                          ruleErrorDetailText(dslLine(rules, first.line), first.message)};
}

} // namespace quillo::mainui::dashboard::pages
