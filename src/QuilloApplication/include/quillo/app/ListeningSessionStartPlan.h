#pragma once
// What follows the start of a listening session (realtime or recorded).
#include <optional>
#include <string>
#include <vector>

namespace quillo::app {

struct ListeningSessionStartPlan {
    bool micPermissionGranted = true;
    std::vector<std::string> logMessages;
    std::optional<std::string> transientErrorTitle;
    friend bool operator==(const ListeningSessionStartPlan &, const ListeningSessionStartPlan &) = default;
};

using ListeningSessionRealtimeStartPlan = ListeningSessionStartPlan;
using ListeningSessionRecordingStartPlan = ListeningSessionStartPlan;

} // namespace quillo::app
