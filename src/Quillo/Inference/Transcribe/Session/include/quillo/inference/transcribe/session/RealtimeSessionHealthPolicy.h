#pragma once
// The realtime connection policy lives with the interaction values.
#include "quillo/app/RealtimeSessionHealthPolicy.h"

namespace quillo::inference::transcribe::session {

using app::RealtimeSessionHealthPolicy;

} // namespace quillo::inference::transcribe::session
