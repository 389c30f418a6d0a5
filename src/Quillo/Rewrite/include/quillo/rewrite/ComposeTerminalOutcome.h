#pragma once
// The compose outcome lives with the session runtime, which keeps the trace.
#include "quillo/inference/transcribe/session/ComposeTerminalOutcome.h"

namespace quillo::rewrite {

using inference::transcribe::session::ComposeTerminalOutcome;
using inference::transcribe::session::composeTerminalOutcome;
using inference::transcribe::session::composeTerminalOutcomeFromRawValue;
using inference::transcribe::session::rawValue;

} // namespace quillo::rewrite
