// Ending the running interaction when an outside event (a provider switch, a
// sign-out, an interrupted capture) makes it invalid.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/Logger.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace quillo::orchestrator {

// Copies both session ids first, then clears their cue and transcript state, cancels the
// coordinator and resets what remains. An id of 0 means no session, and two zeros end the call
// early. The deferred provider selection comes last, after the reset.
void QuilloModel::convergeActiveInteractionState(const std::string &reason)
{
    const auto &sessionState = m_interactionDomain.sessionState;
    const auto pushToTalkID = sessionState.activePushToTalkSessionID();
    const auto composeID = sessionState.activeComposeSessionID();
    if (pushToTalkID == 0 && composeID == 0)
        return;
    m_logger.log("Interaction: converge reason=" + reason + " ptt_sid=" + std::to_string(pushToTalkID) +
                 " compose_sid=" + std::to_string(composeID));
    if (pushToTalkID != 0) {
        resetCueStateForSession(pushToTalkID);
        // This works only while the coordinator's current runtime carries the id, so it precedes
        // cancelAll.
        clearRecoveredTranscriptState(pushToTalkID);
    }
    if (composeID != 0) {
        resetCueStateForSession(composeID);
        clearRecoveredTranscriptState(composeID);
    }
    // Whatever cancelAll sets off runs after this bump.
    bumpInteractionGeneration();
    if (m_interactionCoordinator)
        m_interactionCoordinator->cancelAll(reason);
    clearPushToTalkSessionIfMatching(pushToTalkID);
    resetComposeFlag();
    resetInteractionRuntimeState(true, true, true);
    applyDeferredRecoveredRealtimeProviderSelectionIfNeeded();
}

} // namespace quillo::orchestrator
