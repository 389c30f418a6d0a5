#pragma once
// The bookkeeping of the running interaction outside the push-to-talk state
// machine: the active push-to-talk and compose sessions, the stop request,
// the generation that makes late asynchronous work stale, the captured focus,
// each session's frozen policy and the insertion bookkeeping. Main thread
// only; no locks. Counters start at 0 and hand out 1 first.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "quillo/app/CapturedFocus.h"
#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/app/RecentInsertionKeyTracker.h"

namespace quillo::app {

class InteractionSessionState {
public:
    static constexpr int kRecentInsertionCapacity = 128;

    // Replaces the active push-to-talk session (dropping an older session's
    // policy), clears the stop request and the microphone flag, stores the
    // focus and the policy (none removes it) and returns the new generation.
    std::uint64_t beginPushToTalkInteraction(std::uint64_t sessionID, std::optional<CapturedFocus> capturedFocus,
                                             std::optional<FrozenSessionPolicy> frozenPolicy);
    // The same for compose; the stop request stays.
    std::uint64_t beginComposeInteraction(std::uint64_t sessionID, std::optional<CapturedFocus> capturedFocus,
                                          std::optional<FrozenSessionPolicy> frozenPolicy);
    void clearPushToTalkSessionIfMatching(std::uint64_t sessionID);
    void clearComposeSessionIfMatching(std::uint64_t sessionID);
    void clearComposeSession();
    void markPushToTalkStopRequested(std::uint64_t sessionID) { m_pushToTalkStopRequestedSessionID = sessionID; }
    std::uint64_t advanceInteractionGeneration() { return ++m_interactionGeneration; }

    void setMicPermissionGranted(bool granted) { m_micPermissionGranted = granted; }
    void setCapturedFocus(std::optional<CapturedFocus> focus) { m_capturedFocus = focus; }
    void setFrozenSessionPolicy(FrozenSessionPolicy policy, std::uint64_t sessionID);
    std::optional<FrozenSessionPolicy> frozenSessionPolicy(std::uint64_t sessionID) const;

    std::uint64_t nextInsertionAttemptID() { return ++m_insertionAttemptCounter; }
    // False when the key is among the last 128 claimed.
    bool claimRecentInsertionKey(const std::string &key) { return m_recentInsertionTracker.claim(key); }

    std::uint64_t activePushToTalkSessionID() const { return m_pushToTalkActiveSessionID; }
    std::uint64_t activeComposeSessionID() const { return m_composeActiveSessionID; }
    std::uint64_t currentInteractionGeneration() const { return m_interactionGeneration; }
    bool isMicPermissionGranted() const { return m_micPermissionGranted; }
    const std::optional<CapturedFocus> &currentCapturedFocus() const { return m_capturedFocus; }

    // Plain comparisons with the stored values (so 0 matches "none").
    bool isPushToTalkSessionActive(std::uint64_t id) const { return m_pushToTalkActiveSessionID == id; }
    bool isComposeSessionActive(std::uint64_t id) const { return m_composeActiveSessionID == id; }
    bool isPushToTalkStopRequested(std::uint64_t id) const { return m_pushToTalkStopRequestedSessionID == id; }
    bool isInteractionGenerationCurrent(std::uint64_t generation) const { return m_interactionGeneration == generation; }

private:
    std::uint64_t begin(std::uint64_t &active, std::uint64_t sessionID, std::optional<CapturedFocus> capturedFocus,
                        std::optional<FrozenSessionPolicy> frozenPolicy);

    std::uint64_t m_pushToTalkActiveSessionID = 0;
    std::uint64_t m_pushToTalkStopRequestedSessionID = 0;
    std::uint64_t m_composeActiveSessionID = 0;
    std::uint64_t m_interactionGeneration = 0;
    bool m_micPermissionGranted = false;
    std::optional<CapturedFocus> m_capturedFocus;
    std::map<std::uint64_t, FrozenSessionPolicy> m_frozenSessionPolicies;
    std::uint64_t m_insertionAttemptCounter = 0;
    RecentInsertionKeyTracker m_recentInsertionTracker{kRecentInsertionCapacity};
};

} // namespace quillo::app
