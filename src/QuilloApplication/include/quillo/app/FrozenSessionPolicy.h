#pragma once
// The policy fixed for one interaction at key down, where it came from, and a
// short identifier over all of it, so that sessions run under the same policy
// can be grouped in the log. The session stores it unchanged.
#include <chrono>
#include <string>

#include "quillo/app/RealtimeSessionHealthPolicy.h"
#include "quillo/app/SessionCapturePolicy.h"
#include "quillo/app/SessionFinalizationPolicy.h"
#include "quillo/app/SessionPolicy.h"
#include "quillo/app/SessionPolicySource.h"

namespace quillo::app {

struct FrozenSessionPolicy {
    std::string providerIdentifier;
    SessionPolicySource source = SessionPolicySource::fallback;
    SessionCapturePolicy capture;
    SessionFinalizationPolicy finalization;
    RealtimeSessionHealthPolicy realtimeHealth;
    std::string policyID;

    FrozenSessionPolicy() = default;
    // Copies the policy's parts and computes `policyID`: the first 6 bytes of
    // the SHA-256 of `descriptor()`, as 12 lower-case hex digits.
    FrozenSessionPolicy(std::string providerIdentifier, SessionPolicySource source, const SessionPolicy &policy);

    // "provider=<id>|source=<source>|ptt_watchdog=<ms>|compose_watchdog=<ms or
    // unlimited>|ptt_finalization_ms=..|compose_finalization_ms=..|
    // provider_finalization_ms=..|connect_timeout_ms=..|connect_retries=..".
    // An unlimited push-to-talk watchdog is written as the largest UInt64.
    std::string descriptor() const;

    std::chrono::nanoseconds finalizationTimeout(SessionFinalizationMode mode) const { return finalization.timeout(mode); }
    friend bool operator==(const FrozenSessionPolicy &, const FrozenSessionPolicy &) = default;
};

} // namespace quillo::app
