// The provider lifecycle on fakes: the first synchronisation prepares the
// on-device model through the warm-up coordinator, a selection change during
// a dictation ends it first, a newer switch supersedes an older one; the
// switch entry, the phase and the transport supplier.
#include <QCoreApplication>
#include <QDeadlineTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "FakeBuiltinLifecycleProvider.h"
#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/async/OneShotEvent.h"
#include "quillo/mainui/dashboard/viewmodels/EngineSelectionViewModel.h"
#include "quillo/models/BuiltinModelInstalling.h"
#include "quillo/core/TranscriptionStream.h"
#include "quillo/inference/transcribe/TranscribeProviderResolver.h"
#include "quillo/inference/transcribe/ondevice/BuiltinModelLifecycleProviding.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "quillo/models/MLXModelDirectoryResolver.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

// The same id goes into the provider configuration, the data home and the expected log texts, so
// the tests hold only while all of them use this constant.
const char *const kModel = "qwen3-asr-0.6b-4bit";
// Selection goes by id, so the configurations here need distinct ones. The parse results are
// dereferenced unchecked while statics are initialised, so each literal must stay a well-formed
// UUID.
const AIProviderConfig kBuiltin{*Uuid::parse("AAAAAAAA-0000-0000-0000-00000000000A"), "On-device",
                                BuiltinProviderConfig{kModel}};
const AIProviderConfig kCloud{*Uuid::parse("CCCCCCCC-0000-0000-0000-00000000000C"), "Cloud",
                              DashScopeRealtimeProviderConfig{"qwen3-asr-flash-realtime"}};
const AIProviderConfig kCloudB{*Uuid::parse("DDDDDDDD-0000-0000-0000-00000000000D"), "Cloud B",
                               DashScopeRealtimeProviderConfig{"paraformer-realtime-v2"}};

using quillo::orchestrator::testing::waitUntil;

// Fills the return type that the provider interface demands. If a test did read it, the stream
// would end with providerUnavailable and deliver no text.
core::TranscriptionPartStream failingStream()
{
    return core::TranscriptionStream::make(
        [](core::TranscriptionStreamContinuation, async::CancellationToken) -> QCoro::Task<core::TranscriptionProducerResult> {
            co_return tl::unexpected(InferenceError::providerUnavailable("not used here"));
        });
}

using FakeBuiltinProvider = quillo::orchestrator::testing::FakeBuiltinLifecycleProvider;

using FakeFactory = quillo::orchestrator::testing::FakeBuiltinLifecycleFactory;

using quillo::orchestrator::testing::DataHome;

// Each test keeps its model fixture as a local variable, so the model is destroyed before the
// factory whose address it was given. Moving the fixture into a member declared above the factory
// would reverse that.
class ProviderLifecycleTest : public ::testing::Test {
protected:
    // With observers started, the model synchronises by itself and reacts to later changes of the
    // settings. Without them, a test has to call switchToDesiredTranscribeProvider itself and so
    // decides when each switch begins.
    std::unique_ptr<ModelFixture> makeFixture(bool startObservers, const AIProviderConfig &selected)
    {
        ModelFixtureOptions options;
        options.startObservers = startObservers;
        options.providerFactory = &factory;
        // The selection is captured by value because the callback is stored in the options and
        // must not depend on the caller's reference.
        options.prepare = [selected](ModelFixture &fixture) {
            fixture.providers.setProviders({kBuiltin, kCloud, kCloudB});
            fixture.settingsStore.setTranscribeProviderId(selected.id);
        };
        return std::make_unique<ModelFixture>(options);
    }
    // Compares the whole phase, so a switch still under way, or idleness on another target, counts
    // as false. Reading the phase also creates the lifecycle when there is none yet, so polling
    // with this helper is not free of side effects.
    static bool isIdleOn(QuilloModel &model, const core::ProviderTarget &target)
    {
        return model.providerSwitchPhase() == core::LifecyclePhase(core::LifecycleIdle{target});
    }
    // Expected targets come from the production resolver, so these tests compare which provider
    // was chosen and do not pin how a target is built from its configuration.
    static core::ProviderTarget targetOf(const AIProviderConfig &config)
    {
        return inference::transcribe::TranscribeProviderResolver::target(config);
    }

