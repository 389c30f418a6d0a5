/*
 * Hands the router the stores, permission client and audio devices that its routes work on, all
 * taken by reference, while the models root and the provider check environment are taken by value
 * and moved in. Construction does nothing beyond these initialisers.
 */
#include "quillo/control/ControlRouter.h"

namespace quillo::control {

ControlRouter::ControlRouter(settings::SettingsStore &settings, platform::PermissionClient &permissionClient,
                             hotword::HotwordStore &hotwordStore, settings::ProviderStore &providerStore,
                             app::InteractionReliabilityStore &reliabilityStore, AudioInputDevices &audioDevices,
                             std::filesystem::path builtinModelsRoot, ProviderCheckEnvironment providerChecks)
    : m_settings(settings), m_permissionClient(permissionClient), m_hotwordStore(hotwordStore),
      m_providerStore(providerStore), m_reliabilityStore(reliabilityStore), m_audioDevices(audioDevices),
      m_builtinModelsRoot(std::move(builtinModelsRoot)), m_providerChecks(std::move(providerChecks))
{
}

} // namespace quillo::control
