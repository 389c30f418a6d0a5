/*
 * Checks how LiveEnvironment builds its services, wires them to the stores it is given and exposes
 * them through environment(). In the first group of tests, make() injects a factory that writes
 * each call into a list and keeps the arguments it received, so a test can compare addresses or
 * invoke the captured callbacks itself. The second group uses makeSystem(), which passes no
 * factory and therefore gets the real services. Stores, clock and activation belong to the
 * fixture, while each environment is local to a test and is destroyed before them.
 */
#include "quillo/shell/LiveEnvironment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/async/ManualClock.h"
#include "quillo/audio/AudioRecorder.h"
#include "quillo/audio/fakes/FakeAudioCaptureBackend.h"
#include "quillo/auth/AuthClient.h"
#include "quillo/auth/AuthStore.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/ConvexTokenFetcher.h"
#include "quillo/auth/NoOpTokenFetcher.h"
#include "quillo/auth/SystemAuthBrowser.h"
#include "quillo/control/HTTPControlPlaneProvider.h"
#include "quillo/control/ControlRouter.h"
#include "quillo/core/Logger.h"
#include "quillo/hotword/HotwordStore.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/fakes/FakeHUDWindowSystem.h"
#include "quillo/inference/transcribe/factory/DefaultInferenceProviderFactory.h"
#include "quillo/keychain/KeychainHelper.h"
#include "quillo/keychain/MemorySecretStore.h"
#include "quillo/orchestrator/fakes/RecordingRoles.h"
#include "quillo/platform/InsertionPipelining.h"
#include "quillo/platform/fakes/FakePasteboard.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/platform/fakes/FakeRunningApplications.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"
#include "quillo/shell/AppActivation.h"
#include "quillo/shell/LiveControlPlane.h"
#include "quillo/shell/SoundCuePlayer.h"
#include "quillo/shell/SystemLaunchAtLoginController.h"
#include "quillo/shell/SystemMainUIRouter.h"
#include "quillo/testing/TempFolder.h"

namespace quillo::shell {
namespace {

// Returns one constant time, so the reliability store built on it sees no time pass during a test.
struct FixedWallClock final : app::WallClock {
    std::uint64_t nowMs() const override { return 1'700'000'000'000; }
};

// Reports a successful axWrite without awaiting anything or writing any text.
class NoInsertion final : public platform::InsertionPipelining {
public:
    QCoro::Task<Result<platform::InsertOutcome, platform::InsertionError>> insert(std::string,
                                                                                  platform::InsertionTarget) override
    {
        co_return platform::InsertOutcome::axWrite;
    }
    const std::optional<platform::InsertionDiagnostics> &lastDiagnostics() const override { return m_none; }

private:
    // Has to be a member because lastDiagnostics() returns a reference; a temporary would dangle.
    // It stays empty.
    std::optional<platform::InsertionDiagnostics> m_none;
};

// Reports success without touching the system's audio, so a recorder can be given a muter on any
// machine.
class QuietMuter final : public audio::SystemAudioMuting {
public:
    Result<void, std::string> mute() override { return {}; }
    void restore() override {}
};

// Fakes and light real services, each call written down in order.
class RecordingServiceFactory final : public LiveServiceFactory {
public:
    // Keeps references only. The fixture owns the list, clock and folder, and has to outlive this
    // factory, which make() hands over to the environment.
    RecordingServiceFactory(std::vector<std::string> &calls, async::ManualClock &clock, quillo::testing::TempFolder &temp)
        : m_calls(calls), m_clock(clock), m_temp(temp)
    {
    }

