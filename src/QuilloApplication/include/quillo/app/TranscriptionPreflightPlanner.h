#pragma once
// The whole preflight of one hotkey press: the provider-lifecycle gate first,
// otherwise the checker's outcome, with the side actions the caller carries out
// (refresh the cloud token, try a provider fallback). Pure and total; any thread.
#include <optional>
#include <variant>
#include <vector>

#include "quillo/app/CloudAccessActivity.h"
#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/app/PreflightChecker.h"
#include "quillo/app/ProviderLifecycleGateDecision.h"
#include "quillo/app/StartupState.h"

namespace quillo::app {

// Everything the preflight reads, gathered by the caller. No equality (the
// provider snapshot has none).
struct TranscriptionPreflightPlannerInput {
    // Absent when no gate applies (an on-device provider).
    std::optional<ProviderLifecycleGateDecision> lifecycleGateDecision;
    // In the order microphone, accessibility, input monitoring.
    std::vector<StartupPermission> missingPermissions;
    // The selected transcription provider; absent when none is selected.
    std::optional<StartupProviderSnapshot> provider;
    // Absent when no access state exists.
    std::optional<CloudProviderAccessState> cloudProviderAccess;
    CloudAccessActivity cloudActivity = CloudAccessActivity::idle;
};

enum class TranscriptionPreflightPlannerAction {
    refreshCloudToken,
    attemptProviderFallback,
};

struct TranscriptionPreflightPlannerOutcome {
    struct Preflight {
        PreflightChecker::Outcome outcome;
        friend bool operator==(const Preflight &, const Preflight &) = default;
    };
    struct LifecycleBlocked {
        friend bool operator==(const LifecycleBlocked &, const LifecycleBlocked &) = default;
    };

    std::variant<Preflight, LifecycleBlocked> value = LifecycleBlocked{};

    static TranscriptionPreflightPlannerOutcome preflight(PreflightChecker::Outcome outcome)
    {
        return {Preflight{std::move(outcome)}};
    }
    static TranscriptionPreflightPlannerOutcome lifecycleBlocked() { return {LifecycleBlocked{}}; }
    // The checker's outcome; none when the gate blocked.
    const PreflightChecker::Outcome *preflightOutcome() const
    {
        const auto *preflight = std::get_if<Preflight>(&value);
        return preflight ? &preflight->outcome : nullptr;
    }

    friend bool operator==(const TranscriptionPreflightPlannerOutcome &,
                           const TranscriptionPreflightPlannerOutcome &) = default;
};

struct TranscriptionPreflightPlannerDecision {
    // The input's gate decision, echoed.
    std::optional<ProviderLifecycleGateDecision> lifecycleGateDecision;
    TranscriptionPreflightPlannerOutcome outcome;
    // At most one.
    std::vector<TranscriptionPreflightPlannerAction> actions;

    bool isLifecycleBlocked() const { return lifecycleGateDecision && lifecycleGateDecision->isBlock(); }

    friend bool operator==(const TranscriptionPreflightPlannerDecision &,
                           const TranscriptionPreflightPlannerDecision &) = default;
};

struct TranscriptionPreflightPlanner {
    TranscriptionPreflightPlanner() = delete;

    // A blocking gate wins over everything, missing permissions included.
    static TranscriptionPreflightPlannerDecision decide(const TranscriptionPreflightPlannerInput &input);
};

} // namespace quillo::app