    DataHome dataHome{kModel};
    FakeFactory factory;
};

TEST_F(ProviderLifecycleTest, StartWithTheBuiltinProviderPreparesItThroughTheWarmupAndEvictsNothing)
{
    auto fixture = makeFixture(true, kBuiltin);
    auto &model = *fixture->model;
    // The log and the prewarm list are read only after the phase has settled; before that they
    // could still be empty.
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kBuiltin)); }));
    EXPECT_FALSE(factory.builtin->prewarms.empty());
    // Only the first prewarm and the first start message are pinned; later ones would not fail the
    // test.
    EXPECT_EQ(factory.builtin->prewarms.front(), kModel);
    const auto starts = fixture->messagesStartingWith("Warmup: starting (source=settingsSwitch");
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front(), std::string("Warmup: starting (source=settingsSwitch, model=") + kModel + ")");
    // The first synchronisation starts from no provider at all, so there is no cached one to
    // evict.
    EXPECT_TRUE(fixture->messagesStartingWith("Provider switch: evicted").empty());
    // The settings-switch source shows nothing in the HUD.
    for (const auto &call : fixture->recordingHUD.calls())
        EXPECT_EQ(call.rfind("showBoot", 0), std::string::npos) << call;
}

// A stale selection that names a chat provider (one of the compose models)
// is no engine: the lifecycle and the warm-up choose among the transcription
// providers, as every other path does, and land on the fallback there.
TEST_F(ProviderLifecycleTest, ASelectionOfAChatProviderNeverBecomesTheEngine)
{
    const AIProviderConfig chat{*Uuid::parse("EEEEEEEE-0000-0000-0000-00000000000E"), "Chat",
                                OpenAIChatProviderConfig("https://chat.example.com/v1", "chat-model")};
    ModelFixtureOptions options;
    options.startObservers = true;
    options.providerFactory = &factory;
    options.prepare = [chat](ModelFixture &f) {
        // The on-device provider stands ahead of the cloud one in the list, yet the cloud one is
        // expected below. The fallback is therefore not simply the first transcription provider in
        // list order.
        f.providers.setProviders({chat, kBuiltin, kCloud});
        f.settingsStore.setTranscribeProviderId(chat.id);
    };
    auto fixture = std::make_unique<ModelFixture>(options);
    auto &model = *fixture->model;
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kCloud)); }));
    // The on-device model must not be touched even briefly on the way to the fallback, which a
    // check of the final phase alone would miss.
    EXPECT_TRUE(fixture->messagesStartingWith("Warmup: starting").empty());
}

TEST_F(ProviderLifecycleTest, ASelectionChangeDuringADictationConvergesItFirst)
{
    auto fixture = makeFixture(true, kBuiltin);
    auto &model = *fixture->model;
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kBuiltin)); }));
    // Marks session 5 as active in the session state without a key press or a recorder. Waiting
    // for idle first matters, because the rule that ends a session compares against the target the
    // lifecycle already rests on.
    model.beginPushToTalkSessionState(5, std::nullopt, std::nullopt);

    fixture->settingsStore.setTranscribeProviderId(kCloud.id);
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kCloud)); }));
    // Comparing the whole list demands exactly one convergence. The message carries 5 from the
    // session begun above and 0 for compose, since no compose session was started.
    EXPECT_EQ(fixture->messagesStartingWith("Interaction: converge"),
              std::vector<std::string>{"Interaction: converge reason=provider-switch ptt_sid=5 compose_sid=0"});
    // Zero stands for no active push-to-talk session, so the dictation was really ended and not
    // merely logged.
    EXPECT_EQ(model.interactionDomain().sessionState.activePushToTalkSessionID(), 0u);
    // The evicted provider is the one being left, the on-device one, and it is evicted exactly
    // once.
    EXPECT_EQ(fixture->messagesStartingWith("Provider switch: evicted cached provider from "),
              std::vector<std::string>{"Provider switch: evicted cached provider from " +
                                       targetOf(kBuiltin).debugDescription()});
}

