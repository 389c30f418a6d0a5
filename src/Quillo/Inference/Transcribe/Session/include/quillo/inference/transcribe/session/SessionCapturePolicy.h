#pragma once
// The capture watchdogs of a session, one per interaction mode.
#include "quillo/inference/transcribe/session/CaptureWatchdogPolicy.h"

namespace quillo::inference::transcribe::session {

struct SessionCapturePolicy {
    CaptureWatchdogPolicy pushToTalkWatchdog;
    CaptureWatchdogPolicy composeWatchdog;
    friend bool operator==(const SessionCapturePolicy &, const SessionCapturePolicy &) = default;
};

} // namespace quillo::inference::transcribe::session
