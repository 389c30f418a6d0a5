#pragma once
// How a session ended, and the classification of the error that ended it.
#include "quillo/app/SessionTerminalReason.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/core/RealtimeAttemptFailure.h"
#include "quillo/core/TranscriptionSession.h"

namespace quillo::inference::transcribe::session {

// The reason and its raw texts live with the interaction values.
using app::SessionTerminalReason;
using app::rawValue;
using app::sessionTerminalReasonFromRawValue;

// Never gives completed, watchdogTimeout or startupGated. An error of any
// other kind (a recording that could not be read...) is a failure.
SessionTerminalReason terminalReasonFrom(const InferenceError &error);
SessionTerminalReason terminalReasonFrom(core::RealtimeAttemptFailure failure);
SessionTerminalReason terminalReasonFrom(const core::TranscriptionSessionError &error);

} // namespace quillo::inference::transcribe::session
