/*
 * Decides which ITN route applies and how text replacement runs and logs its parse errors. These
 * functions hold no state: the caller keeps the last logged key and passes it back in, and the key
 * built from the switch and the rules ties the execution plan to the logging decision.
 */
#include "quillo/domain/PostProcessing/PostProcessingPlan.h"

#include <algorithm>

namespace quillo::domain {

std::string_view name(ITNPolicy policy)
{
    switch (policy) {
    case ITNPolicy::off:
        return "off";
    case ITNPolicy::providerOnly:
        return "providerOnly";
    case ITNPolicy::localOnly:
        return "localOnly";
    case ITNPolicy::providerThenLocal:
        return "providerThenLocal";
    }
    return "off";
}

PostProcessingPlan resolvePostProcessingPlan(bool itnEnabled, bool providerSupportsITN, bool providerAppliedITN,
                                             bool localITNReady)
{
    if (!itnEnabled)
        return {ITNPolicy::off, false};
    // This test precedes the readiness test so that text already treated by the provider doesn't
    // get a second, local pass, even when local ITN is ready.
    if (providerAppliedITN)
        return {ITNPolicy::providerOnly, false};
    if (!localITNReady)
        return {providerSupportsITN ? ITNPolicy::providerOnly : ITNPolicy::off, false};
    return {providerSupportsITN ? ITNPolicy::providerThenLocal : ITNPolicy::localOnly, true};
}

namespace PostProcessingTextReplacementPlanner {

std::string cacheKey(bool enabled, std::string_view dsl)
{
    // The switch is part of the key, so turning replacement on or off changes the key even with
    // the same rules.
    std::string key = enabled ? "enabled:true|dsl:" : "enabled:false|dsl:";
    key += dsl;
    return key;
}

PostProcessingTextReplacementPlan executionPlan(bool enabled, std::string_view dsl, bool hasEngine)
{
    return {enabled && hasEngine, cacheKey(enabled, dsl)};
}

PostProcessingParseErrorLogPlan parseErrorLogPlan(const std::vector<TextReplacementParseError> &errors,
                                                  const std::string &key,
                                                  const std::optional<std::string> &lastLoggedKey)
{
    // With nothing new to log, the old key is handed back, so the caller can store the returned
    // key in either case.
    if (errors.empty() || (lastLoggedKey && *lastLoggedKey == key))
        return {false, lastLoggedKey, std::nullopt};
    std::string message = "TextReplacement: parse errors (" + std::to_string(errors.size()) + ") ";
    // The count covers all errors but the preview stops at three, so five errors give "(5)"
    // followed by three entries.
    message += parseErrorPreview(errors, 3);
    return {true, key, std::move(message)};
}

std::string parseErrorPreview(const std::vector<TextReplacementParseError> &errors, std::size_t limit)
{
    std::string out;
    const std::size_t count = std::min(errors.size(), limit);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0)
            out += " | ";
        out += "L" + std::to_string(errors[i].line) + ": " + errors[i].message;
    }
    return out;
}

} // namespace PostProcessingTextReplacementPlanner

} // namespace quillo::domain
