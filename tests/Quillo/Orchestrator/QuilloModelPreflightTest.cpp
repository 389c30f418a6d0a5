// The press guard on fakes: a running provider switch holds up a cloud
// provider but not the on-device one; no provider runs the automatic fallback
// first and reports the outcome read afterwards; an on-device model that
// cannot run falls back; a missing model opens the transcription page and
// logs its missing files; a blocked account offers the settings; cloud access
// still being prepared starts one refresh.
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>

#include "FakeBuiltinLifecycleProvider.h"
#include "ModelTestFixture.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/auth/CloudTokenCache.h"
#include "quillo/auth/CloudTokenStore.h"
#include "quillo/async/MainThread.h"
#include "quillo/hud/DynamicIslandPhase.h"
#include "quillo/hud/DynamicIslandState.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"
#include "quillo/models/BuiltinModelCatalog.h"
#include "quillo/models/MLXMetalLibraryLocator.h"
#include "quillo/models/MLXModelDirectoryResolver.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using namespace std::chrono_literals;
using quillo::orchestrator::testing::DataHome;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;
using quillo::orchestrator::testing::waitUntil;
using Answer = Result<auth::ProvisionObservationEnvelope, auth::CloudTokenFetchError>;

// Serves both as the configured model name and as the package's directory name under the models
// root.
const char *const kPreflightModel = "qwen3-asr-0.6b-4bit";
const AIProviderConfig kPreflightBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-0000000000E1"), "On-device",
                                         BuiltinProviderConfig{kPreflightModel}};
const AIProviderConfig kPreflightCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-0000000000E2"), "Cloud",
                                       DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};

// The on-device recogniser; its warm-up waits for `release`, so a switch to it
// keeps running until the test lets it end.
using PreflightGatedBuiltin = quillo::orchestrator::testing::FakeBuiltinLifecycleProvider;

struct PreflightFactory : quillo::orchestrator::testing::FakeBuiltinLifecycleFactory {
    PreflightFactory() : FakeBuiltinLifecycleFactory(true) {}
};

// A token backend that answers from a queue, or holds a request until the
// test answers it; it keeps the reason of every request.
class PreflightTokenFetcher final : public auth::CloudTokenFetching {
public:
    std::deque<Answer> queued;
    // Tests read this to tell how many requests were made and whether each came from start-up or
    // from a renewal.
    std::vector<auth::CloudTokenFetchReason> reasons;
    // Built anew for each held request, because an event that was already set would let the next
    // request through at once.
    std::optional<async::OneShotEvent> held;
    std::optional<Answer> heldAnswer;

    QCoro::Task<Answer> fetchTokens(auth::CloudTokenFetchReason reason, async::CancellationToken cancel) override
    {
        // Noted before the queue is looked at, so requests that are held count too.
        reasons.push_back(reason);
        // Queued answers come first and each serves one request; a request is held only when the
        // queue is empty.
        if (!queued.empty()) {
            Answer answer = queued.front();
            queued.pop_front();
            co_return answer;
        }
        held.emplace();
        // The wait is on a copy kept in the coroutine frame, which shares its state with held:
        // setting held wakes it, and replacing held later does not destroy what is being waited
        // on.
        auto event = *held;
        co_await event.wait(cancel);
        // Woken without an answer, as the fixture's destructor does, the request ends as
        // cancelled.
        if (!heldAnswer)
            co_return tl::unexpected(auth::CloudTokenFetchError(async::Error::cancelled()));
        co_return *heldAnswer;
    }
    // Needs a request already held, since it dereferences held; tests wait for the store's
    // activity to change before they call it.
    void answerHeld(Answer answer)
    {
        // Stored before the event is set, because the waiting request may resume at once and reads
        // the answer straight away.
        heldAnswer = std::move(answer);
        held->set();
    }
};

