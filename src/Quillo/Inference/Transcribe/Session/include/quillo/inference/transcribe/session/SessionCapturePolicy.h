#pragma once
// The capture watchdogs of a session live with the interaction values.
#include "quillo/app/SessionCapturePolicy.h"
#include "quillo/inference/transcribe/session/CaptureWatchdogPolicy.h"

namespace quillo::inference::transcribe::session {

using app::SessionCapturePolicy;

} // namespace quillo::inference::transcribe::session
