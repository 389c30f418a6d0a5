#pragma once
// The limits one interaction runs under (capture watchdogs, finalisation
// timeouts, realtime connection health) and what a recogniser is told when it
// is asked for them. Plain values; any thread.
#include <cstdint>
#include <optional>

#include "quillo/app/RealtimeSessionHealthPolicy.h"
#include "quillo/app/SessionCapturePolicy.h"
#include "quillo/app/SessionFinalizationPolicy.h"

namespace quillo::app {

// What a recogniser is told when asked for its policy (milliseconds).
struct SessionPolicyContext {
    std::uint64_t holdThresholdMs = 0;
    std::uint64_t defaultPushToTalkWatchdogMs = 0;
    std::optional<std::uint64_t> defaultComposeWatchdogMs;
    std::uint64_t defaultWatchdogIdleExtensionMs = 0;
    std::uint64_t defaultIdleThresholdMs = 0;

    friend bool operator==(const SessionPolicyContext &, const SessionPolicyContext &) = default;
};

struct SessionPolicy {
    SessionCapturePolicy capture;
    SessionFinalizationPolicy finalization;
    RealtimeSessionHealthPolicy realtimeHealth;

    // The policy of a recogniser that supplies none: watchdogs bounded by the
    // context's defaults (compose unlimited when it has none), 15 s for each
    // finalisation, a 3 s connect timeout with one retry. The hold threshold
    // and the idle values do not enter it.
    static SessionPolicy fallbackDefaults(const SessionPolicyContext &context);

    friend bool operator==(const SessionPolicy &, const SessionPolicy &) = default;
};

} // namespace quillo::app
