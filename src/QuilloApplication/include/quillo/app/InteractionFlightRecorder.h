#pragma once
// The last snapshot log lines, written to the log all at once when an
// anomaly is found. In memory only; main thread.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>

#include "quillo/app/WallClock.h"

namespace quillo::app {

class InteractionFlightRecorder {
public:
    struct Entry {
        std::uint64_t timestampMs = 0; // wall clock
        std::string line;
    };

    static constexpr std::size_t kCapacity = 400;

    // The clock must outlive the recorder.
    explicit InteractionFlightRecorder(const WallClock &clock, std::size_t capacity = kCapacity)
        : m_clock(clock), m_capacity(capacity)
    {
    }

    void record(std::string line);
    // Writes "INTERACTION_DUMP_BEGIN reason=<r> count=<n>", one
    // "INTERACTION_DUMP ts=<ISO 8601 UTC with milliseconds> <line>" per entry,
    // oldest first, and "INTERACTION_DUMP_END reason=<r>", one call of `log`
    // each. The entries stay.
    void dump(std::string_view reason, const std::function<void(const std::string &)> &log) const;

    const std::deque<Entry> &entries() const { return m_entries; }

    // 2025-03-01T09:15:02.123Z
    static std::string isoTimestamp(std::uint64_t msSinceEpoch);

private:
    const WallClock &m_clock;
    std::size_t m_capacity;
    std::deque<Entry> m_entries;
};

} // namespace quillo::app
