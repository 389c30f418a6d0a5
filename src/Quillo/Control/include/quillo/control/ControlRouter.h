#pragma once
// The handlers of the local control API and the stores and clients they work
// on. Each handler takes the request body (UTF-8 text; absent when the
// request had none) where it reads one and answers with a ControlResponse; it
// never fails otherwise. Writes go through the stores' setters one by one, so
// persistence, normalisation and change notification stay the stores'.
//
// The router holds references only: every collaborator must outlive it. Main
// thread only; the coroutine handlers suspend while they await the hotword
// store or a permission request, and resume on the main thread.
#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <filesystem>
#include <optional>
#include <string>

#include "quillo/control/AudioInputDevices.h"
#include "quillo/control/ControlResponse.h"

namespace quillo::settings {
class SettingsStore;
class ProviderStore;
} // namespace quillo::settings
namespace quillo::platform {
class PermissionClient;
}
namespace quillo::hotword {
class HotwordStore;
}
namespace quillo::app {
class InteractionReliabilityStore;
}

namespace quillo::control {

class ControlRouter {
public:
    using Body = std::optional<std::string>;

    // `builtinModelsRoot` is where the model listing looks for model folders
    // (the models folder of the data folder in the running application).
    ControlRouter(settings::SettingsStore &settings, platform::PermissionClient &permissionClient,
                  hotword::HotwordStore &hotwordStore, settings::ProviderStore &providerStore,
                  app::InteractionReliabilityStore &reliabilityStore, AudioInputDevices &audioDevices,
                  std::filesystem::path builtinModelsRoot);

    settings::SettingsStore &settings() const { return m_settings; }
    platform::PermissionClient &permissionClient() const { return m_permissionClient; }
    hotword::HotwordStore &hotwordStore() const { return m_hotwordStore; }
    settings::ProviderStore &providerStore() const { return m_providerStore; }
    app::InteractionReliabilityStore &reliabilityStore() const { return m_reliabilityStore; }

    // Service banner, health, status, onboarding, models, devices, actions.
    ControlResponse getBanner() const;
    // The stored port, which the listener may not use yet.
    ControlResponse getHealth() const;
    ControlResponse getStatus() const;
    ControlResponse getOnboardingState() const;
    ControlResponse completeOnboarding();
    ControlResponse resetOnboarding();
    ControlResponse getBuiltinModels() const;
    const std::filesystem::path &builtinModelsRootDirectory() const { return m_builtinModelsRoot; }
    ControlResponse getAudioDevices() const;
    // Neither test is wired to anything yet: both answer 501.
    ControlResponse testMic() const;
    ControlResponse testTranscribe(const Body &body) const;
    ControlResponse openKeyboardSettings();

    // The settings tree, the AI and general views, and rule-text validation.
    ControlResponse getSettings() const;
    ControlResponse updateSettings(const Body &body);
    ControlResponse getAISettings() const;
    ControlResponse updateAISettings(const Body &body);
    ControlResponse getGeneralSettings() const;
    ControlResponse updateGeneralSettings(const Body &body);
    ControlResponse validateSettings(const Body &body) const;
    // The hotkey payload, with "holdThresholdMs" when asked and "warning"
    // while the Fn/Globe conflict exists.
    nlohmann::json hotkeyResponse(bool includeHoldThreshold) const;

    // Permissions: read without prompting, or requested (which may prompt or
    // open a settings pane).
    nlohmann::json getPermissionsObject() const;
    ControlResponse getPermissions() const;
    QCoro::Task<ControlResponse> requestPermission(Body body);

    // Hotwords: the document, its whole replacement, an import into the
    // import group, and the enabled terms as plain text.
    QCoro::Task<ControlResponse> getHotwords();
    QCoro::Task<ControlResponse> updateHotwords(Body body);
    QCoro::Task<ControlResponse> importHotwords(Body body);
    QCoro::Task<ControlResponse> exportHotwords();

private:
    settings::SettingsStore &m_settings;
    platform::PermissionClient &m_permissionClient;
    hotword::HotwordStore &m_hotwordStore;
    settings::ProviderStore &m_providerStore;
    app::InteractionReliabilityStore &m_reliabilityStore;
    AudioInputDevices &m_audioDevices;
    std::filesystem::path m_builtinModelsRoot;
};

} // namespace quillo::control
