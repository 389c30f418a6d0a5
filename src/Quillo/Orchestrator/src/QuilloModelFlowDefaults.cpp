// Interaction flows that answer neutrally for now: a begin only records its
// session, nothing is shown or played, every press passes the preflight. Each
// group moves to its own topic file as the flow is built.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/interaction/InteractionBoundary.h"

namespace quillo::orchestrator {

// Interaction begin, runtime reset and session policy; cues and readiness.

QCoro::Task<> QuilloModel::requestComposeCloudTokenRefreshIfNeeded(const std::string &)
{
    co_return;
}

// Interaction end: HUD facade, recovered results, cancel and finish.

void QuilloModel::presentComposeRecordingHUD(bool) {}

bool QuilloModel::presentRecoveredPartialResult(app::SessionTerminalReason, std::optional<std::uint64_t>,
                                                const std::string &)
{
    return false;
}

void QuilloModel::showResultPopup(const std::string &) {}

void QuilloModel::cacheLastTranscription(const std::string &) {}

void QuilloModel::scheduleRecoveredRealtimeProviderSelection(const AIProviderConfig &) {}

void QuilloModel::applyDeferredRecoveredRealtimeProviderSelectionIfNeeded() {}

void QuilloModel::pushToTalkCancelInteraction(std::uint64_t, const std::string &) {}

void QuilloModel::composeCancelInteraction(std::uint64_t, const std::string &) {}

void QuilloModel::finishInteraction(std::uint64_t, bool, bool) {}

QCoro::Task<> QuilloModel::finalizeStreamingStopFailure(std::uint64_t, bool)
{
    co_return;
}

bool QuilloModel::hasActiveRecorderForStopRecording(std::uint64_t)
{
    return false;
}

void QuilloModel::applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &, std::uint64_t) {}

void QuilloModel::applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &, std::uint64_t) {}

// Preflight, processing HUDs and insertion.

bool QuilloModel::ensureReadyForTranscription()
{
    return true;
}

void QuilloModel::showThinkingHUD(const std::string &) {}

void QuilloModel::showComposeProcessingHUD(const std::string &, std::uint64_t) {}

} // namespace quillo::orchestrator
