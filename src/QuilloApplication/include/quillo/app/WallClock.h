#pragma once
// The wall clock of the in-memory diagnostics: milliseconds since 1970 (UTC),
// injected so that tests choose the time.
#include <cstdint>

namespace quillo::app {

class WallClock {
public:
    virtual ~WallClock() = default;
    virtual std::uint64_t nowMs() const = 0;
};

// The system's real-time clock, truncated to whole milliseconds.
class SystemWallClock final : public WallClock {
public:
    std::uint64_t nowMs() const override;
};

} // namespace quillo::app
