#pragma once
// The recogniser context that lists the hotword terms to keep exactly as
// written, within a budget of user-perceived characters. Pure; any thread.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quillo::domain {

struct HotwordPromptBuildResult {
    std::string context;                    // empty without terms or when the header does not fit
    std::vector<std::string> includedTerms; // in order
    std::size_t truncatedCount = 0;         // normalised terms left out
    std::size_t normalizedTermCount = 0;
    long long characterBudget = 0;          // the budget asked for, at least 0
    std::size_t characterCount = 0;         // grapheme clusters of context

    friend bool operator==(const HotwordPromptBuildResult &, const HotwordPromptBuildResult &) = default;
};

namespace HotwordPromptBuilder {

// The budget every caller uses.
inline constexpr long long kDefaultCharacterBudget = 8192;

// Three lines, 130 characters.
inline constexpr std::string_view kHeader = "You are a speech recognition assistant.\n"
                                            "Prefer exact output for the following terms and names.\n"
                                            "Keep their surface form unchanged:\n";

// The header, then "- " + term + "\n" per term while the whole stays within
// the budget; stops at the first term that does not fit.
HotwordPromptBuildResult buildContext(const std::vector<std::string> &terms, long long maxCharacterBudget);

} // namespace HotwordPromptBuilder

} // namespace quillo::domain
