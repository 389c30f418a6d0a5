#pragma once
// The text of a warm-up error as logs, reports and the HUD take it: the reason
// alone for an unavailable provider, the error's own description otherwise.
#include <string>

#include "quillo/bridge/InferenceError.h"

namespace quillo::startup {

std::string warmupErrorDescription(const InferenceError &error);

} // namespace quillo::startup