    std::unique_ptr<core::Logger> makeLogger() override
    {
        m_calls.push_back("logger");
        return std::make_unique<core::Logger>(m_temp / "logs", m_clock.wallNow(), 3, m_clock);
    }
    std::unique_ptr<orchestrator::MainUIRouting> makeMainUIRouter(AppActivation &holder) override
    {
        m_calls.push_back("mainUI");
        // The address is kept for an identity check: the router has to be given the very holder
        // the fixture passed in, not a copy.
        activation = &holder;
        return std::make_unique<orchestrator::fakes::RecordingMainUIRouter>();
    }
    std::unique_ptr<orchestrator::ControlPlaneApplying> makeControlPlane(core::Logger &logger,
                                                                         ControlPlaneStores stores) override
    {
        m_calls.push_back("controlPlane");
        controlPlaneLogger = &logger;
        // Built in place because the struct holds references to the stores: it has no default
        // state to start from and cannot be assigned over.
        controlPlaneStores.emplace(std::move(stores));
        return std::make_unique<orchestrator::fakes::RecordingControlPlane>();
    }
    std::unique_ptr<auth::CloudTokenFetching> makeTokenFetcher(const std::optional<std::string> &deploymentURL,
                                                               auth::AuthStore *authStore, const auth::ConfigSources &,
                                                               core::Logger &) override
    {
        m_calls.push_back("tokenFetcher");
        // The address is recorded as passed, with nullopt meaning that none was configured; the
        // fetcher returned is the no-op one either way, so no test in this group contacts a
        // backend.
        fetcherURL = deploymentURL;
        fetcherAuthStore = authStore;
        return std::make_unique<auth::NoOpTokenFetcher>();
    }
    std::unique_ptr<auth::CloudTokenStore> makeCloudTokenStore(auth::CloudTokenStoreOptions options) override
    {
        m_calls.push_back("cloudTokenStore");
        // Copied before the cache is replaced, so the tests see the options as LiveEnvironment
        // filled them in. The store itself then uses this factory's cache, which runs on the
        // manual clock and is shared with the provider factory.
        tokenOptions = options;
        options.cache = &cache;
        return std::make_unique<auth::CloudTokenStore>(std::move(options));
    }
    std::unique_ptr<hud::HUDPresenting> makeHUD() override
    {
        m_calls.push_back("hud");
        // The real panel controller over a fake window system, so no display is needed. It refers
        // to windows, a member of this factory, and so depends on the factory staying alive.
        return std::make_unique<hud::HUDPanelController>(windows, m_clock);
    }
    std::unique_ptr<platform::RunningApplications> makeRunningApplications() override
    {
        m_calls.push_back("runningApplications");
        return std::make_unique<platform::fakes::FakeRunningApplications>();
    }
    std::unique_ptr<platform::Pasteboard> makePasteboard() override
    {
        m_calls.push_back("pasteboard");
        return std::make_unique<platform::fakes::FakePasteboard>();
    }
    std::unique_ptr<platform::InsertionPipelining>
    makeInsertion(platform::RunningApplications &, platform::Pasteboard &, std::function<bool()> isDebugTraceEnabled,
                  std::function<void(const std::string &)> log) override
    {
        m_calls.push_back("insertion");
        // Both callbacks are stored instead of called. A test can run them later, as an insertion
        // would, and see whether they read the current setting and reach the right logger.
        insertionTrace = std::move(isDebugTraceEnabled);
        insertionLog = std::move(log);
        return std::make_unique<NoInsertion>();
    }
    std::unique_ptr<audio::AudioRecording>
    makeRecorder(audio::SystemAudioMuteSession::MuterFactory makeSystemAudioMuter) override
    {
        m_calls.push_back("recorder");
        // Copied first, because the same argument is moved into the recorder's environment below;
        // reading it after that move could find it empty.
        muterFactory = makeSystemAudioMuter;
        audio::AudioRecorder::Environment environment;
        // The real recorder runs over a fake capture backend on the manual clock, so neither a
        // microphone nor real time is involved.
        environment.backend = std::make_shared<audio::fakes::FakeAudioCaptureBackend>(m_clock);
        environment.makeSystemAudioMuter = std::move(makeSystemAudioMuter);
        environment.clock = &m_clock;
        return std::make_unique<audio::AudioRecorder>(std::move(environment));
    }
    std::unique_ptr<audio::SystemAudioMuting> makeSystemAudioMuter() override
    {
        m_calls.push_back("systemAudioMuter");
        return std::make_unique<QuietMuter>();
    }
    std::unique_ptr<audio::SoundCuePlaying> makeSoundCuePlayer(core::Logger &logger) override
    {
        m_calls.push_back("soundCuePlayer");
        // An empty resource folder: each cue it looks for is logged as missing.
        return std::make_unique<SoundCuePlayer>(logger, QString::fromStdString((m_temp / "resources").string()),
                                                [](const QByteArray &, const QString &)
                                                    -> Result<std::unique_ptr<CuePlayback>, std::string> {
                                                    // Making a playback returns an error, so even a cue
                                                    // that was found could not be turned into sound
                                                    // here.
                                                    return tl::make_unexpected(std::string("not played here"));
                                                });
    }
    std::unique_ptr<orchestrator::LaunchAtLoginControlling> makeLaunchAtLoginController() override
    {
        m_calls.push_back("launchAtLoginController");
        return std::make_unique<orchestrator::fakes::RecordingLaunchAtLoginController>();
    }
    std::unique_ptr<inference::transcribe::InferenceProviderFactory>
    makeProviderFactory(core::Logger &logger, const settings::SettingsStore &settings,
                        reporting::SentryIntegration *reporting) override
    {
        m_calls.push_back("providerFactory");
        providerFactoryLogger = &logger;
        // The real provider factory, built over the shared cache. Its logger is noted above, so
        // that a test can check it is the one the environment exposes.
        return std::make_unique<inference::transcribe::factory::DefaultInferenceProviderFactory>(logger, settings, cache,
                                                                                                reporting);
    }
    std::unique_ptr<platform::PermissionClient> makePermissionClient() override
    {
        m_calls.push_back("permissionClient");
        return std::make_unique<platform::fakes::FakePermissionClient>();
    }

