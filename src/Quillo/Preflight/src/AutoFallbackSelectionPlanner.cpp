/*
 * Turns a selection decision into a provider looked up by id, and its reasons into one line of
 * text.
 */
#include "quillo/preflight/AutoFallbackSelectionPlanner.h"

#include <algorithm>

namespace quillo::preflight::AutoFallbackSelectionPlanner {

std::optional<AIProviderConfig> fallbackProvider(const domain::transcribe::TranscribeSelectionDecision &decision,
                                                 std::span<const AIProviderConfig> providers)
{
    std::optional<Uuid> last;
    for (const auto &effect : decision.effects) {
        // Later switches overwrite earlier ones: effects switching to A, then B, leave B.
        if (const auto *switchTo = std::get_if<domain::transcribe::SwitchProvider>(&effect))
            last = switchTo->id;
    }
    if (!last)
        return std::nullopt;
    const auto it = std::find_if(providers.begin(), providers.end(), [&](const auto &p) { return p.id == *last; });
    // An id missing from the list yields nothing, even if an earlier switch named a listed
    // provider.
    if (it == providers.end())
        return std::nullopt;
    return *it;
}

std::string fallbackChainDescription(std::span<const domain::transcribe::TranscribeFallbackReason> chain)
{
    std::string text;
    for (const auto reason : chain) {
        // No comma precedes the first reason, so a single one stands alone.
        if (!text.empty())
            text += ',';
        text += rawValue(reason);
    }
    return text;
}

} // namespace quillo::preflight::AutoFallbackSelectionPlanner