TEST_F(ProviderLifecycleTest, SwitchingWithoutADictationOrToTheSameTargetConvergesNothing)
{
    auto fixture = makeFixture(true, kCloud);
    auto &model = *fixture->model;
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kCloud)); }));
    // This first half is a real change of target, but with no session active, so the later check
    // for an empty convergence log covers it too.
    fixture->settingsStore.setTranscribeProviderId(kCloudB.id);
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kCloudB)); }));

    // A dictation runs; the provider list changes but the selection stays.
    model.beginPushToTalkSessionState(6, std::nullopt, std::nullopt);
    // The switch above may already have logged evictions, so the count is taken here and compared
    // afterwards instead of expecting none.
    const auto evictions = fixture->messagesStartingWith("Provider switch: evicted").size();
    // The edited entry is not the selected one, so the desired target stays Cloud B although the
    // provider list has changed.
    auto edited = kCloud;
    edited.name = "Cloud renamed";
    fixture->providers.update(edited);
    // Without this turn the checks below would pass before the observation had seen the edit, and
    // would prove nothing.
    QCoreApplication::processEvents(); // the change reaches the observation in the next turn
    EXPECT_TRUE(isIdleOn(model, targetOf(kCloudB)));
    EXPECT_TRUE(fixture->messagesStartingWith("Interaction: converge").empty());
    EXPECT_EQ(model.interactionDomain().sessionState.activePushToTalkSessionID(), 6u);
    EXPECT_EQ(fixture->messagesStartingWith("Provider switch: evicted").size(), evictions);
}

TEST_F(ProviderLifecycleTest, ANewerSwitchSupersedesTheOlderOne)
{
    // Observers stay off so that writing the new selection below does not start a switch of its
    // own; the two explicit calls are the only ones.
    auto fixture = makeFixture(false, kBuiltin);
    auto &model = *fixture->model;
    // The gate holds the on-device prewarm until release is set, which keeps the first switch in
    // flight for as long as the test needs.
    factory.builtin->gated = true;

    auto first = model.switchToDesiredTranscribeProvider();
    // The older switch must have reached its prewarm before the selection changes; otherwise it
    // could read the new selection and there would be nothing to supersede.
    ASSERT_TRUE(waitUntil([&] { return !factory.builtin->prewarms.empty(); }));
    fixture->settingsStore.setTranscribeProviderId(kCloud.id);
    auto second = model.switchToDesiredTranscribeProvider();
    // Released only after the second switch exists, so the older one comes back from its prewarm
    // to find itself already replaced.
    factory.builtin->release.set();

    const auto secondResult = QCoro::waitFor(second);
    const auto firstResult = QCoro::waitFor(first);
    EXPECT_TRUE(secondResult);
    ASSERT_FALSE(firstResult);
    // The older caller gets an error of kind cancelled, not a success for a target that is no
    // longer wanted, while the phase ends on the newer target.
    EXPECT_EQ(firstResult.error().kind, core::SwitchErrorKind::cancelled);
    EXPECT_TRUE(isIdleOn(model, targetOf(kCloud)));
}

TEST_F(ProviderLifecycleTest, ThePhaseBeforeAnythingElseIsIdleOnNone)
{
    auto fixture = makeFixture(false, kBuiltin);
    // This check has to come before the phase is read, because that read is what creates the
    // lifecycle, as the last line confirms.
    EXPECT_FALSE(fixture->model->providerLifecycle());
    EXPECT_EQ(fixture->model->providerSwitchPhase(),
              core::LifecyclePhase(core::LifecycleIdle{core::ProviderTarget::none()}));
    EXPECT_TRUE(fixture->model->providerLifecycle());
}

