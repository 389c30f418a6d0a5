/*
 * Builds the live services and gathers them in one environment record for the rest of the program.
 * Each service comes from a factory, the caller's or the system one, so a different factory swaps
 * them without changes here. The order of construction follows use: the logger first, then each
 * part before those that receive a pointer or reference to it. This object owns what the factory
 * made; the environment holds plain pointers to it, and to the caller's stores.
 */
#include "quillo/shell/LiveEnvironment.h"

#include <QPointer>
#include <QString>

#include "quillo/async/Clock.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/audio/SoundCuePlaying.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenFetching.h"
#include "quillo/auth/ConvexConfig.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/inference/transcribe/InferenceProviderFactory.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/orchestrator/LaunchAtLoginControlling.h"
#include "quillo/orchestrator/MainUIRouting.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/platform/Pasteboard.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/platform/Permissions.h"
#include "quillo/platform/RunningApplications.h"
#include "quillo/reporting/SentryIntegration.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/shell/SystemServiceFactory.h"

namespace quillo::shell {

namespace {

// The guarded pointer is a parameter taken by value, so it lives in the coroutine's own frame and
// does not depend on the callback that started it. A store already destroyed makes this finish
// without doing anything.
QCoro::Task<> refreshSession(QPointer<auth::AuthStore> store)
{
    if (store)
        co_await store->refreshSession();
}

} // namespace

LiveEnvironment::LiveEnvironment(Stores stores, AppActivation &activation, Options options,
                                 std::unique_ptr<LiveServiceFactory> factory)
    : m_factory(std::move(factory))
{
    // Only the address of the clock is kept, here and in the token options, so a clock from the
    // caller must outlive this object.
    async::Clock &clock = options.clock ? *options.clock : async::SystemClock::shared();
    if (!m_factory)
        m_factory = std::make_unique<SystemServiceFactory>(clock);
    auto &make = *m_factory;

    // The one logger of the process comes first: everything after may log.
    core::Logger *logger = options.logger;
    // A logger from the caller is used but not owned; m_ownLogger is filled only when none was
    // given.
    if (!logger) {
        m_ownLogger = make.makeLogger();
        logger = m_ownLogger.get();
    }
    auto &settings = stores.settings;

    m_mainUI = make.makeMainUIRouter(activation);
    // An empty folder means "not chosen" and is replaced by the default models root.
    auto modelsFolder = stores.modelsFolder.empty() ? models::MLXModelDirectoryResolver::modelsRootDirectory()
                                                    : stores.modelsFolder;
    m_controlPlane = make.makeControlPlane(*logger, ControlPlaneStores{settings, stores.providerStore,
                                                                       stores.reliabilityStore, stores.hotwordStore,
                                                                       std::move(modelsFolder)});

    // Made before the token store, whose options below take a plain pointer to it.
    m_tokenFetcher =
        make.makeTokenFetcher(auth::ConvexConfig::deploymentURL(options.sources), stores.authStore, options.sources,
                              *logger);
    auth::CloudTokenStoreOptions tokenOptions;
    tokenOptions.fetcher = m_tokenFetcher.get();
    // These callbacks may be called long after construction, so they hold guarded pointers: once
    // the auth store is destroyed, or if there was none, refreshing and signing out do nothing.
    tokenOptions.refreshAuthSession = [store = QPointer<auth::AuthStore>(stores.authStore)] {
        return refreshSession(store);
    };
    tokenOptions.handleUnrecoverableInvalidToken = [store = QPointer<auth::AuthStore>(stores.authStore)] {
        if (store)
            store->signOut();
    };
    tokenOptions.clock = &clock;
    tokenOptions.log = [logger](const std::string &line) { logger->log(line); };
    m_cloudTokenStore = make.makeCloudTokenStore(std::move(tokenOptions));

    m_hud = make.makeHUD();
    // The insertion below receives references to the running applications and the pasteboard, so
    // these two come first.
    m_runningApplications = make.makeRunningApplications();
    m_pasteboard = make.makePasteboard();
    // The switch is read at every insertion, so a change applies at once.
    m_insertion = make.makeInsertion(
        *m_runningApplications, *m_pasteboard, [&settings] { return settings.debugTraceEnabled(); },
        [logger](const std::string &line) { logger->log(line); });
    // The recorder gets a way to make a muter, not a muter. The callback keeps a plain pointer to
    // the factory, which is why the factory stays in m_factory after construction and must be
    // there whenever the recorder asks.
    m_recorder = make.makeRecorder([factory = m_factory.get()] { return factory->makeSystemAudioMuter(); });
    m_soundCuePlayer = make.makeSoundCuePlayer(*logger);
    m_launchAtLogin = make.makeLaunchAtLoginController();
    m_providerFactory = make.makeProviderFactory(*logger, settings, options.reporting);
    m_permissionClient = make.makePermissionClient();

    // From here on the record is filled with addresses only. Pointers to the members are good
    // while this object lives; those to settings, stores and reporting are good only as long as
    // their owners keep them. A new service needs both a member that owns it and its pointer here.
    m_environment.settings = &settings;
    m_environment.providerStore = &stores.providerStore;
    m_environment.authStore = stores.authStore;
    m_environment.logger = logger;
    m_environment.hud = m_hud.get();
    m_environment.insertion = m_insertion.get();
    m_environment.recorder = m_recorder.get();
    m_environment.soundCuePlayer = m_soundCuePlayer.get();
    m_environment.launchAtLoginController = m_launchAtLogin.get();
    m_environment.providerFactory = m_providerFactory.get();
    m_environment.permissionClient = m_permissionClient.get();
    m_environment.runningApplications = m_runningApplications.get();
    m_environment.controlPlane = m_controlPlane.get();
    m_environment.mainUI = m_mainUI.get();
    m_environment.cloudTokenStore = m_cloudTokenStore.get();
    m_environment.reliabilityStore = &stores.reliabilityStore;
    m_environment.pasteboard = m_pasteboard.get();
    m_environment.errorReporting = options.reporting;
    m_environment.clock = &clock;
    // The bundle is copied by value, so the caller's may go afterwards.
    m_environment.bundle = options.bundle ? *options.bundle : orchestrator::BundleInfo::current();
    // Captures nothing, so it can be copied and called independently of this object; xdg-open lets
    // the desktop choose the program for the address.
    m_environment.openAddress = [](const std::string &address) {
        return platform::Permissions::openAddress(QStringLiteral("xdg-open"), QString::fromStdString(address));
    };
}

LiveEnvironment::~LiveEnvironment() = default;

} // namespace quillo::shell
