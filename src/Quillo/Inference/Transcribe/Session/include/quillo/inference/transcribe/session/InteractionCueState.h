#pragma once
// The cue state lives with the interaction values.
#include "quillo/app/InteractionCueState.h"

namespace quillo::inference::transcribe::session {

using app::InteractionCueState;

} // namespace quillo::inference::transcribe::session
