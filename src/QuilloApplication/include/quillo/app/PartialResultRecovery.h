#pragma once
// Whether a partial transcript is kept for the user after a session ended:
// only when it ran out of time or ended without a complete result.
#include "quillo/app/SessionTerminalReason.h"

namespace quillo::app {

struct PartialResultRecovery {
    static bool shouldPreserveResult(SessionTerminalReason reason)
    {
        switch (reason) {
        case SessionTerminalReason::watchdogTimeout:
        case SessionTerminalReason::finalizationTimeout:
        case SessionTerminalReason::missingCompleteResult:
            return true;
        case SessionTerminalReason::completed:
        case SessionTerminalReason::cancelled:
        case SessionTerminalReason::providerNotReady:
        case SessionTerminalReason::startupGated:
        case SessionTerminalReason::failure:
            return false;
        }
        return false;
    }
};

} // namespace quillo::app
