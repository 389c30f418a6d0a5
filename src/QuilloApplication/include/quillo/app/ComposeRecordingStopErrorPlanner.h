#pragma once
// The plan after a compose capture could not be stopped. Pure.
#include <cstdint>

#include "quillo/app/RecordingStopErrorPlan.h"
#include "quillo/app/RecordingStopFailure.h"

namespace quillo::app {

struct ComposeRecordingStopErrorPlanner {
    static ComposeRecordingStopErrorPlan plan(const RecordingStopFailure &failure, std::uint64_t sessionID);
};

} // namespace quillo::app
