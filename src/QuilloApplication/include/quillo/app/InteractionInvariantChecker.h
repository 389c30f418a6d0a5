#pragma once
// Finds the contradictions in an interaction snapshot. Stateless; any thread.
#include <vector>

#include "quillo/app/InteractionInvariantViolation.h"
#include "quillo/app/InteractionRuntimeSnapshot.h"

namespace quillo::app {

struct InteractionInvariantChecker {
    // With no session active: recorder running, capture phase, capture HUD,
    // running tasks, in that order. With a compose session active: a missing
    // HUD compose flag, alone. With only push-to-talk active: nothing.
    static std::vector<InteractionInvariantViolation> violations(const InteractionRuntimeSnapshot &snapshot);
};

} // namespace quillo::app
