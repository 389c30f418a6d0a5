// From launch to a usable state on fakes and the manual clock: missing
// permissions open onboarding, an on-device model the machine cannot run
// falls back to a cloud provider, the readiness gate retries until the
// provider switch succeeds (or cloud access has settled) and ends with the
// greeting and the hotkey listener; completing onboarding late and a second
// booting stage still end there; a model made passive starts all of it when
// its observers are started; the crash card of a crash in the last run.
#include <gtest/gtest.h>

#include <QScopeGuard>

#include <algorithm>
#include <fstream>
#include <map>

#include "FakeBuiltinLifecycleProvider.h"
#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"
#include "quillo/models/MLXModelDirectoryResolver.h"
#include "quillo/platform/fakes/FakeModifierHoldEventTap.h"
#include "quillo/reporting/SentryIntegration.h"
#include "quillo/testing/LoopbackHttpServer.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::DataHome;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;
using quillo::orchestrator::testing::waitUntil;
using FakeTap = platform::fakes::FakeModifierHoldEventTap;

// The package of the first model belongs to dataHome, and that of the second is laid out by the
// fixture's constructor, so both built-in providers have files to find.
const char *const kStartupModel = "qwen3-asr-0.6b-4bit";
const char *const kStartupOtherModel = "qwen3-asr-0.6b-8bit";
const AIProviderConfig kStartupBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-0000000005A1"), "On-device",
                                       BuiltinProviderConfig{kStartupModel}};
const AIProviderConfig kStartupOtherBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-0000000005A2"), "On-device 8-bit",
                                            BuiltinProviderConfig{kStartupOtherModel}};
const AIProviderConfig kStartupCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-0000000005C1"), "Cloud",
                                     DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

// The recording HUD keeps its calls as text. These must match that text exactly, down to the
// ellipsis, because hudCalls compares whole strings.
const std::string kStarting = "showBoot(Starting…)";
const std::string kHello = "showHelloThenHide(Hello, 2100ms)";
// Only the beginning of the message. Counting the lines that start with it gives the number of
// failed attempts at the gate.
const std::string kGateFailed = "Startup ready gate: provider lifecycle sync failed: ";

using StartupBuiltinProvider = quillo::orchestrator::testing::FakeBuiltinLifecycleProvider;

using StartupFactory = quillo::orchestrator::testing::FakeBuiltinLifecycleFactory;

// What a startup depends on. The defaults describe a machine that can boot at once: permissions
// granted, onboarding done and a compatible on-device model selected. A test states only what
// differs.
struct StartupSetup {
    std::vector<AIProviderConfig> providers{kStartupBuiltin};
    AIProviderConfig selected = kStartupBuiltin;
    bool permissionsGranted = true;
    bool onboardingCompleted = true;
    bool compatible = true;
    auth::CloudTokenStore *cloudTokenStore = nullptr;
};

// Lets a test write its differences from the defaults in one expression.
StartupSetup with(const std::function<void(StartupSetup &)> &edit)
{
    StartupSetup setup;
    edit(setup);
    return setup;
}

class StartupFlowTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so dataHome already exists when the
    // models directory is looked up.
    StartupFlowTest()
    {
        // A second complete on-device package beside the first.
        const auto package = models::MLXModelDirectoryResolver::modelsRootDirectory() / kStartupOtherModel;
        std::filesystem::create_directories(package);
        // Each required file gets an empty JSON object, enough for the package to have all its
        // files without real weights.
        for (const auto &name : models::MLXModelDirectoryResolver::requiredFiles())
            std::ofstream(package / name) << "{}";
    }

    // Builds the model from a setup and keeps it in the fixture member; the returned reference is
    // valid until that member is reset. With observe set, the first startup stage has been applied
    // when this returns, so tests may check it at once.
    ModelFixture &make(StartupSetup setup, bool observe = true)
    {
        ModelFixtureOptions options;
        options.startObservers = observe;
        options.providerFactory = &factory;
        options.cloudTokenStore = setup.cloudTokenStore;
        // The setup is captured by value, so the functions do not depend on the parameter of this
        // call.
        options.prepare = [setup](ModelFixture &f) {
            f.providers.setProviders(setup.providers);
            f.settingsStore.setTranscribeProviderId(setup.selected.id);
            f.settingsStore.setOnboardingCompleted(setup.onboardingCompleted);
            // Without the grant the fake permissions keep their initial values, which the first
            // test relies on to find permissions missing.
            if (setup.permissionsGranted) {
                f.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
                f.permissions.accessibility = true;
                f.permissions.inputMonitoring = true;
            }
        };
        options.configureModel = [setup](QuilloModel::Options &model) {
            model.runAutoFallbackSwitchTask = false;
            if (!setup.compatible)
                model.mlxCompatibilityProvider = [] {
                    // Reports a machine without Apple silicon, which makes the built-in model
                    // impossible to run whatever hardware the test runs on.
                    return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::NotAppleSilicon{});
                };
        };
        fixture = std::make_unique<ModelFixture>(options);
        // The gate starts the listener no sooner than a later turn of the loop.
        fixture->model->setHotkeyEventTapFactory([](platform::ModifierHoldHotkey hotkey, core::Logger &logger,
                                                    platform::ModifierHoldEventTap::Callback onDown,
                                                    platform::ModifierHoldEventTap::Callback onUp) {
            return std::make_unique<FakeTap>(std::move(hotkey), logger, std::move(onDown), std::move(onUp));
        });
        return *fixture;
    }

    startup::StartupLifecycleState &state() { return fixture->model->startupAndObservationDomain().startupState; }
    // No tap at all counts as not running. The cast holds only because the factory installed in
    // make creates nothing but FakeTap objects.
    bool listenerRunning()
    {
        auto *tap = fixture->model->interactionDomain().hotkeyRuntimeState.modifierHoldTap();
        return tap && static_cast<FakeTap *>(tap)->isRunning();
    }
    // Counts over all calls since the model was made, so a second greeting or a second "Starting…"
    // would show up as 2.
    int hudCalls(const std::string &call) const
    {
        const auto &calls = fixture->recordingHUD.calls();
        return int(std::count(calls.begin(), calls.end(), call));
    }
    std::size_t gateFailures() const { return fixture->messagesStartingWith(kGateFailed).size(); }
    // Lets every turn that is due run, without moving the clock.
    static void settle()
    {
        for (int i = 0; i < 5; ++i)
            async::drainEvents();
    }

    // The order matters: members are destroyed from the last to the first, so the model goes
    // before the factory it points to and before the data folder.
    DataHome dataHome{kStartupModel};
    StartupFactory factory;
    std::unique_ptr<ModelFixture> fixture;
};

TEST_F(StartupFlowTest, MissingPermissionsOpenOnboardingAndKeepTheListenerOff)
{
    auto &f = make(with([](StartupSetup &s) { s.permissionsGranted = false; }));
    settle();
    // Two seconds hold five of the gate's 400 ms intervals, enough for a gate started by mistake
    // to show itself.
    f.clock.advance(std::chrono::seconds(2));
    settle();

    EXPECT_EQ(f.mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::onboarding});
    // Stops the test if the stage is not blocked, since its reason is read through this pointer
    // next.
    ASSERT_NE(state().lastAppliedStartupStage.blocked(), nullptr);
    EXPECT_TRUE(std::holds_alternative<app::StartupBlockerReason::MissingPermissions>(
        state().lastAppliedStartupStage.blocked()->reason.value()));
    EXPECT_EQ(hudCalls(kStarting), 0);
    EXPECT_EQ(hudCalls(kHello), 0);
    EXPECT_FALSE(state().initialStartupBootstrapCompleted);
    EXPECT_FALSE(listenerRunning());
}

