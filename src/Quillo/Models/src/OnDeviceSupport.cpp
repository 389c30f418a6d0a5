#include "quillo/models/OnDeviceSupport.h"

#include "quillo/bridge/InstalledMemory.h"
#include "quillo/models/MLXMetalLibraryLocator.h"

namespace quillo::models {

bool hasCPUTensorBackend()
{
    // The model catalogue answers whether the backend is built in.
    return models::MLXMetalLibraryLocator::locate().has_value();
}

app::MLXCompatibilityStatus currentMLXCompatibility()
{
    return app::MLXCompatibilityStatus::evaluate(hasCPUTensorBackend(), machine::installedMemoryBytes());
}

} // namespace quillo::models
