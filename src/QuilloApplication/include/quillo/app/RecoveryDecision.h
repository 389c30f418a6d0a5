#pragma once
// What to show after a failed session: nothing, the recoverable partial
// result, or a terminal error for a reason.
#include "quillo/app/SessionTerminalReason.h"

namespace quillo::app {

struct RecoveryDecision {
    enum class Kind { none, preserveRecoverableResult, presentTerminalError };
    Kind kind = Kind::none;
    SessionTerminalReason reason = SessionTerminalReason::failure; // presentTerminalError only

    static RecoveryDecision none() { return {}; }
    static RecoveryDecision preserveRecoverableResult() { return {Kind::preserveRecoverableResult, SessionTerminalReason::failure}; }
    static RecoveryDecision presentTerminalError(SessionTerminalReason r) { return {Kind::presentTerminalError, r}; }
    friend bool operator==(const RecoveryDecision &, const RecoveryDecision &) = default;
};

} // namespace quillo::app
