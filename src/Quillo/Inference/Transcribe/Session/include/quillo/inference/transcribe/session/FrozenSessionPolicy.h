#pragma once
// The frozen session policy lives with the interaction values.
#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/inference/transcribe/session/SessionPolicy.h"

namespace quillo::inference::transcribe::session {

using app::SessionPolicySource;
using app::FrozenSessionPolicy;

} // namespace quillo::inference::transcribe::session
