#pragma once
// Whether a dictation may start while the recogniser is being switched: allow,
// or block with a title and an optional second line for the HUD. A plain value
// with structural equality; any thread.
#include <optional>
#include <string>
#include <utility>

namespace quillo::app {

struct ProviderLifecycleGateDecision {
    bool allowed = true;
    // Empty for allow.
    std::string title;
    std::optional<std::string> message;

    static ProviderLifecycleGateDecision allow() { return {}; }
    static ProviderLifecycleGateDecision block(std::string title, std::optional<std::string> message)
    {
        return {false, std::move(title), std::move(message)};
    }
    bool isBlock() const { return !allowed; }

    friend bool operator==(const ProviderLifecycleGateDecision &, const ProviderLifecycleGateDecision &) = default;
};

} // namespace quillo::app