TEST_F(ProviderLifecycleTest, ConvergenceRuleFollowsTheLifecyclePhase)
{
    auto fixture = makeFixture(false, kBuiltin);
    auto &model = *fixture->model;
    const auto builtin = targetOf(kBuiltin);
    const auto cloud = targetOf(kCloud);
    // No lifecycle, or no session: never.
    EXPECT_FALSE(model.shouldConvergeInteractionBeforeProviderSwitch(cloud));
    // The compose session stays active to the end of the test, so from here on the answers differ
    // only through the lifecycle phase and the target asked about. It also shows that the rule is
    // not limited to push-to-talk.
    model.beginComposeSessionState(2, std::nullopt, std::nullopt);
    EXPECT_FALSE(model.shouldConvergeInteractionBeforeProviderSwitch(cloud));
    // Idle on none: nothing runs on a provider yet.
    model.ensureProviderLifecycle();
    EXPECT_FALSE(model.shouldConvergeInteractionBeforeProviderSwitch(cloud));
    // Runs the switch to its end, leaving the lifecycle idle on the on-device target. Asking for
    // that same target then gives false, and asking for the cloud one gives true.
    ASSERT_TRUE(QCoro::waitFor(model.switchToDesiredTranscribeProvider()));
    EXPECT_FALSE(model.shouldConvergeInteractionBeforeProviderSwitch(builtin));
    EXPECT_TRUE(model.shouldConvergeInteractionBeforeProviderSwitch(cloud));
}

// The transport supplier.

class StreamingProvider final : public core::InferenceProvider,
                                public inference::transcribe::session::SessionTransportProviding {
public:
    std::string identifier() const override { return "realtime-dashscope"; }
    QCoro::Task<bool> isAvailable() override { co_return true; }
    core::TranscriptionPartStream transcribe(core::AudioChunkStream, AudioFormat, TranscriptionOptions) override
    {
        return failingStream();
    }
    // Counts the requests and returns null; the supplier test needs the count alone and never uses
    // a transport.
    std::unique_ptr<inference::transcribe::session::SessionTransporting> makeSessionTransport() override
    {
        ++made;
        return nullptr;
    }
    int made = 0;
};

TEST(TransportSupplierTest, EachCallMakesANewTransport)
{
    ModelFixture fixture;
    auto provider = std::make_shared<StreamingProvider>();
    auto supplier = fixture.model->makeSessionTransportSupplier(provider);
    ASSERT_TRUE(supplier);
    (*supplier)();
    (*supplier)();
    // Two calls must reach the provider twice; a supplier that kept its first transport would
    // leave the count at 1.
    EXPECT_EQ(provider->made, 2);
}

TEST(TransportSupplierTest, ARecogniserWithoutSessionTransportIsRefused)
{
    ModelFixture fixture;
    // The on-device fake does not offer session transport. The refusal comes when the supplier is
    // requested, so a caller learns of it before any session tries to open a transport.
    const auto supplier = fixture.model->makeSessionTransportSupplier(std::make_shared<FakeBuiltinProvider>());
    ASSERT_FALSE(supplier);
    EXPECT_EQ(supplier.error().kind(), InferenceError::Kind::providerUnavailable);
    EXPECT_EQ(supplier.error().detail(), "Provider does not support session transport");
}

} // namespace

namespace {

class NoInstaller final : public models::BuiltinModelInstalling {
public:
    QCoro::Task<Result<void, models::BuiltinModelInstallerError>> install(models::ModelPreset, models::InstallProgress,
                                                                         async::CancellationToken) override
    {
        // An attempt to install ends as cancelled, so the engine page cannot bring in a model
        // during this test.
        co_return tl::unexpected(models::BuiltinModelInstallerError::cancelledError());
    }
};

// The engine page only writes the selection; the model's observation moves
// the lifecycle.
TEST_F(ProviderLifecycleTest, PickingTheBuiltinEngineOnTheEnginePageMovesTheLifecycle)
{
    auto fixture = makeFixture(true, kCloud);
    auto &model = *fixture->model;
    ASSERT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kCloud)); }));

    mainui::dashboard::viewmodels::EngineSelectionViewModel::Dependencies deps;
    deps.builtinModelInstaller = std::make_unique<NoInstaller>();
    // Reports success without switching anything. The lifecycle can then move only through the
    // model's own observation of the settings, which is what the test is about.
    deps.switchToSelectedProvider = [](async::CancellationToken) -> QCoro::Task<async::AsyncResult<void>> {
        co_return async::AsyncResult<void>{};
    };
    deps.compatibility = [] { return app::MLXCompatibilityStatus(app::MLXCompatibilityStatus::Compatible{}); };
    deps.modelsRoot = models::MLXModelDirectoryResolver::modelsRootDirectory();
    // The page works on the same settings store and provider list as the model, so its write is
    // visible to the model's observers.
    mainui::dashboard::viewmodels::EngineSelectionViewModel page(fixture->settingsStore, fixture->providers,
                                                                 std::move(deps));
    page.applyEngineSelection(domain::transcribe::EngineType::mlx, domain::transcribe::EngineType::mlx, false);
    // The selection must be written by the time the call returns; the lifecycle follows later,
    // hence the wait on the next line.
    ASSERT_EQ(fixture->settingsStore.transcribeProviderId(), kBuiltin.id);
    EXPECT_TRUE(waitUntil([&] { return isIdleOn(model, targetOf(kBuiltin)); }));
    // Lets queued work run while the page and the model still exist, before both are destroyed at
    // the end of the scope.
    async::drainEvents();
}

} // namespace

