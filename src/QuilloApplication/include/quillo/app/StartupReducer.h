#pragma once
// The start-up decision: a context resolves to a stage, and the reducer turns a
// stage change into one `enter` effect. Pure; any thread.
#include <utility>
#include <variant>
#include <vector>

#include "quillo/app/StartupState.h"

namespace quillo::app {

struct StartupStateResolver {
    // First rule that matches: missing permissions, no provider, provider
    // needing setup, built-in provider that is incompatible or not ready;
    // otherwise booting. Never answers none.
    static StartupStage resolve(const StartupContext &context);
};

struct StartupReducer {
    struct State {
        StartupStage stage;
        friend bool operator==(const State &, const State &) = default;
    };
    struct Evaluate {
        StartupContext context;
    };
    using Action = std::variant<Evaluate>;
    struct Enter {
        StartupStage stage;
        friend bool operator==(const Enter &, const Enter &) = default;
    };
    using Effect = std::variant<Enter>;
    struct Step {
        State state;
        std::vector<Effect> effects;
    };

    // The same state and no effects when the resolved stage is the current
    // one; else the new stage and exactly one Enter for it.
    static Step reduce(const State &state, const Action &action);
};

} // namespace quillo::app