// Text that does not decode fails the test and is printed, then an empty envelope is returned.
// ASSERT cannot be used here, as it only works in functions returning void.
auth::ProvisionObservationEnvelope preflightEnvelope(const std::string &text)
{
    auto decoded = auth::ProvisionObservationEnvelope::decodeText(text);
    EXPECT_TRUE(decoded.has_value()) << text;
    return decoded.value_or(auth::ProvisionObservationEnvelope{});
}

// A reply that holds a DashScope token for an hour of the system clock.
Answer preflightReadyReply()
{
    // Expiry is an absolute time in seconds since the epoch: with a clock at 1000000 the token
    // lasts until 1003600. Taking it from the current time keeps it valid whenever the test runs.
    const auto inAnHour =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count() +
        3600;
    return preflightEnvelope(R"({"status": "ready", "tokens": {"dashscope": {"token": "cloud-token", "expiresAt": )" +
                             std::to_string(inAnHour) + R"(}}, "refreshAfter": )" + std::to_string(inAnHour) + "}");
}

// Holds what a model under test points to and clears the token cache around each test. Fixtures
// made by makeFixture are locals of the test body, so they are gone before these members are.
class PreflightGuardTest : public ::testing::Test {
protected:
    // The cache is shared by the whole process, so a token left by an earlier test could let a
    // cloud provider through here.
    PreflightGuardTest() { auth::CloudTokenCache::shared().setTokens({}); }
    ~PreflightGuardTest() override
    {
        // A request still held is let go while the fetcher and the store exist; members are
        // destroyed only after this body, so the coroutine can wind up on live objects.
        if (fetcher.held && !fetcher.held->isSet())
            fetcher.held->set();
        QCoreApplication::processEvents();
        // Cleared again after the events have run, since those may have stored tokens.
        auth::CloudTokenCache::shared().setTokens({});
    }

    // A model whose permissions are all granted, over these providers with
    // `selected` chosen; the cloud-token store only when asked for.
    std::unique_ptr<ModelFixture> makeFixture(std::vector<AIProviderConfig> providers,
                                              std::optional<Uuid> selected, bool withTokenStore = false,
                                              bool panelHUD = false,
                                              std::function<void(QuilloModel::Options &)> configure = {})
    {
        ModelFixtureOptions options;
        options.panelHUD = panelHUD;
        // The model gets plain pointers to members of this test, which outlive the fixture.
        options.providerFactory = &factory;
        options.cloudTokenStore = withTokenStore ? &store : nullptr;
        options.prepare = [providers, selected](ModelFixture &f) {
            f.providers.setProviders(providers);
            // With nothing selected the setting is left untouched, which is how the tests without
            // a provider begin.
            if (selected)
                f.settingsStore.setTranscribeProviderId(*selected);
            // Everything is granted so that a press gets past the permission check; a test about
            // permissions takes one away afterwards.
            f.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
            f.permissions.accessibility = true;
            f.permissions.inputMonitoring = true;
        };
        options.configureModel = [configure](QuilloModel::Options &model) {
            // Set before the test's own configure runs, so that a test can still override it.
            model.runAutoFallbackSwitchTask = false;
            // Calling an empty std::function throws, and most tests pass none.
            if (configure)
                configure(model);
        };
        return std::make_unique<ModelFixture>(options);
    }

    static std::vector<std::string> hudCalls(const ModelFixture &f) { return f.recordingHUD.calls(); }

    // Declared first, so the model files are in place before the other members are built and go
    // away after them.
    DataHome dataHome{kPreflightModel};
    PreflightFactory factory;
    PreflightTokenFetcher fetcher;
    // Must come after fetcher, whose address it holds: members are destroyed in reverse order, so
    // the store goes first.
    auth::CloudTokenStore store{auth::CloudTokenStoreOptions{&fetcher, {}, {}, nullptr, nullptr, {}}};
};

// Lifecycle gate.