// The stage and the selection are checked before the loop has had a turn, so the change to the
// cloud provider must happen while the observers are being started.
TEST_F(StartupFlowTest, AnIncompatibleBuiltinModelWithACloudProviderBootsTheCloudProviderAtOnce)
{
    auto &f = make(with([](StartupSetup &s) {
        s.providers = {kStartupBuiltin, kStartupCloud};
        s.compatible = false;
    }));

    EXPECT_EQ(f.settingsStore.transcribeProviderId(), kStartupCloud.id);
    const auto *booting = state().lastAppliedStartupStage.booting();
    ASSERT_NE(booting, nullptr) << state().lastAppliedStartupStage.debugDescription();
    EXPECT_EQ(booting->providerId, kStartupCloud.id);
    EXPECT_TRUE(f.mainUI.routes.empty());
    // The message belongs to the case in which no cloud provider is available, as in the next
    // test.
    EXPECT_TRUE(f.messagesStartingWith("Startup fallback:").empty());
    EXPECT_EQ(hudCalls(kStarting), 1);

    // The coordinator hands the booting stage over once more: nothing new.
    settle();
    EXPECT_EQ(hudCalls(kStarting), 1);
    EXPECT_TRUE(f.mainUI.routes.empty());
}

// The only provider is the one that cannot run. The selection stays on it, and the page where
// another can be chosen opens instead of the greeting.
TEST_F(StartupFlowTest, AnIncompatibleBuiltinModelWithoutACloudProviderOpensTheTranscribePage)
{
    auto &f = make(with([](StartupSetup &s) { s.compatible = false; }));
    settle();

    EXPECT_EQ(f.settingsStore.transcribeProviderId(), kStartupBuiltin.id);
    EXPECT_EQ(f.messagesStartingWith("Startup fallback:"),
              std::vector<std::string>{
                  "Startup fallback: no compatible cloud provider available; keeping builtin incompatible stage"});
    EXPECT_EQ(f.mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::transcribe});
    EXPECT_EQ(hudCalls(kStarting), 0);
    EXPECT_FALSE(listenerRunning());
}

// The failure is set before the model exists, so the first attempt already meets it. Attempts one
// and two fail 400 ms apart and the third succeeds.
TEST_F(StartupFlowTest, TheGateRetriesEveryFourHundredMillisecondsThenGreetsAndStartsTheListener)
{
    factory.builtin->failure = InferenceError::transcriptionFailed("weights unreadable");
    auto &f = make(StartupSetup{});
    EXPECT_EQ(hudCalls(kStarting), 1);
    ASSERT_TRUE(waitUntil([&] { return gateFailures() == 1; }));

    // The next attempt must be waiting on the manual clock before that clock moves, otherwise the
    // 399 ms would pass before the wait had begun.
    settle();
    f.clock.advance(std::chrono::milliseconds(399));
    settle();
    EXPECT_EQ(gateFailures(), 1u);
    // 399 + 1 = 400 ms, the exact end of the interval.
    f.clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return gateFailures() == 2; }));
    EXPECT_FALSE(listenerRunning());
    EXPECT_EQ(hudCalls(kHello), 0);

    // Cleared between two attempts, so the one after the next 400 ms is the first that can
    // succeed.
    factory.builtin->failure.reset();
    settle();
    f.clock.advance(std::chrono::milliseconds(400));
    ASSERT_TRUE(waitUntil([&] { return hudCalls(kHello) == 1; }));
    // Still two, as the third attempt did not fail. "Starting…" is likewise shown once and not
    // again for each attempt.
    EXPECT_EQ(gateFailures(), 2u);
    EXPECT_TRUE(state().initialStartupBootstrapCompleted);
    EXPECT_TRUE(listenerRunning());
    EXPECT_EQ(hudCalls(kStarting), 1);

    // Done for good: nothing more is tried.
    f.clock.advance(std::chrono::seconds(2));
    // Five more intervals have passed by now. A gate still running would have greeted again.
    settle();
    EXPECT_EQ(hudCalls(kHello), 1);
}

