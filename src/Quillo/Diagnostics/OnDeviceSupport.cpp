#include "Diagnostics/OnDeviceSupport.h"

#include <unistd.h>

#include "Models/MLXMetalLibraryLocator.h"

namespace quillo::diagnostics {

bool hasCPUTensorBackend()
{
    // The model catalogue answers whether the backend is built in.
    return models::MLXMetalLibraryLocator::locate().has_value();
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
