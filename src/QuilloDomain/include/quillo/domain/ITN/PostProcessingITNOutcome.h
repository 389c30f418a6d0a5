#pragma once
// What the post-processing pipeline continues with after a local ITN run, and
// which of the two ITN messages it logs. Pure.
#include <string>

#include "quillo/domain/ITN/ITNStatus.h"
#include "quillo/domain/PostProcessing/PostProcessingPlan.h"

namespace quillo::domain {

struct PostProcessingITNOutcome {
    std::string output;
    bool itnMissingLogged = false;
    bool shouldLogMissingAssetsHint = false;
    bool shouldLogNormalizationFailed = false;

    friend bool operator==(const PostProcessingITNOutcome &, const PostProcessingITNOutcome &) = default;
};

namespace PostProcessingITNOutcomeReducer {

// applied: the normaliser's text, flag cleared. skippedLanguage: the fallback,
// flag cleared. missingAssets: the fallback, flag set, the hint logged when it
// was not yet. failed: the fallback, flag unchanged, the failure logged.
PostProcessingITNOutcome reduceAfterLocalITN(ITNStatus status, std::string appliedText, std::string fallbackText,
                                             bool itnMissingLogged);

// Without local ITN the missing-assets flag is cleared when the policy is
// providerOnly or the provider applied ITN.
bool shouldResetMissingLoggedWithoutLocalITN(ITNPolicy itnPolicy, bool providerAppliedITN);

} // namespace PostProcessingITNOutcomeReducer

} // namespace quillo::domain
