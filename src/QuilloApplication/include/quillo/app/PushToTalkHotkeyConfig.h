#pragma once
// The timings of the push-to-talk state machine, in milliseconds; fixed once
// the machine is built.
#include <cstdint>
#include <optional>

#include "quillo/app/SessionCapturePolicy.h"

namespace quillo::app {

struct PushToTalkHotkeyConfig {
    static constexpr std::uint64_t defaultWatchdogMs = 12000;
    static constexpr std::optional<std::uint64_t> defaultComposeWatchdogMs = std::nullopt;
    static constexpr std::uint64_t defaultComposeSafetyWatchdogMs = 1800000;
    static constexpr std::uint64_t defaultWatchdogIdleExtensionMs = 8000;
    static constexpr std::uint64_t defaultIdleThresholdMs = 300000;

    std::uint64_t holdThresholdMs = 200;
    // Push-to-talk watchdog when no capture policy is active.
    std::uint64_t watchdogMs = defaultWatchdogMs;
    // Compose watchdog when no capture policy is active.
    std::optional<std::uint64_t> composeWatchdogMs = defaultComposeWatchdogMs;
    // Compose watchdog used while the compose policy is unlimited.
    std::optional<std::uint64_t> composeSafetyWatchdogMs = defaultComposeSafetyWatchdogMs;
    // Added to a push-to-talk watchdog after an idle spell longer than
    // `idleThresholdMs`.
    std::uint64_t watchdogIdleExtensionMs = defaultWatchdogIdleExtensionMs;
    std::uint64_t idleThresholdMs = defaultIdleThresholdMs;

    // Push-to-talk bounded by `watchdogMs`, compose by `composeWatchdogMs`
    // (unlimited when absent).
    SessionCapturePolicy defaultCapturePolicy() const
    {
        return {CaptureWatchdogPolicy::bounded(watchdogMs), composeWatchdogMs
                                                                ? CaptureWatchdogPolicy::bounded(*composeWatchdogMs)
                                                                : CaptureWatchdogPolicy::unlimited()};
    }
    friend bool operator==(const PushToTalkHotkeyConfig &, const PushToTalkHotkeyConfig &) = default;
};

} // namespace quillo::app
