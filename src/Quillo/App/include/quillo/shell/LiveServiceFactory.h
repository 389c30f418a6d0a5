#pragma once
// Makes the long-lived services of the live environment, one call per
// service. The system factory makes the real ones; tests pass a factory of
// fakes to see what is made, with what, and in which order. The factory lives
// as long as everything it made (the system one keeps the window system, the
// accessibility connection and the audio backend its services share). Main
// thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quillo/audio/SystemAudioMuteSession.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/shell/LiveControlPlane.h"

namespace quillo::audio {
class AudioRecording;
class SoundCuePlaying;
} // namespace quillo::audio
namespace quillo::auth {
class AuthStore;
class CloudTokenFetching;
struct ConfigSources;
} // namespace quillo::auth
namespace quillo::hud {
class HUDPresenting;
}
namespace quillo::inference::transcribe {
class InferenceProviderFactory;
}
namespace quillo::orchestrator {
class LaunchAtLoginControlling;
class MainUIRouting;
} // namespace quillo::orchestrator
namespace quillo::platform {
class InsertionPipelining;
class Pasteboard;
class PermissionClient;
class RunningApplications;
} // namespace quillo::platform
namespace quillo::reporting {
class SentryIntegration;
}

namespace quillo::shell {

class AppActivation;

class LiveServiceFactory {
public:
    virtual ~LiveServiceFactory() = default;

    // Only where the shell has no process logger yet.
    virtual std::unique_ptr<core::Logger> makeLogger() = 0;
    virtual std::unique_ptr<orchestrator::MainUIRouting> makeMainUIRouter(AppActivation &activation) = 0;
    virtual std::unique_ptr<orchestrator::ControlPlaneApplying> makeControlPlane(core::Logger &logger,
                                                                                 ControlPlaneStores stores) = 0;
    // The backend client for the deployment address, identifying itself with
    // the account's session (when `authStore` is given) or the machine; the
    // not-configured one without an address.
    virtual std::unique_ptr<auth::CloudTokenFetching>
    makeTokenFetcher(const std::optional<std::string> &deploymentURL, auth::AuthStore *authStore,
                     const auth::ConfigSources &sources, core::Logger &logger) = 0;
    virtual std::unique_ptr<auth::CloudTokenStore> makeCloudTokenStore(auth::CloudTokenStoreOptions options) = 0;
    virtual std::unique_ptr<hud::HUDPresenting> makeHUD() = 0;
    virtual std::unique_ptr<platform::RunningApplications> makeRunningApplications() = 0;
    virtual std::unique_ptr<platform::Pasteboard> makePasteboard() = 0;
    // `isDebugTraceEnabled` is asked at each insertion; `log` takes each line.
    virtual std::unique_ptr<platform::InsertionPipelining>
    makeInsertion(platform::RunningApplications &applications, platform::Pasteboard &pasteboard,
                  std::function<bool()> isDebugTraceEnabled, std::function<void(const std::string &)> log) = 0;
    // `makeSystemAudioMuter` makes a new muter each time it is called.
    virtual std::unique_ptr<audio::AudioRecording>
    makeRecorder(audio::SystemAudioMuteSession::MuterFactory makeSystemAudioMuter) = 0;
    virtual std::unique_ptr<audio::SystemAudioMuting> makeSystemAudioMuter() = 0;
    virtual std::unique_ptr<audio::SoundCuePlaying> makeSoundCuePlayer(core::Logger &logger) = 0;
    virtual std::unique_ptr<orchestrator::LaunchAtLoginControlling> makeLaunchAtLoginController() = 0;
    virtual std::unique_ptr<inference::transcribe::InferenceProviderFactory>
    makeProviderFactory(core::Logger &logger, const settings::SettingsStore &settings,
                        reporting::SentryIntegration *reporting) = 0;
    virtual std::unique_ptr<platform::PermissionClient> makePermissionClient() = 0;
};

} // namespace quillo::shell