// The stage reaches booting even before onboarding is complete, but nothing is shown and no gate
// runs. Setting the flag later must start both without a new stage.
TEST_F(StartupFlowTest, CompletingOnboardingWhileBootingStartsTheGate)
{
    auto &f = make(with([](StartupSetup &s) { s.onboardingCompleted = false; }));
    settle();
    ASSERT_NE(state().lastAppliedStartupStage.booting(), nullptr);
    EXPECT_EQ(hudCalls(kStarting), 0);
    EXPECT_FALSE(listenerRunning());

    f.settingsStore.setOnboardingCompleted(true);

    // The clock is not moved, so the first attempt of the gate has to succeed and no retry is
    // involved.
    ASSERT_TRUE(waitUntil([&] { return hudCalls(kHello) == 1; }));
    EXPECT_EQ(hudCalls(kStarting), 1);
    EXPECT_TRUE(listenerRunning());
}

TEST_F(StartupFlowTest, ABootingStageThatReplacesAnotherBeforeTheGatePassedGetsAGateOfItsOwn)
{
    // Holds the prewarm of the first provider, so its gate cannot pass before the selection
    // changes.
    factory.builtin->gated = true;
    auto &f = make(with([](StartupSetup &s) { s.providers = {kStartupBuiltin, kStartupOtherBuiltin}; }));
    // The switch to the other provider is meant to hit a prewarm already under way, so the test
    // waits until one has been requested.
    ASSERT_TRUE(waitUntil([&] { return !factory.builtin->prewarms.empty(); }));
    settle();
    EXPECT_EQ(hudCalls(kStarting), 1);
    EXPECT_FALSE(state().initialStartupBootstrapCompleted);

    f.settingsStore.setTranscribeProviderId(kStartupOtherBuiltin.id);
    // The new stage must name the second provider. Any booting stage would not do, because the
    // first one is booting too.
    ASSERT_TRUE(waitUntil([&] {
        const auto *booting = state().lastAppliedStartupStage.booting();
        return booting && booting->providerId == kStartupOtherBuiltin.id;
    })) << state().lastAppliedStartupStage.debugDescription();
    // The hold is lifted before the waiting prewarm is released, so that requests made from then
    // on are not held in their turn.
    factory.builtin->gated = false;
    factory.builtin->release.set();
    // A switch superseded by the lifecycle's own sync is tried again 0.4 s later.
    ASSERT_TRUE(waitUntil([&] {
        // The clock moves on every poll because the test cannot know when a retry begins to wait.
        // A single step could come too early and leave it waiting for good.
        f.clock.advance(std::chrono::milliseconds(400));
        return hudCalls(kHello) == 1;
    }));
    EXPECT_TRUE(listenerRunning());
    // One "Starting…" for both stages.
    EXPECT_EQ(hudCalls(kStarting), 1);
}

TEST_F(StartupFlowTest, APassiveModelBootsOnlyWhenItsObserversStart)
{
    // The second argument leaves the observers off. Everything else is ready to boot, so the
    // silence below is due to them alone.
    auto &f = make(StartupSetup{}, false);
    settle();
    f.clock.advance(std::chrono::seconds(2));
    settle();
    EXPECT_TRUE(state().lastAppliedStartupStage.isNone()) << state().lastAppliedStartupStage.debugDescription();
    EXPECT_EQ(hudCalls(kStarting), 0);
    EXPECT_FALSE(listenerRunning());

    f.model->startObservers();
    // Checked without a turn of the loop in between: the stage and "Starting…" must be there when
    // startObservers returns.
    ASSERT_NE(state().lastAppliedStartupStage.booting(), nullptr) << state().lastAppliedStartupStage.debugDescription();
    EXPECT_EQ(hudCalls(kStarting), 1);
    ASSERT_TRUE(waitUntil([&] {
        f.clock.advance(std::chrono::milliseconds(400));
        return hudCalls(kHello) == 1;
    }));
    EXPECT_TRUE(state().initialStartupBootstrapCompleted);
    EXPECT_TRUE(listenerRunning());
}

