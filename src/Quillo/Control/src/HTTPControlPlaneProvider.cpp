#include "quillo/control/HTTPControlPlaneProvider.h"

#include "quillo/control/ControlRouter.h"

namespace quillo::control {

HTTPControlPlaneProvider::HTTPControlPlaneProvider(std::uint16_t port, std::unique_ptr<ControlRouter> router)
    : m_port(port), m_router(std::move(router))
{
}

HTTPControlPlaneProvider::~HTTPControlPlaneProvider() = default;

Result<void, std::string> HTTPControlPlaneProvider::start()
{
    return tl::unexpected<std::string>("the control server is not available");
}

void HTTPControlPlaneProvider::stop() {}

bool HTTPControlPlaneProvider::isRunning() const
{
    return false;
}

} // namespace quillo::control
