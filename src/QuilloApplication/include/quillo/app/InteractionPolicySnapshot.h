#pragma once
// The watchdog policy the push-to-talk state machine adopts for one
// interaction. Immutable plain value.
#include <cstdint>
#include <optional>

#include "quillo/app/InteractionReleaseStrategy.h"
#include "quillo/app/PushToTalkHotkeyConfig.h"
#include "quillo/app/SessionCapturePolicy.h"

namespace quillo::app {

struct InteractionPolicySnapshot {
    std::uint64_t pushToTalkWatchdogMs = 0; // the largest UInt64 stands for unlimited
    std::optional<std::uint64_t> composeWatchdogMs; // absent means unlimited
    std::optional<std::uint64_t> composeSafetyWatchdogMs;
    std::uint64_t watchdogIdleExtensionMs = 0;
    std::uint64_t idleThresholdMs = 0;
    InteractionReleaseStrategy pushToTalkReleaseStrategy = InteractionReleaseStrategy::awaitHotkeyRelease;
    InteractionReleaseStrategy composeReleaseStrategy = InteractionReleaseStrategy::stopImmediately;

    // The watchdogs from the capture policy, the safety and idle values from
    // the configuration (its own watchdogs are not used), and always
    // awaitHotkeyRelease for push-to-talk and stopImmediately for compose.
    static InteractionPolicySnapshot make(const PushToTalkHotkeyConfig &config, const SessionCapturePolicy &capturePolicy)
    {
        return {capturePolicy.pushToTalkWatchdogMs(),
                capturePolicy.composeWatchdogMs(),
                config.composeSafetyWatchdogMs,
                config.watchdogIdleExtensionMs,
                config.idleThresholdMs,
                InteractionReleaseStrategy::awaitHotkeyRelease,
                InteractionReleaseStrategy::stopImmediately};
    }
    friend bool operator==(const InteractionPolicySnapshot &, const InteractionPolicySnapshot &) = default;
};

} // namespace quillo::app