// Here onboarding is never completed. The permissions are granted, so the main window is not
// opened for them either.
TEST_F(StartupFlowTest, ABootingStageBeforeOnboardingShowsNothingAndStartsNoGate)
{
    auto &f = make(with([](StartupSetup &s) { s.onboardingCompleted = false; }));
    settle();
    f.clock.advance(std::chrono::seconds(3));
    settle();
    EXPECT_EQ(hudCalls(kStarting), 0);
    EXPECT_EQ(hudCalls(kHello), 0);
    EXPECT_FALSE(state().initialStartupBootstrapCompleted);
    EXPECT_TRUE(f.mainUI.routes.empty());
}

TEST_F(StartupFlowTest, AfterTheGateABlockedStageStillOpensTheMainWindowAndBootingShowsNothing)
{
    auto &f = make(StartupSetup{});
    ASSERT_TRUE(waitUntil([&] { return hudCalls(kHello) == 1; }));

    // The fake value is changed in place and the coordinator is asked by hand to look at it again,
    // both here and when the permission returns.
    f.permissions.inputMonitoring = false;
    f.model->startupAndObservationDomain().startupState.startupCoordinator->evaluate();
    EXPECT_EQ(f.mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::onboarding});
    // Losing the permission also stops the listener that was running, and giving it back starts it
    // again without another greeting.
    EXPECT_FALSE(listenerRunning());

    f.permissions.inputMonitoring = true;
    f.model->startupAndObservationDomain().startupState.startupCoordinator->evaluate();
    settle();
    EXPECT_TRUE(listenerRunning());
    EXPECT_EQ(hudCalls(kStarting), 1);
    EXPECT_EQ(hudCalls(kHello), 1);
}

// A token backend that holds every request until the test answers it.
class StartupTokenFetcher final : public auth::CloudTokenFetching {
public:
    using Answer = Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>;
    // Holds the request at the event until the test lets it go, so the time during which cloud
    // access is being prepared lasts as long as a test needs.
    QCoro::Task<Answer> fetchTokens(auth::CloudTokenFetchReason, async::CancellationToken cancel) override
    {
        // Counted before the wait, so a test can see that a request is under way while it is still
        // unanswered.
        ++requests;
        co_await release.wait(cancel);
        co_return answer;
    }

    Answer answer;
    async::OneShotEvent release;
    int requests = 0;
};

// The name becomes the last part of the test's name, and the observation is the JSON that the
// backend answers with.
struct CloudGateCase {
    std::string name;
    std::string observation;
};

class StartupCloudGateTest : public StartupFlowTest, public ::testing::WithParamInterface<CloudGateCase> {};

// Run with a ready and with a blocked answer. Both must let startup finish, so a user without
// cloud access is not stuck on "Starting…".
TEST_P(StartupCloudGateTest, ATokenBasedProviderPassesOnceCloudAccessIsNoLongerPreparing)
{
    // The store keeps plain pointers to the fetcher, the clock and the cache, so all three are
    // declared outside the block that holds it and outlive it.
    StartupTokenFetcher fetcher;
    // Separate from the model's clock, so moving startup forward by a second does not age the
    // tokens.
    async::ManualClock tokenClock;
    auth::CloudTokenCache cache(tokenClock);
    auth::CloudTokenStoreOptions options;
    options.fetcher = &fetcher;
    options.refreshAuthSession = []() -> QCoro::Task<> { co_return; };
    options.handleUnrecoverableInvalidToken = [] {};
    options.clock = &tokenClock;
    options.cache = &cache;
    auto decoded = auth::ProvisionObservationEnvelope::decodeText(GetParam().observation);
    ASSERT_TRUE(decoded.has_value());
    fetcher.answer = *decoded;
    {
        auth::CloudTokenStore tokens(std::move(options));
        // The model goes before the store it reads.
        const auto dropModelFirst = qScopeGuard([&] {
            fixture.reset();
            async::drainEvents();
        });
        auto &f = make(with([&tokens](StartupSetup &s) {
            s.providers = {kStartupBuiltin, kStartupCloud};
            s.selected = kStartupCloud;
            s.cloudTokenStore = &tokens;
        }));
        ASSERT_TRUE(waitUntil([&] { return fetcher.requests > 0; }));
        settle();
        // One second holds two full retry intervals. The gate must stay closed through them while
        // the request is unanswered.
        f.clock.advance(std::chrono::seconds(1));
        settle();
        EXPECT_EQ(hudCalls(kHello), 0);
        EXPECT_FALSE(listenerRunning());

        fetcher.release.set();
        // The clock stands still after the release, so the gate has to open because cloud access
        // has settled and not because another 400 ms went by.
        ASSERT_TRUE(waitUntil([&] { return hudCalls(kHello) == 1; }));
        EXPECT_TRUE(listenerRunning());
    }
}

