#include "quillo/models/OnDeviceSupport.h"

#include <unistd.h>

#include "quillo/models/MLXMetalLibraryLocator.h"

namespace quillo::models {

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

app::MLXCompatibilityStatus currentMLXCompatibility()
{
    return app::MLXCompatibilityStatus::evaluate(hasCPUTensorBackend(), physicalMemoryBytes());
}

} // namespace quillo::models
