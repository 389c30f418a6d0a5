#pragma once
// How an interaction ended: completed, or terminated for a reason.
#include <optional>

#include "quillo/app/SessionTerminalReason.h"

namespace quillo::app {

struct InteractionOutcome {
    std::optional<SessionTerminalReason> terminatedReason; // none when completed

    static InteractionOutcome completed() { return {}; }
    static InteractionOutcome terminated(SessionTerminalReason reason) { return {reason}; }
    bool isCompleted() const { return !terminatedReason; }
    friend bool operator==(const InteractionOutcome &, const InteractionOutcome &) = default;
};

} // namespace quillo::app