// The case name is used as the suffix of the test name, so it may contain only characters that
// GoogleTest allows there.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, StartupCloudGateTest,
    ::testing::Values(CloudGateCase{"ready", R"({"status": "ready", "tokens": {"dashscope": {"token": "t", "expiresAt": 4102444800}}, "refreshAfter": 4102444800})"},
                      CloudGateCase{"blocked", R"({"status": "blocked", "error": "provider_unavailable"})"}),
    [](const auto &param) { return param.param.name; });

// The crash card.

struct CrashCardCase {
    // The first part of each case is input; card, feedback and feedbackEmail are what is expected
    // to come of it.
    std::string name;
    bool showHUD = true;
    std::string reportEmail;
    bool reportingStarted = true;
    std::optional<std::string> crashedEventId = "crash-7";
    bool card = true;
    bool feedback = true;
    std::optional<std::string> feedbackEmail;
};

class StartupCrashCardTest : public ::testing::TestWithParam<CrashCardCase> {};

TEST_P(StartupCrashCardTest, ShowsTheCardAndSendsTheFeedbackAsTheSettingsSay)
{
    const auto &row = GetParam();
    ModelFixtureOptions options;
    options.startObservers = true;
    // The row is captured by reference, which is fine because GoogleTest keeps the parameter for
    // the length of the test.
    options.prepare = [&row](ModelFixture &f) {
        f.settingsStore.setShowHUD(row.showHUD);
        f.settingsStore.setReportEmail(row.reportEmail);
        f.reporting.started = row.reportingStarted;
        f.reporting.crashedEventId = row.crashedEventId;
    };
    ModelFixture f(options);
    const auto card = hud::DynamicIslandPhase::errorReport(QStringLiteral("Quillo quit unexpectedly"),
                                                           QStringLiteral("Help us fix this by sending a report."), true);

    // Feedback arrives on a later turn, so the cases that expect it wait for it. The others have
    // nothing to wait for and rely on the draining below.
    if (row.feedback) {
        ASSERT_TRUE(waitUntil([&] { return !f.reporting.feedback.empty(); }));
    }
    for (int i = 0; i < 5; ++i)
        async::drainEvents();

    // Compares two truth values, so one line covers both the cases that show the card and those
    // that must not.
    EXPECT_EQ(f.recordingHUD.state().phase() == card, row.card);
    ASSERT_EQ(f.reporting.feedback.size(), row.feedback ? 1u : 0u);
    if (row.feedback) {
        const auto &sent = f.reporting.feedback.front();
        EXPECT_EQ(sent.message, "Auto-reported crash");
        EXPECT_EQ(sent.name, std::nullopt);
        EXPECT_EQ(sent.email, row.feedbackEmail);
        EXPECT_EQ(sent.associatedEventId, row.crashedEventId);
    }
    if (row.card) {
        const auto &dismiss = f.recordingHUD.state().onDismiss();
        ASSERT_TRUE(dismiss.isSet());
        // Emptied just before the call, so the list holds only what dismissing the card does.
        f.recordingHUD.clearCalls();
        dismiss.call();
        EXPECT_EQ(f.recordingHUD.calls(), std::vector<std::string>{"showMini"});
    }
}

