#pragma once
// The interaction mode lives with the interaction values.
#include "quillo/app/InteractionMode.h"

namespace quillo::inference::transcribe::session {

using app::InteractionMode;

} // namespace quillo::inference::transcribe::session
