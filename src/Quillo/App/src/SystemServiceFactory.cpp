#include "quillo/shell/SystemServiceFactory.h"

#include <QNetworkAccessManager>
#include <QPointer>
#include <QUrl>

#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/MicrophonePermission.h"
#include "quillo/audio/QtAudioCaptureBackend.h"
#include "quillo/auth/AuthConfig.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/ConvexTokenFetcher.h"
#include "quillo/auth/NoOpTokenFetcher.h"
#include "quillo/auth/ProvisionMachineIDStore.h"
#include "quillo/control/QtAudioInputDevices.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/QuickHUDWindowSystem.h"
#include "quillo/inference/transcribe/factory/DefaultInferenceProviderFactory.h"
#include "quillo/platform/AXInserter.h"
#include "quillo/platform/AXInspector.h"
#include "quillo/platform/AXTextTargetInspector.h"
#include "quillo/platform/AccessibilityBusSwitch.h"
#include "quillo/platform/AtspiAccessibility.h"
#include "quillo/platform/FocusGate.h"
#include "quillo/platform/InsertionPipeline.h"
#include "quillo/platform/KeyboardInserter.h"
#include "quillo/platform/PasteboardInserter.h"
#include "quillo/platform/PasteboardRestoreCoordinator.h"
#include "quillo/platform/Permissions.h"
#include "quillo/platform/QtPasteboard.h"
#include "quillo/platform/SystemAudioMuter.h"
#include "quillo/platform/SystemPermissionClient.h"
#include "quillo/platform/X11RunningApplications.h"
#include "quillo/platform/XTestKeySynthesizer.h"
#include "quillo/shell/SoundCuePlayer.h"
#include "quillo/shell/SystemLaunchAtLoginController.h"
#include "quillo/shell/SystemMainUIRouter.h"

namespace quillo::shell {

// What one insertion pipeline works through; kept for the pipeline's life.
struct SystemServiceFactory::InsertionParts {
    InsertionParts(platform::RunningApplications &applications, platform::Pasteboard &pasteboard,
                   async::Clock &clock, std::function<void(const std::string &)> logLine)
        : log(std::move(logLine)), accessibility(applications, platform::AtspiAccessibility::kCallTimeout, log),
          inspector(accessibility), focusGate(inspector, applications, clock),
          textTargets(inspector), axInserter(inspector), keyboardInserter(keys, clock), restore(clock),
          pasteboardInserter(pasteboard, keys, restore, clock)
    {
        (void)accessibilitySwitch.switchOn(log);
    }
    // At quit the logger may be gone already: the restore goes unlogged.
    ~InsertionParts() { accessibilitySwitch.restore({}); }

