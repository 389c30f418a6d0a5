#pragma once
// The local control server as the dictation model switches it: the control
// plane whose HTTP provider serves a router over the application's stores,
// with a permission client and the audio input devices of its own. Each
// provider the plane makes gets a new router on its port. Main thread only;
// the stores, the token lookup and the clock must outlive it.
#include <filesystem>
#include <memory>

#include "quillo/control/AudioInputDevices.h"
#include "quillo/control/ControlPlane.h"
#include "quillo/orchestrator/ControlPlaneApplying.h"

namespace quillo {
class CloudTokenLookup;
}
namespace quillo::app {
class InteractionReliabilityStore;
}
namespace quillo::async {
class Clock;
}
namespace quillo::core {
class Logger;
}
namespace quillo::hotword {
class HotwordStore;
}
namespace quillo::platform {
class PermissionClient;
}
namespace quillo::settings {
class ProviderStore;
class SettingsStore;
} // namespace quillo::settings

namespace quillo::shell {

// What the control API works on.
struct ControlPlaneStores {
    settings::SettingsStore &settings;
    settings::ProviderStore &providerStore;
    app::InteractionReliabilityStore &reliabilityStore;
    hotword::HotwordStore &hotwordStore;
    // Where the model listing and the model files check look.
    std::filesystem::path modelsFolder;
};

class LiveControlPlane final : public orchestrator::ControlPlaneApplying {
public:
    struct Services {
        std::unique_ptr<platform::PermissionClient> permissionClient;
        std::unique_ptr<control::AudioInputDevices> audioDevices;
        const CloudTokenLookup &tokens;
        async::Clock &clock;
    };

    LiveControlPlane(core::Logger &logger, ControlPlaneStores stores, Services services);
    ~LiveControlPlane() override;

    void apply(const Config &config) override;

    control::ControlPlane &plane() { return *m_plane; }
    // A provider serving the control API on `port`, stopped.
    std::unique_ptr<control::ControlPlaneProvider> makeHTTPProvider(std::uint16_t port);

private:
    ControlPlaneStores m_stores;
    Services m_services;
    std::unique_ptr<control::ControlPlane> m_plane;
};

} // namespace quillo::shell
