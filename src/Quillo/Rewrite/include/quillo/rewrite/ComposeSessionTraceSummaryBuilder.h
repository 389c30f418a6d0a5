#pragma once
// The compose trace builder lives with the session runtime, which keeps one
// per compose session.
#include "quillo/inference/transcribe/session/ComposeSessionTraceSummaryBuilder.h"
#include "quillo/rewrite/ComposeSessionTraceSummary.h"

namespace quillo::rewrite {

using inference::transcribe::session::ComposeSessionTraceSummaryBuilder;

} // namespace quillo::rewrite
