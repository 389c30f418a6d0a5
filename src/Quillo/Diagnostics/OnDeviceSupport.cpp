#include "Diagnostics/OnDeviceSupport.h"

#include "Models/MLXMetalLibraryLocator.h"
#include "quillo/bridge/InstalledMemory.h"

namespace quillo::diagnostics {

bool hasCPUTensorBackend()
{
    // The model catalogue answers whether the backend is built in.
    return models::MLXMetalLibraryLocator::locate().has_value();
}

MLXCompatibilityStatus currentMLXCompatibility()
{
    return MLXCompatibilityStatus::evaluate(hasCPUTensorBackend(), machine::installedMemoryBytes());
}

} // namespace quillo::diagnostics
