#pragma once
// The plan after a realtime listening session tried to start. Pure.
#include <string>

#include "quillo/app/ListeningSessionStartPlan.h"

namespace quillo::app {

struct ListeningSessionRealtimeStartEvent {
    enum class Kind { failed, started, permissionDenied };
    Kind kind = Kind::started;
    std::string errorDescription; // failed only
    friend bool operator==(const ListeningSessionRealtimeStartEvent &, const ListeningSessionRealtimeStartEvent &) = default;
};

struct ListeningSessionRealtimeStartPlanner {
    static ListeningSessionRealtimeStartPlan plan(const ListeningSessionRealtimeStartEvent &event);
};

} // namespace quillo::app
