// Ending the running interaction when an outside event (a provider switch, a
// sign-out, an interrupted capture) makes it invalid.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/core/Logger.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace quillo::orchestrator {

void QuilloModel::convergeActiveInteractionState(const std::string &reason)
{
    auto &sessionState = m_interactionDomain.sessionState;
    const auto pushToTalkID = sessionState.activePushToTalkSessionID();
    const auto composeID = sessionState.activeComposeSessionID();
    if (pushToTalkID == 0 && composeID == 0)
        return;
    m_logger.log("Interaction: converge reason=" + reason + " ptt_sid=" + std::to_string(pushToTalkID) +
                 " compose_sid=" + std::to_string(composeID));
    if (pushToTalkID != 0)
        clearRecoveredTranscriptState(pushToTalkID);
    if (composeID != 0)
        clearRecoveredTranscriptState(composeID);
    const auto generation = sessionState.advanceInteractionGeneration();
    logInteractionSnapshot("interaction.generation.bump -> " + std::to_string(generation));
    if (m_interactionCoordinator)
        m_interactionCoordinator->cancelAll(reason);
    clearPushToTalkSessionIfMatching(pushToTalkID);
    sessionState.clearComposeSession();
    setHUDComposeSessionActive(false);
}

} // namespace quillo::orchestrator
