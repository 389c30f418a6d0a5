#pragma once
// Whether a dictation may start while the recogniser is being switched.
#include "quillo/app/ProviderLifecycleGateDecision.h"
#include "quillo/core/ProviderLifecycle.h"

namespace quillo::diagnostics {

// The decision value is the platform-free one the preflight planner reads.
using ProviderLifecycleGateDecision = app::ProviderLifecycleGateDecision;

class ProviderLifecycleGatePlanner {
public:
    static ProviderLifecycleGateDecision decide(bool isSwitching, const core::LifecyclePhase &phase);
};

} // namespace quillo::diagnostics