TEST_F(PreflightGuardTest, ARunningSwitchHoldsUpACloudProviderButNotTheOnDeviceOne)
{
    auto f = makeFixture({kPreflightBuiltin, kPreflightCloud}, kPreflightBuiltin.id);
    auto &model = *f->model;
    auto switching = model.switchToDesiredTranscribeProvider();
    // A recorded warm-up shows that the switch has reached the gate, where it stays until release
    // is set.
    ASSERT_TRUE(waitUntil([&] { return !factory.builtin->prewarms.empty(); }));
    ASSERT_TRUE(model.providerLifecycle()->isSwitching());

    // The on-device provider is selected, so the press goes through although the switch to it is
    // not over.
    EXPECT_TRUE(model.ensureReadyForTranscription());
    EXPECT_TRUE(hudCalls(*f).empty());

    // Only the selection changes while the same switch goes on, so the different answer comes from
    // the kind of provider selected.
    f->settingsStore.setTranscribeProviderId(kPreflightCloud.id);
    EXPECT_FALSE(model.ensureReadyForTranscription());
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{"showTransientError(Provider is switching, please wait., nil)"});
    EXPECT_EQ(f->recordingHUD.lastTransientErrorAutoHide(), 2200ms);
    // No page is opened, as waiting is all the user has to do.
    EXPECT_TRUE(f->mainUI.routes.empty());

    // The switch is let go and awaited, so that nothing is still running when the fixture is
    // destroyed.
    factory.builtin->release.set();
    EXPECT_TRUE(QCoro::waitFor(switching));
}

// Automatic fallback.

TEST_F(PreflightGuardTest, NoProviderRunsTheFallbackFirstAndReportsTheOutcomeReadAfterIt)
{
    auto f = makeFixture({}, std::nullopt);
    auto &model = *f->model;
    // Checked first, so that finding a lifecycle after the press proves that the press created it.
    ASSERT_EQ(model.providerLifecycle(), nullptr);

    EXPECT_FALSE(model.ensureReadyForTranscription());

    // The gate was consulted, so the lifecycle now exists.
    EXPECT_NE(model.providerLifecycle(), nullptr);
    const auto lines = f->messagesStartingWith("Auto-fallback:");
    ASSERT_EQ(lines.size(), 1u);
    // Searching backwards from position 0 matches only at the start of the line, which makes this
    // a prefix test; what follows in the line is left open.
    EXPECT_EQ(lines[0].rfind("Auto-fallback: no provider switch effect fallbackChain=missingProvider", 0), 0u) << lines[0];
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{"showTransientError(Select a transcription provider in Quillo., nil)"});
    EXPECT_EQ(f->mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::onboarding});
}

TEST_F(PreflightGuardTest, AProviderThatAppearsDuringTheFallbackIsUsedWithinTheSamePress)
{
    // The fallback reads the machine's verdict after the provider list: the
    // on-device provider arrives only once the fallback has looked.
    ModelFixture *fixture = nullptr;
    // The compatibility check serves as a hook into the middle of the fallback. It holds a
    // reference to the pointer because the fixture does not exist yet when the hook is made.
    auto f = makeFixture({}, std::nullopt, false, false, [&fixture](QuilloModel::Options &model) {
        model.mlxCompatibilityProvider = [&fixture] {
            // The null test covers calls made while the fixture is being built, and the empty-list
            // test keeps the provider from being set again.
            if (fixture && fixture->providers.providers(AIProviderType::transcribe).empty())
                fixture->providers.setProviders({kPreflightBuiltin});
            return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{});
        };
    });
    // From here on the hook can act, so the provider cannot appear before the press.
    fixture = f.get();

    // Succeeds only if the providers are read again after the fallback; an answer kept from before
    // it would still say that there is none.
    EXPECT_TRUE(f->model->ensureReadyForTranscription());
    // The fallback itself found nothing to switch to, so the press owes its success to the second
    // look.
    EXPECT_EQ(f->messagesStartingWith("Auto-fallback: no provider switch effect").size(), 1u);
    EXPECT_TRUE(hudCalls(*f).empty());
    EXPECT_TRUE(f->mainUI.routes.empty());
}

