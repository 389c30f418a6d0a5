#pragma once
// The capture watchdogs of a session, one per interaction mode. Plain value.
#include <cstdint>
#include <limits>
#include <optional>

#include "quillo/app/CaptureWatchdogPolicy.h"

namespace quillo::app {

struct SessionCapturePolicy {
    CaptureWatchdogPolicy pushToTalkWatchdog;
    CaptureWatchdogPolicy composeWatchdog;

    // The bound; the largest UInt64 stands for unlimited.
    std::uint64_t pushToTalkWatchdogMs() const
    {
        return pushToTalkWatchdog.milliseconds().value_or(std::numeric_limits<std::uint64_t>::max());
    }
    // The bound; none when unlimited.
    std::optional<std::uint64_t> composeWatchdogMs() const { return composeWatchdog.milliseconds(); }

    friend bool operator==(const SessionCapturePolicy &, const SessionCapturePolicy &) = default;
};

} // namespace quillo::app
