#pragma once
// Whether a dictation may start while the recogniser is being switched.
#include <optional>
#include <string>

#include "quillo/core/ProviderLifecycle.h"

namespace quillo::diagnostics {

struct ProviderLifecycleGateDecision {
    bool allowed = true;
    std::string title;
    std::optional<std::string> message;

    static ProviderLifecycleGateDecision allow() { return {}; }
    static ProviderLifecycleGateDecision block(std::string title, std::optional<std::string> message)
    {
        return {false, std::move(title), std::move(message)};
    }
    friend bool operator==(const ProviderLifecycleGateDecision &, const ProviderLifecycleGateDecision &) = default;
};

class ProviderLifecycleGatePlanner {
public:
    static ProviderLifecycleGateDecision decide(bool isSwitching, const core::LifecyclePhase &phase);
};

} // namespace quillo::diagnostics