TEST_F(PreflightGuardTest, AnOnDeviceModelTheMachineCannotRunFallsBackAndRefusesThisPress)
{
    auto f = makeFixture({kPreflightBuiltin, kPreflightCloud}, kPreflightBuiltin.id, false, false,
                         [](QuilloModel::Options &model) {
                             model.mlxCompatibilityProvider = [] {
                                 return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::NotAppleSilicon{});
                             };
                         });

    EXPECT_FALSE(f->model->ensureReadyForTranscription());

    // One copy is searched for both lines, as positions can be compared only within the same
    // vector.
    const auto messages = f->messages();
    const auto incompatible = std::find(messages.begin(), messages.end(),
                                        "Preflight: built-in incompatible reason=not_apple_silicon");
    const auto switched = std::find(messages.begin(), messages.end(),
                                    "Auto-fallback: switched to provider=Cloud id=" + kPreflightCloud.id.toString());
    ASSERT_NE(incompatible, messages.end());
    ASSERT_NE(switched, messages.end());
    // The reason has to be logged before the switch it causes, so that the log reads in order.
    EXPECT_LT(incompatible, switched);
    // The selection has already moved to the cloud provider, although this press was still
    // refused.
    EXPECT_EQ(f->settingsStore.transcribeProviderId(), kPreflightCloud.id);
    const auto status = app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::NotAppleSilicon{});
    // The text is taken from the status itself, so new wording there does not break this test.
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{"showTransientError(" + status.userMessage() + ", nil)"});
    EXPECT_TRUE(f->mainUI.routes.empty());
}

// Permissions and the on-device model.

TEST_F(PreflightGuardTest, MissingPermissionsOpenOnboardingWithoutPromptingForAccessibility)
{
    auto f = makeFixture({kPreflightBuiltin}, kPreflightBuiltin.id);
    // Taken away after the fixture is built, so the guard has to read the permission at the press.
    f->permissions.accessibility = false;

    EXPECT_FALSE(f->model->ensureReadyForTranscription());

    // The guard may only look at the permission; the system's prompt must not come up from a
    // press.
    EXPECT_EQ(f->permissions.accessibilityPrompts, 0);
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{"showTransientError(Setup required. Open Quillo to continue., nil)"});
    EXPECT_EQ(f->mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::onboarding});
}

TEST_F(PreflightGuardTest, AMissingModelOpensTheTranscriptionPageAndLogsItsMissingFiles)
{
    const auto package = models::MLXModelDirectoryResolver::modelsRootDirectory() / kPreflightModel;
    // Two files go and the rest of the package stays, so the log must name exactly these two and
    // not the whole package.
    std::filesystem::remove(package / "model.safetensors");
    std::filesystem::remove(package / "merges.txt");
    // A cloud provider is on offer, yet it must not be chosen: unlike a machine that cannot run
    // the model, a missing download can be put right.
    auto f = makeFixture({kPreflightBuiltin, kPreflightCloud}, kPreflightBuiltin.id);

    EXPECT_FALSE(f->model->ensureReadyForTranscription());

    EXPECT_EQ(f->mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::transcribe});
    // Whether the library is found depends on the machine running the test, so the expected word
    // comes from the same locator.
    const std::string metallib = models::MLXMetalLibraryLocator::locate() ? "ok" : "missing";
    EXPECT_EQ(f->messagesStartingWith("Preflight: built-in not ready"),
              std::vector<std::string>{std::string("Preflight: built-in not ready model=") + kPreflightModel +
                                       " resolved=" + kPreflightModel +
                                       " missing=[model.safetensors, merges.txt] metallib=" + metallib});
    EXPECT_EQ(hudCalls(*f),
              std::vector<std::string>{"showTransientError(Download a voice model in Quillo to continue., nil)"});
    // The selection stays: downloading the model is the way on.
    EXPECT_EQ(f->settingsStore.transcribeProviderId(), kPreflightBuiltin.id);
}

