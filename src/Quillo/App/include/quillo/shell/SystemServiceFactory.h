#pragma once
// The live environment's real services: the HUD's panels in the desktop's
// windows, insertion through the accessibility bus, synthesised keys and the
// clipboard, the microphone through Qt Multimedia, the output mute through
// pactl, the sound cues of the resource folder, the autostart entry, the
// recognisers, and the cloud-token backend when an address is configured.
// It keeps what its services share: the window system, the accessibility
// connection, the key synthesiser, the audio backend with its microphone
// permission, and the network access of the backend client. Main thread only;
// the clock must outlive it.
#include <memory>

#include "quillo/shell/LiveServiceFactory.h"

class QNetworkAccessManager;

namespace quillo::async {
class Clock;
}
namespace quillo::audio {
class AudioCaptureBackend;
class MicrophonePermission;
} // namespace quillo::audio
namespace quillo::hud {
class HUDWindowSystem;
}

namespace quillo::shell {

class SystemServiceFactory final : public LiveServiceFactory {
public:
    explicit SystemServiceFactory(async::Clock &clock);
    ~SystemServiceFactory() override;

    std::unique_ptr<core::Logger> makeLogger() override;
    std::unique_ptr<orchestrator::MainUIRouting> makeMainUIRouter(AppActivation &activation) override;
    std::unique_ptr<orchestrator::ControlPlaneApplying> makeControlPlane(core::Logger &logger,
                                                                         ControlPlaneStores stores) override;
    std::unique_ptr<auth::CloudTokenFetching> makeTokenFetcher(const std::optional<std::string> &deploymentURL,
                                                               auth::AuthStore *authStore,
                                                               const auth::ConfigSources &sources,
                                                               core::Logger &logger) override;
    std::unique_ptr<auth::CloudTokenStore> makeCloudTokenStore(auth::CloudTokenStoreOptions options) override;
    std::unique_ptr<hud::HUDPresenting> makeHUD() override;
    std::unique_ptr<platform::RunningApplications> makeRunningApplications() override;
    std::unique_ptr<platform::Pasteboard> makePasteboard() override;
    std::unique_ptr<platform::InsertionPipelining>
    makeInsertion(platform::RunningApplications &applications, platform::Pasteboard &pasteboard,
                  std::function<bool()> isDebugTraceEnabled, std::function<void(const std::string &)> log) override;
    std::unique_ptr<audio::AudioRecording>
    makeRecorder(audio::SystemAudioMuteSession::MuterFactory makeSystemAudioMuter) override;
    std::unique_ptr<audio::SystemAudioMuting> makeSystemAudioMuter() override;
    std::unique_ptr<audio::SoundCuePlaying> makeSoundCuePlayer(core::Logger &logger) override;
    std::unique_ptr<orchestrator::LaunchAtLoginControlling> makeLaunchAtLoginController() override;
    std::unique_ptr<inference::transcribe::InferenceProviderFactory>
    makeProviderFactory(core::Logger &logger, const settings::SettingsStore &settings,
                        reporting::SentryIntegration *reporting) override;
    std::unique_ptr<platform::PermissionClient> makePermissionClient() override;

private:
    struct InsertionParts;
    std::shared_ptr<audio::AudioCaptureBackend> audioBackend();
    std::shared_ptr<audio::MicrophonePermission> microphone();

    async::Clock &m_clock;
    std::shared_ptr<audio::AudioCaptureBackend> m_audioBackend;
    std::shared_ptr<audio::MicrophonePermission> m_microphone;
    std::unique_ptr<QNetworkAccessManager> m_network;
    std::unique_ptr<hud::HUDWindowSystem> m_windows;
    std::vector<std::unique_ptr<InsertionParts>> m_insertionParts;
};

} // namespace quillo::shell
