/*
 * Builds a prompt text from hotword terms: a fixed header, then one "- term" line for each, within
 * a budget counted in grapheme clusters. Terms are normalised first and then taken in order.
 */
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"

#include "quillo/bridge/Unicode.h"
#include "quillo/domain/Hotword/HotwordTermUtilities.h"

namespace quillo::domain::HotwordPromptBuilder {

HotwordPromptBuildResult buildContext(const std::vector<std::string> &terms, long long maxCharacterBudget)
{
    HotwordPromptBuildResult result;
    const std::vector<std::string> normalized = HotwordTermUtilities::normalizedTerms(terms);
    result.normalizedTermCount = normalized.size();
    result.characterBudget = maxCharacterBudget < 0 ? 0 : maxCharacterBudget;

    const auto headerChars = static_cast<long long>(unicode::graphemeCount(kHeader));
    // A budget too small for the header gives no text at all, and all normalised terms count as
    // truncated.
    if (maxCharacterBudget < 1 || normalized.empty() || maxCharacterBudget < headerChars) {
        result.truncatedCount = normalized.size();
        return result;
    }
    result.context = std::string(kHeader);
    long long used = headerChars;
    for (const std::string &term : normalized) {
        std::string line = "- " + term + "\n";
        // The header and every line end with a line feed and lines start with
        // "-", so character counts add up across the joins.
        const auto lineChars = static_cast<long long>(unicode::graphemeCount(line));
        // Stops at the first line that does not fit, even if a later one would, so the included
        // terms are a leading run. With 20 characters left, a 17-character term just fits: dash,
        // space and line feed take three.
        if (used + lineChars > maxCharacterBudget)
            break;
        result.context += line;
        used += lineChars;
        result.includedTerms.push_back(term);
    }
    result.truncatedCount = normalized.size() - result.includedTerms.size();
    result.characterCount = unicode::graphemeCount(result.context);
    return result;
}

} // namespace quillo::domain::HotwordPromptBuilder
