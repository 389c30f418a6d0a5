#pragma once
// How long a capture may run before its watchdog ends it: a bound in
// milliseconds, or no bound. Plain value; any thread.
#include <cstdint>
#include <optional>

namespace quillo::app {

enum class CaptureWatchdogKind { bounded, unlimited };

struct CaptureWatchdogPolicy {
    CaptureWatchdogKind kind = CaptureWatchdogKind::unlimited;
    std::uint64_t boundMilliseconds = 0; // bounded only

    static CaptureWatchdogPolicy bounded(std::uint64_t milliseconds) { return {CaptureWatchdogKind::bounded, milliseconds}; }
    static CaptureWatchdogPolicy unlimited() { return {}; }
    std::optional<std::uint64_t> milliseconds() const
    {
        return kind == CaptureWatchdogKind::bounded ? std::optional(boundMilliseconds) : std::nullopt;
    }
    friend bool operator==(const CaptureWatchdogPolicy &, const CaptureWatchdogPolicy &) = default;
};

} // namespace quillo::app
