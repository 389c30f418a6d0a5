/*
 * Combines the lifecycle gate with the preflight check and adds the follow-up actions the outcome
 * calls for. A blocking gate ends the decision before the check runs, with no actions. Otherwise
 * the checker's outcome selects the actions, and the gate decision is passed along in both cases.
 */
#include "quillo/app/TranscriptionPreflightPlanner.h"

namespace quillo::app {

TranscriptionPreflightPlannerDecision TranscriptionPreflightPlanner::decide(
    const TranscriptionPreflightPlannerInput &input)
{
    // An absent gate decision counts as not blocking.
    if (input.lifecycleGateDecision && input.lifecycleGateDecision->isBlock())
        return {input.lifecycleGateDecision, TranscriptionPreflightPlannerOutcome::lifecycleBlocked(), {}};

    auto outcome = PreflightChecker::evaluate(input.missingPermissions, input.provider, input.cloudProviderAccess);
    std::vector<TranscriptionPreflightPlannerAction> actions;
    // Only an idle store is asked to refresh: a running bootstrap or renewal
    // will bring the token by itself.
    if (outcome.is<PreflightChecker::Outcome::CloudAccessPreparing>() &&
        input.cloudActivity == CloudAccessActivity::idle)
        actions.push_back(TranscriptionPreflightPlannerAction::refreshCloudToken);
    if (outcome.is<PreflightChecker::Outcome::NeedsProviderSetup>() ||
        outcome.is<PreflightChecker::Outcome::NeedsProvider>())
        actions.push_back(TranscriptionPreflightPlannerAction::attemptProviderFallback);
    // The outcome is moved from here, so the tests that choose the actions have to come first.
    return {input.lifecycleGateDecision, TranscriptionPreflightPlannerOutcome::preflight(std::move(outcome)),
            std::move(actions)};
}

} // namespace quillo::app
