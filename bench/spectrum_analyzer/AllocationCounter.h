#pragma once
// Counts heap allocations made by this process: every operator new and every
// malloc, calloc and realloc. The benchmark reads it around its timed loop.
#include <cstdint>

namespace quillo::bench {

std::uint64_t allocationCount();

} // namespace quillo::bench
