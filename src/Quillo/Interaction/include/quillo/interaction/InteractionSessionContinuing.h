#pragma once
// The coordinator's side of work that outlives one call: a recognition or a
// post-stop transcription asks whether its session is still current and hands
// the session back when done. Held weakly. Main thread only.
#include <cstdint>

namespace quillo::interaction {

// Names one session runtime.
struct SessionContinuationToken {
    std::uint64_t sessionID = 0;
    std::uint64_t generation = 0;
    friend bool operator==(const SessionContinuationToken &, const SessionContinuationToken &) = default;
};

class InteractionSessionContinuing {
public:
    virtual ~InteractionSessionContinuing() = default;
    // True while the current runtime has the token's session and generation
    // and the interaction is not idle.
    virtual bool canContinueSession(const SessionContinuationToken &token) const = 0;
    // Ends that session; a stale token does nothing.
    virtual void finishSession(const SessionContinuationToken &token) = 0;
};

} // namespace quillo::interaction
