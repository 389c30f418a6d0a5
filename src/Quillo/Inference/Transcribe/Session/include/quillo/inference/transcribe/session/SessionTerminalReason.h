#pragma once
// How a session ended, and the classification of the error that ended it.
#include <optional>
#include <string_view>

#include "quillo/bridge/InferenceError.h"
#include "quillo/core/RealtimeAttemptFailure.h"
#include "quillo/core/TranscriptionSession.h"

namespace quillo::inference::transcribe::session {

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

// Never gives completed, watchdogTimeout or startupGated. An error of any
// other kind (a recording that could not be read...) is a failure.
SessionTerminalReason terminalReasonFrom(const InferenceError &error);
SessionTerminalReason terminalReasonFrom(core::RealtimeAttemptFailure failure);
SessionTerminalReason terminalReasonFrom(const core::TranscriptionSessionError &error);

} // namespace quillo::inference::transcribe::session
