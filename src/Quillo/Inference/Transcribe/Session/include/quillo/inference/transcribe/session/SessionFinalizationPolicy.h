#pragma once
// The finalisation timeouts live with the interaction values.
#include "quillo/app/SessionFinalizationPolicy.h"

namespace quillo::inference::transcribe::session {

using app::SessionFinalizationMode;
using app::SessionFinalizationPolicy;

} // namespace quillo::inference::transcribe::session
