#pragma once
// Turns a preflight outcome into proceed or into a block with fixed English
// texts: one row per outcome. Pure and total; any thread.
#include "quillo/app/PreflightChecker.h"
#include "quillo/app/PreflightOutcomePlan.h"

namespace quillo::app {

struct PreflightOutcomePlanner {
    PreflightOutcomePlanner() = delete;

    // Proceed only for ready; every block has a non-empty title. Cloud-access
    // texts are those of CloudAccessPresentationMapper.
    static PreflightOutcomePlan plan(const PreflightChecker::Outcome &outcome);
};

} // namespace quillo::app