TEST_F(PreflightGuardTest, AModelNamedByItsPresetWordIsLoggedWithTheIdentifierItResolvesTo)
{
    const AIProviderConfig preset{kPreflightBuiltin.id, "On-device", BuiltinProviderConfig{"turbo"}};
    // The catalogue is asked for the identifier, so the test does not fix which model the word
    // stands for.
    const auto resolved = models::BuiltinModelCatalog::resolvePresetOrModelId("turbo");
    // Removing the whole directory makes every needed file missing, and it is no error if the
    // directory was never there.
    std::filesystem::remove_all(models::MLXModelDirectoryResolver::modelsRootDirectory() / resolved);
    auto f = makeFixture({preset}, preset.id);

    EXPECT_FALSE(f->model->ensureReadyForTranscription());

    const auto lines = f->messagesStartingWith("Preflight: built-in not ready");
    ASSERT_EQ(lines.size(), 1u);
    // The prefix ends before the part about the Metal library, which differs between machines.
    EXPECT_EQ(lines[0].rfind("Preflight: built-in not ready model=turbo resolved=" + resolved +
                                 " missing=[config.json, model.safetensors, tokenizer.json, vocab.json, merges.txt]",
                             0),
              0u)
        << lines[0];
}

// Cloud access.

TEST_F(PreflightGuardTest, ABlockedAccountShowsAPromptWhoseButtonOpensTheSettings)
{
    // Queued before the refresh: with an empty queue the request would be held and the wait below
    // would not return.
    fetcher.queued.push_back(preflightEnvelope(R"({"status": "blocked", "error": "machine_id_required"})"));
    QCoro::waitFor(store.refresh());
    // The last argument asks for the HUD panel, since this test reads the phase it shows and uses
    // its button.
    auto f = makeFixture({kPreflightCloud}, kPreflightCloud.id, true, true);

    EXPECT_FALSE(f->model->ensureReadyForTranscription());

    // The refusal opens the settings once by itself, before the button is touched.
    EXPECT_EQ(f->mainUI.routes, std::vector<app::MainUIRoute>{app::MainUIRoute::settings});
    ASSERT_EQ(f->panel->state().phase(),
              hud::DynamicIslandPhase::prompt(
                  QStringLiteral("Device ID unavailable. Machine identifier is unavailable. Open Settings to retry."),
                  QStringLiteral("Open Settings")));
    // Calls what the prompt's button is bound to, which adds a second settings route to the one
    // already recorded.
    f->panel->state().onRetry().call();
    EXPECT_EQ(f->mainUI.routes,
              (std::vector<app::MainUIRoute>{app::MainUIRoute::settings, app::MainUIRoute::settings}));
}

TEST_F(PreflightGuardTest, AccessBeingPreparedStartsOneRefreshAndTheNextPressAfterItProceeds)
{
    // The store has fetched nothing yet and the queue is empty, so the refresh set off by the
    // press will be held.
    auto f = makeFixture({kPreflightCloud}, kPreflightCloud.id, true);

    EXPECT_FALSE(f->model->ensureReadyForTranscription());
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{
                                "showTransientError(Preparing cloud access\u2026, Please try again in a moment.)"});
    EXPECT_EQ(f->recordingHUD.lastTransientErrorAutoHide(), 2200ms);
    // The refresh starts after the press has returned, so the test waits for the store to report
    // it.
    ASSERT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::renewing; }));
    EXPECT_EQ(fetcher.reasons, std::vector<auth::CloudTokenFetchReason>{auth::CloudTokenFetchReason::renew});

    // While that refresh runs, another press starts none of its own.
    EXPECT_FALSE(f->model->ensureReadyForTranscription());
    // Gives a second refresh the chance to start before the requests are counted; without this the
    // check could pass too early.
    QCoreApplication::processEvents();
    EXPECT_EQ(fetcher.reasons.size(), 1u);

    // The reply carries a token under "dashscope", the key the selected cloud provider needs.
    fetcher.answerHeld(preflightReadyReply());
    ASSERT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::idle; }));
    // The same model now lets the press through, so the state of cloud access is read at each
    // press.
    EXPECT_TRUE(f->model->ensureReadyForTranscription());
}