    // What the make methods received, for the tests to read. The raw pointers are borrowed and
    // stay null until the matching method has run.
    AppActivation *activation = nullptr;
    core::Logger *controlPlaneLogger = nullptr;
    std::optional<ControlPlaneStores> controlPlaneStores;
    std::optional<std::string> fetcherURL;
    auth::AuthStore *fetcherAuthStore = nullptr;
    auth::CloudTokenStoreOptions tokenOptions;
    std::function<bool()> insertionTrace;
    std::function<void(const std::string &)> insertionLog;
    audio::SystemAudioMuteSession::MuterFactory muterFactory;
    core::Logger *providerFactoryLogger = nullptr;
    // These two are owned here but used by the services made above, so they have to live at least
    // as long as those services.
    hud::FakeHUDWindowSystem windows;
    auth::CloudTokenCache cache{m_clock};

private:
    std::vector<std::string> &m_calls;
    async::ManualClock &m_clock;
    quillo::testing::TempFolder &m_temp;
};

// Builds configuration sources whose environment lookup is answered from the map alone. The map is
// moved into the closure, so the lookup stays valid after this function returns. A name that is
// not in the map gives nullopt, which differs from a variable set to an empty string.
auth::ConfigSources sourcesWith(std::map<std::string, std::string> env)
{
    auth::ConfigSources sources;
    sources.env = [env = std::move(env)](const std::string &name) -> std::optional<std::string> {
        auto found = env.find(name);
        return found == env.end() ? std::nullopt : std::optional(found->second);
    };
    return sources;
}

// Member order carries the dependencies: the in-memory defaults come before the provider store,
// which comes before the settings store, and the wall clock before the reliability store.
// Destruction runs in reverse, so none of them outlives what it refers to.
struct LiveEnvironmentTest : ::testing::Test {
    // Bundles the fixture's own stores; a null signIn stands for a shell without an account.
    LiveEnvironment::Stores stores(auth::AuthStore *signIn = nullptr)
    {
        return LiveEnvironment::Stores{settings, providers, signIn, reliability, hotwords, temp / "models"};
    }

    // Sources and account are read when this is called, so a test has to set them beforehand.
    // Logger and clock in the passed options are respected, but sources and bundle are
    // overwritten.
    std::unique_ptr<LiveEnvironment> make(LiveEnvironment::Options options = {})
    {
        auto factory = std::make_unique<RecordingServiceFactory>(calls, clock, temp);
        // The raw pointer is taken before ownership moves to the environment. It can be used only
        // while that environment exists, which is why the tests keep the result in a local.
        made = factory.get();
        if (!options.clock)
            options.clock = &clock;
        options.sources = sources;
        options.bundle = orchestrator::BundleInfo{"org.quillo.Quillo", "1.0", "/usr/bin/quillo"};
        return std::make_unique<LiveEnvironment>(stores(account), activation, std::move(options), std::move(factory));
    }

