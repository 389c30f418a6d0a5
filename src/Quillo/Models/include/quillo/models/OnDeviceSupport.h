#pragma once
// What this machine offers the on-device model: whether the CPU tensor
// backend is built in (the program links the recognition module) and how much
// physical memory there is. Any thread.
#include <cstdint>

#include "quillo/app/MLXCompatibilityStatus.h"

namespace quillo::models {

bool hasCPUTensorBackend();
// Physical memory in bytes from the system (0 when it cannot say).
std::uint64_t physicalMemoryBytes();
// The verdict for this machine: no backend, then under 8 GiB of memory.
app::MLXCompatibilityStatus currentMLXCompatibility();

} // namespace quillo::models
