#pragma once
// The policy fixed for one interaction at key down, and where it came from;
// the session stores it unchanged.
#include <chrono>
#include <string>

#include "quillo/inference/transcribe/session/RealtimeSessionHealthPolicy.h"
#include "quillo/inference/transcribe/session/SessionCapturePolicy.h"
#include "quillo/inference/transcribe/session/SessionFinalizationPolicy.h"

namespace quillo::inference::transcribe::session {

enum class SessionPolicySource { provider, fallback };

struct FrozenSessionPolicy {
    std::string providerIdentifier;
    SessionPolicySource source = SessionPolicySource::fallback;
    SessionCapturePolicy capture;
    SessionFinalizationPolicy finalization;
    RealtimeSessionHealthPolicy realtimeHealth;
    std::string policyID;

    std::chrono::nanoseconds finalizationTimeout(SessionFinalizationMode mode) const { return finalization.timeout(mode); }
    friend bool operator==(const FrozenSessionPolicy &, const FrozenSessionPolicy &) = default;
};

} // namespace quillo::inference::transcribe::session
