#pragma once
// What this machine offers the on-device model: whether the CPU tensor
// backend is built in (the program links the recognition module) and the
// verdict with the installed memory (quillo/bridge/InstalledMemory.h). Any thread.
#include <cstdint>

#include "quillo/app/MLXCompatibilityStatus.h"

namespace quillo::models {

bool hasCPUTensorBackend();
// The verdict for this machine: no backend, then under 8 GiB installed.
app::MLXCompatibilityStatus currentMLXCompatibility();

} // namespace quillo::models
