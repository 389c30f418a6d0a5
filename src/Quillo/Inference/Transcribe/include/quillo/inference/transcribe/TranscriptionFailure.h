#pragma once
// Any error that ends a recognition, as the failure handling receives it: a
// recogniser error, a failed realtime attempt, or another module's error in
// its uniform form.
#include <string>
#include <variant>

#include "quillo/async/Error.h"
#include "quillo/bridge/InferenceError.h"
#include "quillo/core/RealtimeAttemptFailure.h"

namespace quillo::inference::transcribe {

using TranscriptionFailure = std::variant<InferenceError, core::RealtimeAttemptFailure, async::Error>;

// The error's own description (what logs and reports carry).
std::string localizedDescription(const TranscriptionFailure &failure);

} // namespace quillo::inference::transcribe