    std::function<void(const std::string &)> log;
    platform::AccessibilityBusSwitch accessibilitySwitch;
    platform::AtspiAccessibility accessibility;
    platform::AXInspector inspector;
    platform::FocusGate focusGate;
    platform::AXTextTargetInspector textTargets;
    platform::AXInserter axInserter;
    platform::XTestKeySynthesizer keys;
    platform::KeyboardInserter keyboardInserter;
    platform::PasteboardRestoreCoordinator restore;
    platform::PasteboardInserter pasteboardInserter;
};

SystemServiceFactory::SystemServiceFactory(async::Clock &clock) : m_clock(clock) {}

SystemServiceFactory::~SystemServiceFactory() = default;

std::unique_ptr<core::Logger> SystemServiceFactory::makeLogger()
{
    return core::Logger::createProcessLogger();
}

std::unique_ptr<orchestrator::MainUIRouting> SystemServiceFactory::makeMainUIRouter(AppActivation &activation)
{
    return std::make_unique<SystemMainUIRouter>(activation);
}

std::unique_ptr<orchestrator::ControlPlaneApplying> SystemServiceFactory::makeControlPlane(core::Logger &logger,
                                                                                           ControlPlaneStores stores)
{
    return std::make_unique<LiveControlPlane>(
        logger, std::move(stores),
        LiveControlPlane::Services{std::make_unique<platform::SystemPermissionClient>(microphone()),
                                   std::make_unique<control::QtAudioInputDevices>(), auth::CloudTokenCache::shared(),
                                   m_clock});
}

std::unique_ptr<auth::CloudTokenFetching>
SystemServiceFactory::makeTokenFetcher(const std::optional<std::string> &deploymentURL, auth::AuthStore *authStore,
                                       const auth::ConfigSources &sources, core::Logger &logger)
{
    if (!deploymentURL || QString::fromStdString(*deploymentURL).trimmed().isEmpty())
        return std::make_unique<auth::NoOpTokenFetcher>();
    if (!m_network)
        m_network = std::make_unique<QNetworkAccessManager>();
    auth::ConvexTokenFetcherOptions options;
    options.deploymentURL = QUrl(QString::fromStdString(*deploymentURL).trimmed());
    options.network = m_network.get();
    options.getSessionToken = [store = QPointer<auth::AuthStore>(authStore)]() -> std::optional<std::string> {
        return store ? store->sessionToken() : std::nullopt;
    };
    options.getMachineID = [] { return auth::ProvisionMachineIDStore::shared().read(); };
    options.getAuthBaseURL = [sources] { return auth::AuthConfig::baseURL(sources); };
    options.clock = &m_clock;
    options.log = [&logger](const std::string &line) { logger.log(line); };
    return std::make_unique<auth::ConvexTokenFetcher>(std::move(options));
}

std::unique_ptr<auth::CloudTokenStore> SystemServiceFactory::makeCloudTokenStore(auth::CloudTokenStoreOptions options)
{
    return std::make_unique<auth::CloudTokenStore>(std::move(options));
}

std::unique_ptr<hud::HUDPresenting> SystemServiceFactory::makeHUD()
{
    if (!m_windows)
        m_windows = std::make_unique<hud::QuickHUDWindowSystem>();
    return std::make_unique<hud::HUDPanelController>(*m_windows, m_clock);
}

std::unique_ptr<platform::RunningApplications> SystemServiceFactory::makeRunningApplications()
{
    return std::make_unique<platform::X11RunningApplications>();
}

std::unique_ptr<platform::Pasteboard> SystemServiceFactory::makePasteboard()
{
    return std::make_unique<platform::QtPasteboard>();
}

std::unique_ptr<platform::InsertionPipelining>
SystemServiceFactory::makeInsertion(platform::RunningApplications &applications, platform::Pasteboard &pasteboard,
                                    std::function<bool()> isDebugTraceEnabled,
                                    std::function<void(const std::string &)> log)
{
    auto &parts = *m_insertionParts.emplace_back(std::make_unique<InsertionParts>(applications, pasteboard, m_clock, log));
    platform::InsertionPipeline::Services services{
        parts.focusGate,
        parts.textTargets,
        parts.axInserter,
        parts.keyboardInserter,
        parts.pasteboardInserter,
        applications,
        m_clock,
        [] { return platform::Permissions::hasAccessibilityPermission(false); },
    };
    return std::make_unique<platform::InsertionPipeline>(services, std::move(isDebugTraceEnabled), std::move(log));
}

std::unique_ptr<audio::AudioRecording>
SystemServiceFactory::makeRecorder(audio::SystemAudioMuteSession::MuterFactory makeSystemAudioMuter)
{
    audio::AudioRecorder::Environment environment;
    environment.backend = audioBackend();
    environment.makeSystemAudioMuter = std::move(makeSystemAudioMuter);
    environment.clock = &m_clock;
    return std::make_unique<audio::AudioRecorder>(std::move(environment));
}

std::unique_ptr<audio::SystemAudioMuting> SystemServiceFactory::makeSystemAudioMuter()
{
    return std::make_unique<platform::SystemAudioMuter>();
}

std::unique_ptr<audio::SoundCuePlaying> SystemServiceFactory::makeSoundCuePlayer(core::Logger &logger)
{
    return std::make_unique<SoundCuePlayer>(logger);
}

std::unique_ptr<orchestrator::LaunchAtLoginControlling> SystemServiceFactory::makeLaunchAtLoginController()
{
    return std::make_unique<SystemLaunchAtLoginController>();
}

std::unique_ptr<inference::transcribe::InferenceProviderFactory>
SystemServiceFactory::makeProviderFactory(core::Logger &logger, const settings::SettingsStore &settings,
                                          reporting::SentryIntegration *reporting)
{
    return std::make_unique<inference::transcribe::factory::DefaultInferenceProviderFactory>(
        logger, settings, auth::CloudTokenCache::shared(), reporting);
}

std::unique_ptr<platform::PermissionClient> SystemServiceFactory::makePermissionClient()
{
    return std::make_unique<platform::SystemPermissionClient>(microphone());
}

std::shared_ptr<audio::AudioCaptureBackend> SystemServiceFactory::audioBackend()
{
    if (!m_audioBackend)
        m_audioBackend = std::make_shared<audio::QtAudioCaptureBackend>();
    return m_audioBackend;
}

std::shared_ptr<audio::MicrophonePermission> SystemServiceFactory::microphone()
{
    if (!m_microphone)
        m_microphone = std::make_shared<audio::MicrophonePermission>(audioBackend());
    return m_microphone;
}

} // namespace quillo::shell