    quillo::testing::TempFolder temp;
    async::ManualClock clock;
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers{*defaults, [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); },
                                      nullptr};
    settings::SettingsStore settings{*defaults, providers};
    FixedWallClock wallClock;
    app::InteractionReliabilityStore reliability{wallClock};
    hotword::HotwordStore hotwords{temp / "hotwords.json"};
    AppActivation activation;
    auth::ConfigSources sources = sourcesWith({});
    auth::AuthStore *account = nullptr;
    std::vector<std::string> calls;
    // Not owned; null until make() has run, and left null by the tests that use the real services.
    RecordingServiceFactory *made = nullptr;
};

TEST_F(LiveEnvironmentTest, ServicesAreMadeInOrderOverTheGivenStores)
{
    auto live = make();
    const auto &env = live->environment();

    // The whole list is compared, so an extra, missing or reordered call fails. "systemAudioMuter"
    // is absent on purpose: making the recorder only hands over the means to create a muter and
    // must not create one yet.
    EXPECT_EQ(calls, (std::vector<std::string>{"logger", "mainUI", "controlPlane", "tokenFetcher", "cloudTokenStore",
                                               "hud", "runningApplications", "pasteboard", "insertion", "recorder",
                                               "soundCuePlayer", "launchAtLoginController", "providerFactory",
                                               "permissionClient"}));
    EXPECT_EQ(made->activation, &activation);
    ASSERT_TRUE(made->controlPlaneStores);
    // Addresses are compared, not values. A service working on a copy of a store would miss later
    // changes to the settings.
    EXPECT_EQ(&made->controlPlaneStores->settings, &settings);
    EXPECT_EQ(&made->controlPlaneStores->providerStore, &providers);
    EXPECT_EQ(&made->controlPlaneStores->reliabilityStore, &reliability);
    EXPECT_EQ(&made->controlPlaneStores->hotwordStore, &hotwords);
    EXPECT_EQ(made->controlPlaneStores->modelsFolder, temp / "models");
    // One logger for everything that logs.
    EXPECT_EQ(made->controlPlaneLogger, env.logger);
    EXPECT_EQ(made->providerFactoryLogger, env.logger);
    // The cues load ready, completion, cancel.
    std::vector<std::string> cues;
    // The text searched for is 21 characters long including its trailing space, so the rest of the
    // line from at + 21 is the file name. The order of these names shows the order in which the
    // cues were looked up.
    for (const auto &line : env.logger->lines())
        if (auto at = line.find("missing cue resource "); at != std::string::npos)
            cues.push_back(line.substr(at + 21));
    EXPECT_EQ(cues, (std::vector<std::string>{"cue-01.mp3", "cue-03.mp3", "cue-02.mp3"}));
    EXPECT_EQ(env.settings, &settings);
    EXPECT_EQ(env.providerStore, &providers);
    EXPECT_EQ(env.reliabilityStore, &reliability);
    EXPECT_EQ(env.clock, &clock);
}

TEST_F(LiveEnvironmentTest, TheShellsLoggerIsTheOnlyOne)
{
    core::Logger shellLogger(temp / "shell-logs", clock.wallNow(), 3, clock);
    LiveEnvironment::Options options;
    // With a logger supplied, the factory's makeLogger() must not be called at all, so the list
    // has to begin with "mainUI".
    options.logger = &shellLogger;
    auto live = make(std::move(options));

    EXPECT_EQ(std::count(calls.begin(), calls.end(), "logger"), 0);
    EXPECT_EQ(calls.front(), "mainUI");
    EXPECT_EQ(live->environment().logger, &shellLogger);
    EXPECT_EQ(made->controlPlaneLogger, &shellLogger);
    // Runs the callback that was given to the insertion service. Searching within the last line
    // allows for whatever the logger adds around the message.
    made->insertionLog("[Insert] one line");
    EXPECT_NE(shellLogger.lines().back().find("[Insert] one line"), std::string::npos);
}

TEST_F(LiveEnvironmentTest, WithoutABackendAddressEveryFieldIsSet)
{
    auto live = make();
    const auto &env = live->environment();

    EXPECT_EQ(made->fetcherURL, std::nullopt);
    // The fetcher is looked at through its concrete type, and the next check confirms that the
    // token store was given this same object and not a second one.
    EXPECT_NE(dynamic_cast<auth::NoOpTokenFetcher *>(&live->tokenFetcher()), nullptr);
    EXPECT_EQ(made->tokenOptions.fetcher, &live->tokenFetcher());
    // Both callbacks have to be callable even though there is no account; what they do in that
    // case is checked in a later test.
    EXPECT_TRUE(made->tokenOptions.refreshAuthSession);
    EXPECT_TRUE(made->tokenOptions.handleUnrecoverableInvalidToken);
    EXPECT_NE(env.settings, nullptr);
    EXPECT_NE(env.providerStore, nullptr);
    EXPECT_NE(env.logger, nullptr);
    EXPECT_NE(env.hud, nullptr);
    EXPECT_NE(env.insertion, nullptr);
    EXPECT_NE(env.recorder, nullptr);
    EXPECT_NE(env.soundCuePlayer, nullptr);
    EXPECT_NE(env.launchAtLoginController, nullptr);
    EXPECT_NE(env.providerFactory, nullptr);
    EXPECT_NE(env.permissionClient, nullptr);
    EXPECT_NE(env.runningApplications, nullptr);
    EXPECT_NE(env.controlPlane, nullptr);
    EXPECT_NE(env.mainUI, nullptr);
    EXPECT_NE(env.cloudTokenStore, nullptr);
    EXPECT_NE(env.reliabilityStore, nullptr);
    EXPECT_NE(env.pasteboard, nullptr);
    EXPECT_NE(env.clock, nullptr);
    EXPECT_TRUE(env.openAddress);
    EXPECT_EQ(env.bundle.identifier, "org.quillo.Quillo");
    // Error reporting is only there when the shell configured it.
    EXPECT_EQ(env.errorReporting, nullptr);
    // Nothing has started.
    EXPECT_FALSE(env.recorder->isRecording());
    EXPECT_FALSE(env.cloudTokenStore->isRefreshLoopRunning());
    // The static casts rely on make() having installed the recording fakes; with the real services
    // they would be undefined behaviour. Empty records show that building the environment applied
    // no configuration and did not touch the login entry.
    EXPECT_TRUE(static_cast<orchestrator::fakes::RecordingControlPlane *>(env.controlPlane)->configs.empty());
    EXPECT_TRUE(static_cast<orchestrator::fakes::RecordingLaunchAtLoginController *>(env.launchAtLoginController)
                    ->calls.empty());
}

TEST_F(LiveEnvironmentTest, ABackendAddressReachesTheTokenClient)
{
    // Has to be set before make(), which copies the sources into the options.
    sources = sourcesWith({{"CONVEX_URL", "https://backend.example.com"}});
    auto live = make();
    EXPECT_EQ(made->fetcherURL, "https://backend.example.com");
}

TEST_F(LiveEnvironmentTest, TheDebugTraceIsReadAtEachInsertion)
{
    auto live = make();
    ASSERT_TRUE(made->insertionTrace);

    // The setting is switched after the environment was built. A value captured during
    // construction would stay the same through all three checks, so only a callback that reads the
    // store on each call passes.
    settings.setDebugTraceEnabled(false);
    EXPECT_FALSE(made->insertionTrace());
    settings.setDebugTraceEnabled(true);
    EXPECT_TRUE(made->insertionTrace());
    settings.setDebugTraceEnabled(false);
    EXPECT_FALSE(made->insertionTrace());
}

TEST_F(LiveEnvironmentTest, TheRecorderGetsANewMuterEachTime)
{
    auto live = make();
    ASSERT_TRUE(made->muterFactory);
    // Drops the calls made during construction, so the list below holds only what the muter
    // factory causes.
    calls.clear();

    auto first = made->muterFactory();
    auto second = made->muterFactory();

    EXPECT_EQ(calls, (std::vector<std::string>{"systemAudioMuter", "systemAudioMuter"}));
    // Both muters are alive at this point, so different addresses prove two objects; had the first
    // been destroyed, its address could have been reused.
    EXPECT_NE(first.get(), second.get());
}

TEST_F(LiveEnvironmentTest, WithoutAnAccountTheTokenCallbacksDoNothing)
{
    auto live = make();
    // There is no AuthStore behind these callbacks, so they must cope with a null account. The
    // refresh has to be finished on return, since no event loop runs here to complete it.
    made->tokenOptions.handleUnrecoverableInvalidToken();
    auto refresh = made->tokenOptions.refreshAuthSession();
    EXPECT_TRUE(refresh.isReady());
}

// The real services, without a display's window manager or a backend.
struct LiveEnvironmentSystemTest : LiveEnvironmentTest {
    // Keeps secrets in memory, so the sign-in code never reaches the user's keyring. It is
    // declared before the helper that refers to it.
    keychain::MemorySecretStore secrets;
    keychain::KeychainHelper keychain{secrets};
    auth::AuthClient client{clientOptions()};
    // Claims success without opening the address, so no browser window can appear during a test.
    auth::SystemAuthBrowser browser{{[](const QUrl &) { return true; }, {}}};
    std::unique_ptr<auth::AuthStore> authStore;

