#pragma once
// The on-device compatibility verdict is a platform-free value shared with the
// start-up and preflight decisions; the diagnostics code knows it by this name.
#include "quillo/app/MLXCompatibilityStatus.h"

namespace quillo::diagnostics {

using MLXCompatibilityStatus = quillo::app::MLXCompatibilityStatus;

} // namespace quillo::diagnostics
