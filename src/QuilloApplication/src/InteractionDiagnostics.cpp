// The wall clock, the event tape and the flight recorder.
#include <chrono>
#include <cstdio>
#include <ctime>

#include "quillo/app/InteractionEventTape.h"
#include "quillo/app/InteractionFlightRecorder.h"
#include "quillo/app/WallClock.h"

namespace quillo::app {

std::uint64_t SystemWallClock::nowMs() const
{
    // system_clock gives calendar time, which isoTimestamp() needs. It can step backwards when the
    // system time is adjusted, so order tape events by ID and not by timestamp.
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

InteractionEventTape::Event InteractionEventTape::record(std::string tag, std::optional<std::string> anomaly,
                                                         InteractionRuntimeSnapshot snapshot)
{
    Event event{++m_nextID, m_clock.nowMs(), std::move(tag), std::move(anomaly), std::move(snapshot)};
    m_events.push_back(event);
    // Trimming drops the oldest events. The tape holds its own copy, so the event returned below
    // stays valid even if it is trimmed here.
    while (m_events.size() > m_capacity)
        m_events.pop_front();
    return event;
}

std::vector<InteractionEventTape::Event> InteractionEventTape::allEvents(std::optional<int> limit) const
{
    // No limit, a limit below 1 or one that reaches the tape size gives the whole tape. With 5
    // events and a limit of 2, the fourth and fifth are returned, oldest first.
    auto first = m_events.begin();
    if (limit && *limit >= 1 && static_cast<std::size_t>(*limit) < m_events.size())
        first = m_events.end() - *limit;
    return {first, m_events.end()};
}

void InteractionFlightRecorder::record(std::string line)
{
    m_entries.push_back({m_clock.nowMs(), std::move(line)});
    while (m_entries.size() > m_capacity)
        m_entries.pop_front();
}

void InteractionFlightRecorder::dump(std::string_view reason, const std::function<void(const std::string &)> &log) const
{
    // The reason is copied because a string_view cannot be joined to a std::string with +.
    const std::string why(reason);
    log("INTERACTION_DUMP_BEGIN reason=" + why + " count=" + std::to_string(m_entries.size()));
    // log must not call record() on this recorder, as adding an entry would invalidate the loop's
    // iterators.
    for (const auto &entry : m_entries)
        log("INTERACTION_DUMP ts=" + isoTimestamp(entry.timestampMs) + " " + entry.line);
    log("INTERACTION_DUMP_END reason=" + why);
}

std::string InteractionFlightRecorder::isoTimestamp(std::uint64_t msSinceEpoch)
{
    // For example, 1500 splits into 1 second and 500 ms and gives 1970-01-01T00:00:01.500Z.
    const auto seconds = static_cast<std::time_t>(msSinceEpoch / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03uZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<unsigned>(msSinceEpoch % 1000));
    return text;
}

} // namespace quillo::app
