#pragma once
// The plan after a recorded listening session tried to start. Pure.
#include "quillo/app/ListeningSessionStartPlan.h"
#include "quillo/app/RecordingStartOutcome.h"

namespace quillo::app {

struct ListeningSessionRecordingStartPlanner {
    static ListeningSessionRecordingStartPlan plan(const RecordingStartOutcome &outcome);
};

} // namespace quillo::app
