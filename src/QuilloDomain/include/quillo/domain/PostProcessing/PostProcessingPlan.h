#pragma once
// The decisions the post-processing pipeline strings together: whether ITN
// runs on the device, whether the replacement rules run, and when their parse
// errors are worth a log line. Pure functions; safe from any thread.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillo/domain/TextReplacement/TextReplacementParseError.h"

namespace quillo::domain {

enum class ITNPolicy {
    off,               // no ITN at all
    providerOnly,      // the recogniser's own ITN, none on the device
    localOnly,         // ITN on the device only
    providerThenLocal, // the recogniser supports ITN and the device runs it too
};

// "off", "providerOnly", "localOnly", "providerThenLocal".
std::string_view name(ITNPolicy policy);

struct PostProcessingPlan {
    ITNPolicy itnPolicy = ITNPolicy::off;
    bool shouldRunLocalITN = false;

    friend bool operator==(const PostProcessingPlan &, const PostProcessingPlan &) = default;
};

// Local ITN runs exactly when ITN is enabled, the local assets are ready and the
// provider did not apply ITN itself. A disabled switch always gives `off`.
PostProcessingPlan resolvePostProcessingPlan(bool itnEnabled, bool providerSupportsITN, bool providerAppliedITN,
                                             bool localITNReady);

struct PostProcessingTextReplacementPlan {
    bool shouldRunReplacement = false;
    // "enabled:" + "true"/"false" + "|dsl:" + the rule text.
    std::string cacheKey;

    friend bool operator==(const PostProcessingTextReplacementPlan &, const PostProcessingTextReplacementPlan &) = default;
};

struct PostProcessingParseErrorLogPlan {
    bool shouldLog = false;
    std::optional<std::string> nextLastLoggedKey;
    std::optional<std::string> message;

    friend bool operator==(const PostProcessingParseErrorLogPlan &, const PostProcessingParseErrorLogPlan &) = default;
};

namespace PostProcessingTextReplacementPlanner {

std::string cacheKey(bool enabled, std::string_view dsl);

PostProcessingTextReplacementPlan executionPlan(bool enabled, std::string_view dsl, bool hasEngine);

// Logs the errors of a rule text once per cache key.
PostProcessingParseErrorLogPlan parseErrorLogPlan(const std::vector<TextReplacementParseError> &errors,
                                                  const std::string &key,
                                                  const std::optional<std::string> &lastLoggedKey);

// The first `limit` errors as "L<line>: <message>", joined by " | ".
std::string parseErrorPreview(const std::vector<TextReplacementParseError> &errors, std::size_t limit);

} // namespace PostProcessingTextReplacementPlanner

} // namespace quillo::domain
