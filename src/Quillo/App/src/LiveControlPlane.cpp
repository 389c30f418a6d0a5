/*
 * Runs a ControlPlane whose HTTP providers are built here from the stores and services given at
 * construction. apply() hands over the enabled flag and port; the plane calls back into
 * makeHTTPProvider() when it wants a provider for a port.
 */
#include "quillo/shell/LiveControlPlane.h"

#include "quillo/control/ControlRouter.h"
#include "quillo/control/HTTPControlPlaneProvider.h"
#include "quillo/platform/PermissionClient.h"

namespace quillo::shell {

LiveControlPlane::LiveControlPlane(core::Logger &logger, ControlPlaneStores stores, Services services)
    : m_stores(std::move(stores)), m_services(std::move(services)),
      m_plane(std::make_unique<control::ControlPlane>(
          logger, [this](std::uint16_t port) { return makeHTTPProvider(port); }))
{
}

LiveControlPlane::~LiveControlPlane() = default;

void LiveControlPlane::apply(const Config &config)
{
    m_plane->apply(control::ControlPlane::Config{config.enabled, config.port});
}

std::unique_ptr<control::ControlPlaneProvider> LiveControlPlane::makeHTTPProvider(std::uint16_t port)
{
    // Each provider gets a router of its own. permissionClient and audioDevices are dereferenced
    // here, so both must be set before a provider is requested.
    auto router = std::make_unique<control::ControlRouter>(
        m_stores.settings, *m_services.permissionClient, m_stores.hotwordStore, m_stores.providerStore,
        m_stores.reliabilityStore, *m_services.audioDevices, m_stores.modelsFolder,
        control::ProviderCheckEnvironment{m_services.tokens, m_services.clock});
    return std::make_unique<control::HTTPControlPlaneProvider>(port, std::move(router));
}

} // namespace quillo::shell
