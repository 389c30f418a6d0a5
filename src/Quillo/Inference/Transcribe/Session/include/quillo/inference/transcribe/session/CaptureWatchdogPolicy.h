#pragma once
// The capture watchdog policy lives with the interaction values.
#include "quillo/app/CaptureWatchdogPolicy.h"

namespace quillo::inference::transcribe::session {

using app::CaptureWatchdogKind;
using app::CaptureWatchdogPolicy;

} // namespace quillo::inference::transcribe::session