TEST_F(ProviderLifecycleTest, AFailedForegroundWarmupIsReportedWithFeedbackTiedToTheReport)
{
    // Set before the model is built, so the warm-up made by the starting synchronisation meets the
    // same failure as the foreground one.
    factory.builtin->failure = InferenceError::transcriptionFailed("weights unreadable");
    auto fixture = makeFixture(true, kBuiltin);
    // Turns reporting on in the fake; the test after this one leaves it alone and expects no
    // report.
    fixture->reporting.started = true;
    auto &coordinator = *fixture->model->startupAndObservationDomain().startupState.builtinWarmupCoordinator;

    bool done = false;
    // The coroutine reaches its captures through this closure, so the closure has to be a named
    // local that outlives the task, not a temporary.
    auto ensure = [&]() -> QCoro::Task<> {
        auto result = co_await coordinator.ensureReadyForUse(kModel, startup::WarmupSource::foreground);
        EXPECT_FALSE(result.has_value());
        done = true;
    };
    auto task = ensure();
    // The end of the warm-up does not by itself show that the feedback has been sent, so the wait
    // covers both.
    ASSERT_TRUE(waitUntil([&] { return done && !fixture->reporting.feedback.empty(); }));

    ASSERT_FALSE(fixture->reporting.captures.empty());
    // The latest capture is taken because the starting synchronisation also warms up the failing
    // model and could have left an earlier one.
    const auto &capture = fixture->reporting.captures.back();
    EXPECT_EQ(capture.category, reporting::ReportCategory::warmup);
    EXPECT_EQ(capture.error.domain, "InferenceError");
    EXPECT_EQ(capture.error.description, "Transcription failed: weights unreadable");
    // The report names the provider as configured, by its display name and model id, not by its
    // UUID.
    EXPECT_EQ(capture.providerName, std::optional<std::string>("On-device"));
    EXPECT_EQ(capture.providerModel, std::optional<std::string>(kModel));
    const auto &feedback = fixture->reporting.feedback.back();
    EXPECT_EQ(feedback.message, "Auto-reported warmup error");
    EXPECT_EQ(feedback.source, "custom");
    // The feedback has to carry the id of the reported event; without it the message could not be
    // matched to the error.
    EXPECT_EQ(feedback.associatedEventId, std::optional<std::string>("event-1"));
}

TEST_F(ProviderLifecycleTest, AFailedWarmupIsNotReportedWhileReportingIsOff)
{
    factory.builtin->failure = InferenceError::transcriptionFailed("weights unreadable");
    // Reporting is left as the fixture sets it up, which is the only difference in setup from the
    // test above.
    auto fixture = makeFixture(true, kBuiltin);
    auto &coordinator = *fixture->model->startupAndObservationDomain().startupState.builtinWarmupCoordinator;

    bool done = false;
    auto ensure = [&]() -> QCoro::Task<> {
        co_await coordinator.ensureReadyForUse(kModel, startup::WarmupSource::foreground);
        done = true;
    };
    auto task = ensure();
    // The log line shows that the failure was handled before the empty lists are checked. Its
    // foreground source keeps a failure of the starting synchronisation from satisfying the wait
    // too early.
    ASSERT_TRUE(waitUntil([&] { return done && !fixture->messagesStartingWith("Warmup failed (source=foreground").empty(); }));
    EXPECT_TRUE(fixture->reporting.captures.empty());
    EXPECT_TRUE(fixture->reporting.feedback.empty());
}
