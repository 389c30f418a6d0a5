/*
 * Decides from the switching flag and the lifecycle phase whether to block, with a message and
 * optional detail, or to allow.
 */
#include "quillo/diagnostics/ProviderLifecycleGatePlanner.h"

#include "quillo/diagnostics/DiagnosticsReport.h"

namespace quillo::diagnostics {

ProviderLifecycleGateDecision ProviderLifecycleGatePlanner::decide(bool isSwitching, const core::LifecyclePhase &phase)
{
    // Tested first, so a running switch hides an earlier failure.
    if (isSwitching)
        return ProviderLifecycleGateDecision::block("Provider is switching, please wait.", std::nullopt);
    // Null for every other phase, which therefore falls through to allow.
    if (const auto *failed = std::get_if<core::LifecycleFailed>(&phase))
        return ProviderLifecycleGateDecision::block(
            "Provider switch failed",
            failed->target.shownName() + ": " + DiagnosticsReport::sanitizeForDisplay(failed->message));
    return ProviderLifecycleGateDecision::allow();
}

} // namespace quillo::diagnostics
