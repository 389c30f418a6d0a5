#pragma once
// What this machine offers the on-device model: whether the CPU tensor
// backend is built in (the program links the recognition module) and the
// verdict with the installed memory (quillo/bridge/InstalledMemory.h). Any thread.
#include <cstdint>

#include "Diagnostics/MLXCompatibilityStatus.h"

namespace quillo::diagnostics {

bool hasCPUTensorBackend();
// The verdict for this machine: no backend, then under 8 GiB installed.
MLXCompatibilityStatus currentMLXCompatibility();

} // namespace quillo::diagnostics
