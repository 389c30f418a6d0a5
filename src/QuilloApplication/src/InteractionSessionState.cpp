/*
 * Tracks the active push-to-talk and compose sessions, with 0 meaning none, and keeps a frozen
 * policy per session ID. Both kinds start through begin(), which receives the slot to fill by
 * reference. Captured focus and the microphone permission flag are shared, so starting either kind
 * overwrites them for both.
 */
#include "quillo/app/InteractionSessionState.h"

#include <utility>

namespace quillo::app {

std::uint64_t InteractionSessionState::begin(std::uint64_t &active, std::uint64_t sessionID,
                                             std::optional<CapturedFocus> capturedFocus,
                                             std::optional<FrozenSessionPolicy> frozenPolicy)
{
    // Drops the policy of the session being replaced. When 5 starts while 4 is active, the entry
    // for 4 goes. This must happen before the slot is overwritten, since the old ID is lost after
    // that.
    if (active != 0 && active != sessionID)
        m_frozenSessionPolicies.erase(active);
    active = sessionID;
    m_capturedFocus = capturedFocus;
    m_micPermissionGranted = false;
    // Starting without a policy also removes one stored earlier under the same ID, for example by
    // setFrozenSessionPolicy().
    if (frozenPolicy)
        m_frozenSessionPolicies.insert_or_assign(sessionID, std::move(*frozenPolicy));
    else
        m_frozenSessionPolicies.erase(sessionID);
    return advanceInteractionGeneration();
}

std::uint64_t InteractionSessionState::beginPushToTalkInteraction(std::uint64_t sessionID,
                                                                  std::optional<CapturedFocus> capturedFocus,
                                                                  std::optional<FrozenSessionPolicy> frozenPolicy)
{
    // A stop request belongs to the previous push-to-talk session and must not carry over to the
    // new one.
    m_pushToTalkStopRequestedSessionID = 0;
    return begin(m_pushToTalkActiveSessionID, sessionID, capturedFocus, std::move(frozenPolicy));
}

std::uint64_t InteractionSessionState::beginComposeInteraction(std::uint64_t sessionID,
                                                               std::optional<CapturedFocus> capturedFocus,
                                                               std::optional<FrozenSessionPolicy> frozenPolicy)
{
    return begin(m_composeActiveSessionID, sessionID, capturedFocus, std::move(frozenPolicy));
}

void InteractionSessionState::clearPushToTalkSessionIfMatching(std::uint64_t sessionID)
{
    // A late clear for a session that has already been replaced is ignored, so it cannot end its
    // successor.
    if (sessionID != m_pushToTalkActiveSessionID)
        return;
    m_frozenSessionPolicies.erase(sessionID);
    m_pushToTalkActiveSessionID = 0;
}

void InteractionSessionState::clearComposeSessionIfMatching(std::uint64_t sessionID)
{
    if (sessionID != m_composeActiveSessionID)
        return;
    m_frozenSessionPolicies.erase(sessionID);
    m_composeActiveSessionID = 0;
}

void InteractionSessionState::clearComposeSession()
{
    if (m_composeActiveSessionID != 0)
        m_frozenSessionPolicies.erase(m_composeActiveSessionID);
    m_composeActiveSessionID = 0;
}

void InteractionSessionState::setFrozenSessionPolicy(FrozenSessionPolicy policy, std::uint64_t sessionID)
{
    // The ID is not compared with the active sessions, so the caller chooses a valid one. An
    // existing entry is replaced.
    m_frozenSessionPolicies.insert_or_assign(sessionID, std::move(policy));
}

std::optional<FrozenSessionPolicy> InteractionSessionState::frozenSessionPolicy(std::uint64_t sessionID) const
{
    const auto it = m_frozenSessionPolicies.find(sessionID);
    if (it == m_frozenSessionPolicies.end())
        return std::nullopt;
    // Returns a copy, which stays valid after the session is cleared.
    return it->second;
}

} // namespace quillo::app