TEST_F(PreflightGuardTest, NoRefreshStartsWhileTheFirstProvisioningRuns)
{
    // The queue is empty, so the first provisioning is held and still running when the press
    // comes.
    auto bootstrapping = store.ensureBootstrapped();
    ASSERT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::bootstrapping; }));
    auto f = makeFixture({kPreflightCloud}, kPreflightCloud.id, true);

    EXPECT_FALSE(f->model->ensureReadyForTranscription());
    QCoreApplication::processEvents();

    // The one request is that of the start-up; a refresh set off by the press would add a renewal.
    EXPECT_EQ(fetcher.reasons, std::vector<auth::CloudTokenFetchReason>{auth::CloudTokenFetchReason::startup});
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{
                                "showTransientError(Preparing cloud access\u2026, Please try again in a moment.)"});
    // The provisioning is brought to its end, so that the store is idle when the test is over.
    fetcher.answerHeld(preflightReadyReply());
    EXPECT_TRUE(waitUntil([&] { return store.activity() == app::CloudAccessActivity::idle; }));
}

TEST_F(PreflightGuardTest, AfterTheFirstProvisioningTheProvidersOwnTokenDecides)
{
    // In both cases the reply is good and holds one token; only the key it is filed under differs.
    struct Case {
        const char *key;
        bool proceeds;
        std::vector<std::string> hud;
    };
    const std::vector<Case> cases{
        {"dashscope", true, {}},
        {"openai",
         false,
         {"showTransientError(Cloud engine isn't ready yet., Token is still unavailable. Please try again in a moment.)"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.key);
        // The first case leaves a "dashscope" token in the shared cache, which would let the
        // second case proceed.
        auth::CloudTokenCache::shared().setTokens({});
        // A store of its own for each case, so that provisioning starts from the beginning both
        // times.
        auth::CloudTokenStore provisioned(auth::CloudTokenStoreOptions{&fetcher, {}, {}, nullptr, nullptr, {}});
        const auto inAnHour = std::to_string(
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() +
            3600);
        fetcher.queued.push_back(preflightEnvelope(std::string(R"({"status": "ready", "tokens": {")") + c.key +
                                                   R"(": {"token": "t", "expiresAt": )" + inAnHour +
                                                   R"(}}, "refreshAfter": )" + inAnHour + "}"));
        bool done = false;
        provisioned.ensureBootstrapped().then([&done](app::CloudAccessBootstrapOutcome) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        // Holds for the "openai" case too: provisioning is complete there, so the refusal comes
        // from the provider's own missing token and not from access still being prepared.
        ASSERT_TRUE(std::holds_alternative<app::CloudAccessBootstrapState::Completed>(
            provisioned.bootstrapState().value()));

        // Built by hand, because makeFixture can only pass the store that belongs to the test
        // class.
        ModelFixtureOptions options;
        options.cloudTokenStore = &provisioned;
        options.prepare = [](ModelFixture &f) {
            f.providers.setProviders({kPreflightCloud});
            f.settingsStore.setTranscribeProviderId(kPreflightCloud.id);
            f.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
            f.permissions.accessibility = true;
            f.permissions.inputMonitoring = true;
        };
        // Declared after the store it points to, so it is destroyed first.
        ModelFixture f(options);

        EXPECT_EQ(f.model->ensureReadyForTranscription(), c.proceeds);
        EXPECT_EQ(f.recordingHUD.calls(), c.hud);
    }
}

TEST_F(PreflightGuardTest, WithoutATokenStoreACloudProviderIsRefusedAsPreparing)
{
    // By default makeFixture passes no store, so the model has nothing to ask for a token or to
    // refresh.
    auto f = makeFixture({kPreflightCloud}, kPreflightCloud.id);

    EXPECT_FALSE(f->model->ensureReadyForTranscription());
    // Lets queued work run first, so that a request started late would still be seen by the check
    // below.
    QCoreApplication::processEvents();

    EXPECT_TRUE(fetcher.reasons.empty());
    EXPECT_EQ(hudCalls(*f), std::vector<std::string>{
                                "showTransientError(Preparing cloud access\u2026, Please try again in a moment.)"});
}

// A press the guard refuses through the coordinator, as the hotkey makes it,
// shows why in the HUD panel and the panel keeps showing it once everything
// the refusal set off (a token refresh, its observers) has run.
TEST_F(PreflightGuardTest, ARefusedPressShowsWhyInTheHUD)
{
    struct Case {
        const char *name;
        bool tokensFail; // else the provisioning is still running
    };
    // The two cases reach the press differently: in one the refresh has already failed, in the
    // other no answer has come.
    for (const Case c : {Case{"tokens cannot be had", true}, Case{"tokens still being provisioned", false}}) {
        SCOPED_TRACE(c.name);
        auth::CloudTokenCache::shared().setTokens({});
        // Its own fetcher, so that neither queued failures nor a held request carries over into
        // the next case.
        PreflightTokenFetcher tokens;
        // Several failures are queued because a request that finds the queue empty is held, and
        // the wait for the refresh would then not end. When tokens are not meant to fail the loop
        // adds none.
        for (int i = 0; i < 4 && c.tokensFail; ++i)
            tokens.queued.push_back(
                tl::unexpected(auth::CloudTokenFetchError(async::Error{"test", 1, async::ErrorKind::Network, "offline"})));
        auth::CloudTokenStore tokenStore{auth::CloudTokenStoreOptions{&tokens, {}, {}, nullptr, nullptr, {}}};
        // The failure is complete before the press; in the other case the first request is still
        // to come and will be held.
        if (c.tokensFail)
            QCoro::waitFor(tokenStore.refresh());
        ModelFixtureOptions options;
        // The panel is used because the test is about what stays on show, and later events could
        // replace it.
        options.panelHUD = true;
        options.providerFactory = &factory;
        options.cloudTokenStore = &tokenStore;
        options.prepare = [](ModelFixture &f) {
            f.providers.setProviders({kPreflightCloud});
            f.settingsStore.setTranscribeProviderId(kPreflightCloud.id);
            f.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
            f.permissions.accessibility = true;
            f.permissions.inputMonitoring = true;
        };
        ModelFixture f(options);
        auto &coordinator = f.model->ensureInteractionCoordinator();

        coordinator.onDown(false);
        // Runs what the press has set off before the key goes up, so the refusal is dealt with
        // while the key is still down.
        async::drainEvents();
        coordinator.onUp();
        async::drainEvents();

        // A refused press must not leave the coordinator in a session that the next press would
        // run into.
        EXPECT_EQ(coordinator.runtimeSnapshot().phase.kind, app::PushToTalkPhase::Kind::idle);
        const auto phase = f.panel->state().phase();
        // Either kind tells the user why; which of the two appears is left open, and any other
        // phase means the reason was lost.
        EXPECT_TRUE(phase.kind() == hud::DynamicIslandPhase::Kind::Error ||
                    phase.kind() == hud::DynamicIslandPhase::Kind::Prompt)
            << "the HUD shows " << static_cast<int>(phase.kind());
        // A request still held is woken without an answer and so ends as cancelled, while the
        // fetcher and the store are still there.
        if (tokens.held && !tokens.held->isSet())
            tokens.held->set();
        // Lets the woken request finish before the locals of this case are destroyed.
        QCoreApplication::processEvents();
    }
}

} // namespace
