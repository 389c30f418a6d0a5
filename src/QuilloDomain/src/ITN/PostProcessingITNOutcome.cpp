/*
 * Maps the result of local ITN to the text to keep plus flags for the caller, and carries the
 * missing-assets logged flag from one run to the next without storing state.
 */
#include "quillo/domain/ITN/PostProcessingITNOutcome.h"

namespace quillo::domain::PostProcessingITNOutcomeReducer {

PostProcessingITNOutcome reduceAfterLocalITN(ITNStatus status, std::string appliedText, std::string fallbackText,
                                             bool itnMissingLogged)
{
    switch (status) {
    case ITNStatus::applied:
        return {std::move(appliedText), false, false, false};
    case ITNStatus::skippedLanguage:
        return {std::move(fallbackText), false, false, false};
    case ITNStatus::missingAssets:
        // The third value is true only while the flag is unset, so repeated misses ask for one
        // log.
        return {std::move(fallbackText), true, !itnMissingLogged, false};
    case ITNStatus::failed:
        // A failure says nothing about the assets, so the flag passes through unchanged.
        return {std::move(fallbackText), itnMissingLogged, false, true};
    }
    return {std::move(fallbackText), itnMissingLogged, false, true};
}

bool shouldResetMissingLoggedWithoutLocalITN(ITNPolicy itnPolicy, bool providerAppliedITN)
{
    return itnPolicy == ITNPolicy::providerOnly || providerAppliedITN;
}

} // namespace quillo::domain::PostProcessingITNOutcomeReducer