// The card and the feedback are decided separately. With the HUD off neither comes, while with
// reporting not started the card still shows and only the feedback is left out.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartupCrashCardTest,
    ::testing::Values(
        // name, showHUD, reportEmail, reportingStarted, crashedEventId, card, feedback, feedbackEmail
        CrashCardCase{"withEmail", true, " me@example.com\n", true, "crash-7", true, true, "me@example.com"},
        CrashCardCase{"blankEmail", true, "  \n\t", true, "crash-7", true, true, std::nullopt},
        CrashCardCase{"hudOff", false, "me@example.com", true, "crash-7", false, false, std::nullopt},
        CrashCardCase{"reportingOff", true, "me@example.com", false, "crash-7", true, false, std::nullopt},
        CrashCardCase{"noCrash", true, "me@example.com", true, std::nullopt, false, false, std::nullopt}),
    [](const auto &param) { return param.param.name; });

// The application's order: error reporting starts (and finds the crash marker
// of the last run) before the model is made, and the model's start asks for
// the card at once. The card shows with the crash's event, which reporting
// hands over on a later turn of the main loop.
TEST(StartupCrashCardOrderTest, TheCardOfACrashOnDiskShowsWithTheRealReporting)
{
    // Takes the place of the reporting service, so envelopes sent to the DSN below stay on this
    // machine.
    quillo::testing::LoopbackHttpServer server;
    server.route("/api/42/envelope/", quillo::testing::HttpResponse::json(200, R"({"id":"x"})"));
    quillo::testing::TempFolder folder;
    const auto marker = folder.path() / "crash-marker";
    // The stream is a temporary and closes at the end of this statement, so the marker is
    // completely written before the integration looks for it.
    std::ofstream(marker) << "signal=11\ntime=1700000000\nrelease=quillo@1.4.2\n";
    const std::map<std::string, std::string> variables{
        {"QUILLO_SENTRY_DSN", "http://publickey@127.0.0.1:" + std::to_string(server.port()) + "/42"},
        {"QUILLO_SENTRY_ENABLE_APP_HANG_TRACKING", "0"}};
    async::ManualClock reportingClock;
    reporting::SentryIntegration::Environment environment;
    // Answers only from the map above. Variables set on the machine that runs the test therefore
    // have no influence.
    environment.env = [variables](const std::string &name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional<std::string>(found->second);
    };
    environment.crashMarkerFile = marker;
    environment.clock = &reportingClock;
    environment.systemSnapshot = [] { return std::map<std::string, std::string>{}; };
    reporting::SentryIntegration integration(std::move(environment));
    // Has to come before the model is made, since this is the step that finds the marker.
    integration.startIfConfigured("me@example.com");
    // No turn of the loop between the reporting start and the model.
    ModelFixtureOptions options;
    options.startObservers = true;
    // Replaces the recording fake, so the model gets the crash from the real integration.
    options.errorReporting = &integration;
    ModelFixture f(options);

    const auto card = hud::DynamicIslandPhase::errorReport(QStringLiteral("Quillo quit unexpectedly"),
                                                           QStringLiteral("Help us fix this by sending a report."), true);
    // The wait is needed because the event comes on a later turn of the loop, after the model has
    // already asked for the card.
    ASSERT_TRUE(waitUntil([&] { return f.recordingHUD.state().phase() == card; }));
    // The marker must be gone once it has been taken up, or the next launch would report the same
    // crash again.
    EXPECT_FALSE(std::filesystem::exists(marker));
    ASSERT_TRUE(integration.crashedEventIdString().has_value());
}

} // namespace
