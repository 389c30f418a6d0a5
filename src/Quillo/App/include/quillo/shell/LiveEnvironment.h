#pragma once
// The environment the dictation model runs on in the application: it makes
// and owns the long-lived services, once per process, over the stores the
// application made, in a fixed order (the logger before anything that logs,
// the stores as given, the router, the control plane, the cloud-token client
// and store, the HUD, insertion, the recorder, the sound cues, launch at
// login, the recogniser factory and the permission client). Nothing starts:
// no panel is shown, nothing records, the control server does not listen, no
// token refresh runs, the autostart entry is left as it is; the model starts
// them. Without a backend address the cloud-token store runs over the
// not-configured client. Main thread only; the stores, the activation holder
// and a given logger must outlive it.
#include <filesystem>
#include <memory>
#include <optional>

#include "quillo/auth/ConfigSources.h"
#include "quillo/orchestrator/AppEnvironment.h"
#include "quillo/shell/LiveServiceFactory.h"

namespace quillo::hotword {
class HotwordStore;
}

namespace quillo::shell {

// The process-wide stores, made by the application before the environment.
struct LiveEnvironmentStores {
    settings::SettingsStore &settings;
    settings::ProviderStore &providerStore;
    // Absent only where no account exists (tests).
    auth::AuthStore *authStore = nullptr;
    app::InteractionReliabilityStore &reliabilityStore;
    hotword::HotwordStore &hotwordStore;
    // The built-in models' folder; the data folder's "models" when empty.
    std::filesystem::path modelsFolder;
};

struct LiveEnvironmentOptions {
    // The process logger when the shell has one; otherwise one is made.
    core::Logger *logger = nullptr;
    // Error reporting, when it is configured.
    reporting::SentryIntegration *reporting = nullptr;
    // The system clock when null.
    async::Clock *clock = nullptr;
    // Where the backend and authentication addresses are read.
    auth::ConfigSources sources = auth::ConfigSources::process();
    // This process's facts when absent.
    std::optional<orchestrator::BundleInfo> bundle;
};

class LiveEnvironment {
public:
    using Stores = LiveEnvironmentStores;
    using Options = LiveEnvironmentOptions;

    // The real services when `factory` is null.
    LiveEnvironment(Stores stores, AppActivation &activation, Options options = Options(),
                    std::unique_ptr<LiveServiceFactory> factory = nullptr);
    ~LiveEnvironment();
    LiveEnvironment(const LiveEnvironment &) = delete;
    LiveEnvironment &operator=(const LiveEnvironment &) = delete;

    const orchestrator::AppEnvironment &environment() const { return m_environment; }
    // The backend client under the cloud-token store.
    auth::CloudTokenFetching &tokenFetcher() const { return *m_tokenFetcher; }

private:
    std::unique_ptr<LiveServiceFactory> m_factory;
    std::unique_ptr<core::Logger> m_ownLogger;
    std::unique_ptr<orchestrator::MainUIRouting> m_mainUI;
    std::unique_ptr<orchestrator::ControlPlaneApplying> m_controlPlane;
    std::unique_ptr<auth::CloudTokenFetching> m_tokenFetcher;
    std::unique_ptr<auth::CloudTokenStore> m_cloudTokenStore;
    std::unique_ptr<hud::HUDPresenting> m_hud;
    std::unique_ptr<platform::RunningApplications> m_runningApplications;
    std::unique_ptr<platform::Pasteboard> m_pasteboard;
    std::unique_ptr<platform::InsertionPipelining> m_insertion;
    std::unique_ptr<audio::AudioRecording> m_recorder;
    std::unique_ptr<audio::SoundCuePlaying> m_soundCuePlayer;
    std::unique_ptr<orchestrator::LaunchAtLoginControlling> m_launchAtLogin;
    std::unique_ptr<inference::transcribe::InferenceProviderFactory> m_providerFactory;
    std::unique_ptr<platform::PermissionClient> m_permissionClient;
    orchestrator::AppEnvironment m_environment;
};

} // namespace quillo::shell
