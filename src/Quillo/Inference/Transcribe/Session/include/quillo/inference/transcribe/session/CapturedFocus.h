#pragma once
// The captured focus lives with the interaction values.
#include "quillo/app/CapturedFocus.h"

namespace quillo::inference::transcribe::session {

using app::CapturedFocus;

} // namespace quillo::inference::transcribe::session
