#pragma once
// How a session ended.
#include <optional>
#include <string_view>

namespace quillo::app {

enum class SessionTerminalReason {
    completed,
    cancelled,
    watchdogTimeout,
    finalizationTimeout,
    providerNotReady,
    startupGated,
    missingCompleteResult,
    failure,
};

// The case name.
std::string_view rawValue(SessionTerminalReason reason);
// Exact match of a case name; nothing otherwise.
std::optional<SessionTerminalReason> sessionTerminalReasonFromRawValue(std::string_view text);

} // namespace quillo::app
