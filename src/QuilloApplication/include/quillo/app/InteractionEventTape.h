#pragma once
// The last runtime snapshots, each with why it was taken and the anomalies
// found in it. In memory only; main thread. Oldest are dropped beyond capacity.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/InteractionRuntimeSnapshot.h"
#include "quillo/app/WallClock.h"

namespace quillo::app {

class InteractionEventTape {
public:
    struct Event {
        std::uint64_t id = 0; // from 1
        std::uint64_t timestampMs = 0;
        std::string tag;
        std::optional<std::string> anomaly; // comma-separated names; absent when none
        InteractionRuntimeSnapshot snapshot;
        friend bool operator==(const Event &, const Event &) = default;
    };

    static constexpr std::size_t kCapacity = 600;

    // The clock must outlive the tape.
    explicit InteractionEventTape(const WallClock &clock, std::size_t capacity = kCapacity)
        : m_clock(clock), m_capacity(capacity)
    {
    }

    Event record(std::string tag, std::optional<std::string> anomaly, InteractionRuntimeSnapshot snapshot);
    // All events when `limit` is absent, below 1 or not below the count;
    // else the newest `limit`, oldest first.
    std::vector<Event> allEvents(std::optional<int> limit = std::nullopt) const;
    bool isEmpty() const { return m_events.empty(); }
    const Event *newest() const { return m_events.empty() ? nullptr : &m_events.back(); }

private:
    const WallClock &m_clock;
    std::size_t m_capacity;
    std::uint64_t m_nextID = 0;
    std::deque<Event> m_events;
};

} // namespace quillo::app
