#pragma once
// The compose trace summary lives with the session runtime, which keeps the trace.
#include "quillo/inference/transcribe/session/ComposeSessionTraceSummary.h"
#include "quillo/rewrite/ComposeTerminalOutcome.h"

namespace quillo::rewrite {

using inference::transcribe::session::ComposeSessionTraceSummary;

} // namespace quillo::rewrite
