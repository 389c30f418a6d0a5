// Interaction flows that answer neutrally for now: a begin only records its
// session, nothing is shown or played, every press passes the preflight. Each
// group moves to its own topic file as the flow is built.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/interaction/InteractionBoundary.h"

namespace quillo::orchestrator {

// Interaction begin, runtime reset and session policy; cues and readiness.

std::optional<app::CapturedFocus> QuilloModel::pushToTalkBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    beginPushToTalkSessionState(sessionID, std::nullopt, std::move(frozenPolicyOverride));
    return std::nullopt;
}

std::optional<app::CapturedFocus> QuilloModel::composeBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    beginComposeSessionState(sessionID, std::nullopt, std::move(frozenPolicyOverride));
    return std::nullopt;
}

app::FrozenSessionPolicy QuilloModel::resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider>)
{
    return interaction::InteractionBoundaryBridge::fallbackPolicy();
}

void QuilloModel::logSessionPolicy(const app::FrozenSessionPolicy &, std::optional<std::uint64_t>,
                                   const std::string &, std::optional<bool>)
{
}

void QuilloModel::resetInteractionRuntimeState(bool, bool, bool) {}

std::uint64_t QuilloModel::bumpInteractionGeneration()
{
    return m_interactionDomain.sessionState.advanceInteractionGeneration();
}

void QuilloModel::signalRealtimeReleaseAsync() {}

void QuilloModel::cancelRealtimeSessionAsync() {}

void QuilloModel::didReachCaptureReady(std::uint64_t) {}

void QuilloModel::playReadyCueIfEligible(std::uint64_t) {}

void QuilloModel::playCompletionCueIfEligible(std::uint64_t) {}

void QuilloModel::playCancelCueIfEligible(std::uint64_t) {}

void QuilloModel::handleNoSpeechDetected(std::optional<std::uint64_t>) {}

void QuilloModel::scheduleDeferredSystemAudioMuteIfNeeded(std::uint64_t) {}

void QuilloModel::cancelDeferredSystemAudioMuteTask() {}

// Preflight, processing HUDs and insertion.

bool QuilloModel::ensureReadyForTranscription()
{
    return true;
}

void QuilloModel::showThinkingHUD(const std::string &) {}

void QuilloModel::showComposeProcessingHUD(const std::string &, std::uint64_t) {}

} // namespace quillo::orchestrator