    // Called while the members are still being initialised, to build client. It may therefore use
    // the base fixture, which is complete by then, but not members declared after client.
    auth::AuthClientOptions clientOptions()
    {
        auth::AuthClientOptions options;
        options.sources = sourcesWith({});
        options.clock = &clock;
        return options;
    }

    // Makes the sign-in store first and keeps it in the fixture, because the environment only
    // borrows it. That store gets empty sources, while the environment gets the fixture's, so a
    // backend address set by a test reaches only the latter. Leaving out the factory argument
    // selects the real services.
    std::unique_ptr<LiveEnvironment> makeSystem()
    {
        auth::AuthStoreOptions authOptions;
        authOptions.client = &client;
        authOptions.browser = &browser;
        authOptions.defaults = defaults.get();
        authOptions.keychain = &keychain;
        authOptions.clock = &clock;
        authOptions.sources = sourcesWith({});
        authStore = std::make_unique<auth::AuthStore>(std::move(authOptions));
        LiveEnvironment::Options options;
        options.logger = &logger;
        options.clock = &clock;
        options.sources = sources;
        return std::make_unique<LiveEnvironment>(stores(authStore.get()), activation, std::move(options));
    }

    // Passed in through the options, so the environment uses this logger and writes below the
    // temporary folder. It is a fixture member and thus outlives the environment local to the
    // test.
    core::Logger logger{temp / "logs", clock.wallNow(), 3, clock};
};

TEST_F(LiveEnvironmentSystemTest, TheRealServicesMakeACompleteEnvironment)
{
    auto live = makeSystem();
    const auto &env = live->environment();

    // No backend address is configured, so even the real services fall back to the no-op fetcher.
    EXPECT_NE(dynamic_cast<auth::NoOpTokenFetcher *>(&live->tokenFetcher()), nullptr);
    EXPECT_EQ(env.authStore, authStore.get());
    EXPECT_EQ(env.logger, &logger);
    EXPECT_NE(dynamic_cast<SystemMainUIRouter *>(env.mainUI), nullptr);
    EXPECT_NE(dynamic_cast<SystemLaunchAtLoginController *>(env.launchAtLoginController), nullptr);
    EXPECT_NE(dynamic_cast<hud::HUDPanelController *>(env.hud), nullptr);
    EXPECT_NE(dynamic_cast<audio::AudioRecorder *>(env.recorder), nullptr);
    EXPECT_NE(dynamic_cast<SoundCuePlayer *>(env.soundCuePlayer), nullptr);
    // For these services only presence is checked. The casts to const void * give the unrelated
    // pointer types one common type, which the braced list needs.
    for (const void *field : {static_cast<const void *>(env.insertion), static_cast<const void *>(env.providerFactory),
                              static_cast<const void *>(env.permissionClient),
                              static_cast<const void *>(env.runningApplications),
                              static_cast<const void *>(env.cloudTokenStore),
                              static_cast<const void *>(env.pasteboard)})
        EXPECT_NE(field, nullptr);

    // The control plane serves nothing until the model applies the settings;
    // each provider it makes answers over the given stores.
    auto *plane = dynamic_cast<LiveControlPlane *>(env.controlPlane);
    ASSERT_NE(plane, nullptr);
    // A null provider and a stopped plane show that building the environment alone opens no port.
    EXPECT_EQ(plane->plane().provider(), nullptr);
    EXPECT_FALSE(plane->plane().isRunning());
    // Only constructs a provider for the given port; it is not started, as the isRunning() check
    // below confirms.
    auto provider = plane->makeHTTPProvider(48123);
    auto *http = dynamic_cast<control::HTTPControlPlaneProvider *>(provider.get());
    ASSERT_NE(http, nullptr);
    EXPECT_EQ(http->port(), 48123);
    EXPECT_FALSE(http->isRunning());
    // As with the recording factory, identity matters: requests have to read and change the same
    // stores that the rest of the shell uses, not copies.
    EXPECT_EQ(&http->router().settings(), &settings);
    EXPECT_EQ(&http->router().providerStore(), &providers);
    EXPECT_EQ(&http->router().hotwordStore(), &hotwords);
    EXPECT_EQ(&http->router().reliabilityStore(), &reliability);
    EXPECT_EQ(http->router().builtinModelsRootDirectory(), temp / "models");
}

TEST_F(LiveEnvironmentSystemTest, ABackendAddressGivesTheLiveTokenClient)
{
    // The address is the only difference from the setup of the previous test, so it alone switches
    // the fetcher from the no-op type to the Convex one. The test checks the type and asks for no
    // token.
    sources = sourcesWith({{"CONVEX_URL", "https://backend.example.com"}});
    auto live = makeSystem();
    EXPECT_NE(dynamic_cast<auth::ConvexTokenFetcher *>(&live->tokenFetcher()), nullptr);
}

} // namespace
} // namespace quillo::shell
