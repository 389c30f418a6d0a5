#include "Diagnostics/OnDeviceSupport.h"

#include <unistd.h>

namespace quillo::diagnostics {

bool hasCPUTensorBackend()
{
#ifdef QUILLO_CPU_TENSOR_BACKEND
    return true;
#else
    return false;
#endif
}

std::uint64_t physicalMemoryBytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

MLXCompatibilityStatus currentMLXCompatibility()
{
    return MLXCompatibilityStatus::evaluate(hasCPUTensorBackend(), physicalMemoryBytes());
}

} // namespace quillo::diagnostics
