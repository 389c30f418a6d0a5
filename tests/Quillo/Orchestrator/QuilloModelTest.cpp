// The model's initialisation, its session-state operations, the panel HUD's
// callbacks and the cancellation-like test, on fakes.
#include <QSignalSpy>

#include <gtest/gtest.h>

#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;

// Fills in the provider identifier alone and leaves the other fields at their defaults. That is
// enough here, because the session tests tell policies apart by this one field.
app::FrozenSessionPolicy policyFor(const char *provider)
{
    app::FrozenSessionPolicy policy;
    policy.providerIdentifier = provider;
    return policy;
}

// The cancellation-like test.

struct CancellationCase {
    // Becomes the last part of the generated test name, so each row needs its own, made of
    // letters, digits and underscores only; GoogleTest rejects duplicates and other characters.
    const char *name;
    // Takes an inference error, an async::Error or a Qt network error code, so one table can feed
    // all three families to the same classifier.
    QuilloModel::ErrorValue error;
    bool expected;
};

// Has no state of its own: each row of the table below becomes a separate test, and a
// misclassified error fails under its own name without stopping the others.
class CancellationLikeTest : public ::testing::TestWithParam<CancellationCase> {};

TEST_P(CancellationLikeTest, Classifies)
{
    EXPECT_EQ(QuilloModel::isCancellationLike(GetParam().error), GetParam().expected);
}

// Builds an async::Error whose message is the fixed text "failed", so the outcome can depend only
// on domain, code and kind. The default kind, Internal, is not a cancellation, which leaves the
// decision to domain and code.
async::Error uniform(std::string domain, int code, async::ErrorKind kind = async::ErrorKind::Internal)
{
    return {std::move(domain), code, kind, "failed"};
}

// The rows pin down what counts as a cancellation. For an async::Error the Cancelled kind is
// enough, whatever the domain or code ("quillo.audio", 7). With another kind, the code must be 1
// and the domain must mention cancelling, in any of the spellings listed: "Speech.CANCELLED" with
// 1 passes, "Speech.Cancelled" with 2 does not, nor does "quillo.network" with 1. Message text
// does not count, as the network error "cancelled by peer" shows. Timeouts are rejected in all
// three families.
INSTANTIATE_TEST_SUITE_P(
    Rules, CancellationLikeTest,
    ::testing::Values(
        CancellationCase{"inference_cancelled", InferenceError::cancelled(), true},
        CancellationCase{"inference_timeout_is_not", InferenceError::timeout(), false},
        CancellationCase{"inference_network_error_is_not", InferenceError::networkError("cancelled by peer"), false},
        CancellationCase{"uniform_cancelled_kind", async::Error::cancelled(), true},
        CancellationCase{"uniform_cancelled_kind_any_domain", uniform("quillo.audio", 7, async::ErrorKind::Cancelled),
                         true},
        CancellationCase{"uniform_timeout_is_not", async::Error::timeout(), false},
        CancellationCase{"code_1_domain_with_capital_cancelled", uniform("Speech.CANCELLED", 1), true},
        CancellationCase{"code_1_domain_with_cancellation", uniform("TaskCancellationDomain", 1), true},
        CancellationCase{"code_1_domain_with_american_spelling", uniform("request.canceled", 1), true},
        CancellationCase{"code_2_with_cancel_domain_is_not", uniform("Speech.Cancelled", 2), false},
        CancellationCase{"code_1_other_domain_is_not", uniform("quillo.network", 1), false},
        CancellationCase{"network_operation_cancelled", QNetworkReply::OperationCanceledError, true},
        CancellationCase{"network_timeout_is_not", QNetworkReply::TimeoutError, false},
        CancellationCase{"network_refused_is_not", QNetworkReply::ConnectionRefusedError, false}),
    [](const auto &row) { return std::string(row.param.name); });

// Initialisation.

TEST(QuilloModelInitTest, WritesTheStartLinesInOrder)
{
    ModelFixture fixture;
    // The path is an optional that is dereferenced below, so the test stops here if there is none.
    // It is read from the logger rather than written out, as it belongs to this fixture.
    const auto path = fixture.logger.logFilePath();
    ASSERT_TRUE(path);
    const std::vector<std::string> expected{"App starting…", "Bundle: org.quillo.Quillo", "Version: 1.4.2",
                                            "Executable: /usr/bin/quillo", "Log file: " + *path};
    EXPECT_EQ(fixture.messages(), expected);
}

TEST(QuilloModelInitTest, SkipsTheStartLinesOfAbsentValues)
{
    ModelFixtureOptions options;
    // Identifier and version are absent, so their two lines are left out altogether instead of
    // being printed with a placeholder, and the remaining lines keep their order. The version
    // getter, by contrast, has to return something and falls back to "?".
    options.bundle = BundleInfo{std::nullopt, std::nullopt, "/opt/quillo/bin/quillo"};
    ModelFixture fixture(options);
    const std::vector<std::string> expected{"App starting…", "Executable: /opt/quillo/bin/quillo",
                                            "Log file: " + *fixture.logger.logFilePath()};
    EXPECT_EQ(fixture.messages(), expected);
    EXPECT_EQ(fixture.model->appVersion(), "?");
}

TEST(QuilloModelInitTest, BundleFactsComeFromTextValuesOnly)
{
    // The version is stored as the double 2.0. The conversion does not format it as "2.0" but
    // treats the entry as absent, just like the executable path passed as nullopt.
    reporting::ApplicationInfo info{{"CFBundleIdentifier", std::string("org.quillo.Quillo")},
                                    {"CFBundleShortVersionString", 2.0}};
    const auto bundle = BundleInfo::from(info, std::nullopt);
    EXPECT_EQ(bundle.identifier, "org.quillo.Quillo");
    EXPECT_FALSE(bundle.shortVersion); // a number is not a version text
    EXPECT_FALSE(bundle.executablePath);
}

TEST(QuilloModelInitTest, PassiveModelStartsNoTaskAndNoCoordinator)
{
    // Built with the default options, so nothing has asked for the observers. The checks that
    // follow confirm that each task slot and coordinator is still empty after construction.
    ModelFixture fixture;
    auto &model = *fixture.model;
    const auto &startup = model.startupAndObservationDomain().startupState;
    const auto &observation = model.startupAndObservationDomain().observationState;
    EXPECT_FALSE(model.interactionCoordinator());
    EXPECT_FALSE(startup.startupCoordinator);
    EXPECT_FALSE(startup.builtinWarmupCoordinator);
    EXPECT_FALSE(startup.startupReadyTask);
    EXPECT_FALSE(observation.settingsObservationTask);
    EXPECT_FALSE(observation.composeModeObservationTask);
    EXPECT_FALSE(observation.cloudTokenObservationTask);
    EXPECT_FALSE(model.providerLifecycle());
    EXPECT_FALSE(model.transcriptionLifecycleDomain().providerLifecycleState().observationTask);
    // The recorder's events reach the model all the same.
    EXPECT_TRUE(bool(fixture.recorder.eventObserver()));
    // The coordinator appears when an operation asks for it.
    model.ensureInteractionCoordinator();
    // The plain getter does not create the coordinator: it was empty above and is filled only
    // after the ensure call. Code that needs a coordinator has to ensure it first.
    EXPECT_TRUE(model.interactionCoordinator());
}

TEST(QuilloModelInitTest, ObservingModelStartsItsLoopsAndTheCoordinator)
{
    ModelFixtureOptions options;
    options.startObservers = true;
    // The checks follow construction directly, so the loops must already be held in their slots
    // once the fixture is ready.
    ModelFixture fixture(options);
    auto &model = *fixture.model;
    const auto &observation = model.startupAndObservationDomain().observationState;
    EXPECT_TRUE(observation.settingsObservationTask);
    EXPECT_TRUE(observation.composeModeObservationTask);
    EXPECT_TRUE(observation.cloudTokenObservationTask);
    EXPECT_TRUE(model.transcriptionLifecycleDomain().providerLifecycleState().observationTask);
    EXPECT_TRUE(model.providerLifecycle());
    EXPECT_TRUE(model.startupAndObservationDomain().startupState.builtinWarmupCoordinator);
    // The settings loop's first pass made the interaction coordinator.
    EXPECT_TRUE(model.interactionCoordinator());
}

TEST(QuilloModelInitTest, TasksOfAGoneModelEndWithoutEffect)
{
    ModelFixtureOptions options;
    options.startObservers = true;
    ModelFixture fixture(options);
    // The copy has to be taken before the model is reset, since the reset empties the recorder's
    // slot. It stands for an event that is already on its way while the model goes away.
    auto observer = fixture.recorder.eventObserver();
    fixture.model.reset();
    // The observer was withdrawn; a copy taken before does nothing.
    EXPECT_FALSE(bool(fixture.recorder.eventObserver()));
    // No expectation follows: the test passes when this call returns. The callback must therefore
    // notice that its model is gone and not reach into the destroyed object.
    observer(audio::AudioRecordingEvent(
        audio::CaptureStarted{audio::AudioInputDeviceSnapshot("mic", std::nullopt, 48000, 1), audio::AudioCaptureMode::file}));
}

TEST(QuilloModelInitTest, LastTranscriptionNotifiesOnlyOnChange)
{
    ModelFixture fixture;
    // Attached before the first change so that no signal is missed. The count goes 1 for "hello",
    // still 1 for the equal text, 2 for "world" and 3 for nullopt, so clearing the text counts as
    // a change too.
    QSignalSpy changed(fixture.model.get(), &QuilloModel::lastTranscriptionChanged);
    fixture.model->setLastTranscription("hello");
    fixture.model->setLastTranscription("hello");
    EXPECT_EQ(changed.count(), 1);
    fixture.model->setLastTranscription("world");
    fixture.model->setLastTranscription(std::nullopt);
    EXPECT_EQ(changed.count(), 3);
}

// Session-state operations.

TEST(QuilloModelSessionTest, BeginAdvancesTheGenerationAndDropsTheOlderSessionsPolicy)
{
    ModelFixture fixture;
    auto &model = *fixture.model;
    auto &state = model.interactionDomain().sessionState;
    // The returned number is the generation, not the session identifier: sessions 4 and 5 give
    // generations 1 and 2.
    EXPECT_EQ(model.beginPushToTalkSessionState(4, std::nullopt, policyFor("local-mlx")), 1u);
    EXPECT_EQ(model.beginPushToTalkSessionState(5, app::CapturedFocus{42}, policyFor("realtime-openai")), 2u);
    EXPECT_EQ(state.activePushToTalkSessionID(), 5u);
    // Policies are looked up by session identifier, and beginning session 5 removes the entry for
    // 4, so a late lookup for the old session finds nothing.
    EXPECT_FALSE(state.frozenSessionPolicy(4));
    ASSERT_TRUE(state.frozenSessionPolicy(5));
    EXPECT_EQ(state.frozenSessionPolicy(5)->providerIdentifier, "realtime-openai");
    EXPECT_EQ(fixture.reliability.tape().newest()->tag, "session.begin.ptt sid=5");
}

TEST(QuilloModelSessionTest, ClearingAnotherSessionLeavesTheActiveOneAndStillLogs)
{
    ModelFixture fixture;
    auto &model = *fixture.model;
    model.beginPushToTalkSessionState(8, std::nullopt, policyFor("local-mlx"));
    // Identifier 7 does not match the active 8, so neither the identifier nor the policy is
    // touched. The tape entry is written anyway and carries the requested 7, which keeps ignored
    // requests traceable.
    model.clearPushToTalkSessionIfMatching(7);
    auto &state = model.interactionDomain().sessionState;
    EXPECT_EQ(state.activePushToTalkSessionID(), 8u);
    EXPECT_TRUE(state.frozenSessionPolicy(8));
    EXPECT_EQ(fixture.reliability.tape().newest()->tag, "session.clear.ptt_if_matching sid=7");
    model.clearPushToTalkSessionIfMatching(8);
    // Zero is the value for "no active session". The policy goes together with the identifier.
    EXPECT_EQ(state.activePushToTalkSessionID(), 0u);
    EXPECT_FALSE(state.frozenSessionPolicy(8));
}

TEST(QuilloModelSessionTest, ComposeSetsAndClearsTheHUDFlagOnlyWhenItChanges)
{
    ModelFixture fixture;
    auto &model = *fixture.model;
    // Set directly on the state, which bypasses the HUD's methods and leaves the fake's call list
    // empty. Any call recorded later therefore comes from the model.
    fixture.hud().state().setComposeSessionActive(true);
    EXPECT_EQ(model.beginComposeSessionState(3, std::nullopt, std::nullopt), 1u);
    EXPECT_TRUE(fixture.recordingHUD.calls().empty()); // the flag was already set
    EXPECT_EQ(fixture.reliability.tape().newest()->tag, "session.begin.compose sid=3");

    model.clearComposeSessionIfMatching(9); // not the active one: the flag stays
    EXPECT_TRUE(fixture.hud().state().isComposeSessionActive());
    EXPECT_EQ(model.interactionDomain().sessionState.activeComposeSessionID(), 3u);

    model.clearComposeSessionIfMatching(3);
    EXPECT_FALSE(fixture.hud().state().isComposeSessionActive());
    // Compares the whole list, so there was exactly one update in the entire test: neither the
    // begin with the flag already on nor the clear for session 9 caused one.
    EXPECT_EQ(fixture.recordingHUD.calls(), std::vector<std::string>{"updateMouseInteraction"});
    EXPECT_EQ(model.interactionDomain().sessionState.activeComposeSessionID(), 0u);
    EXPECT_EQ(fixture.reliability.tape().newest()->tag, "session.clear.compose_if_matching sid=3");
}

TEST(QuilloModelSessionTest, PushToTalkBeginClearsAComposeFlagLeftOn)
{
    ModelFixture fixture;
    // The flag is on although no compose session was begun, as if left over from earlier.
    // Beginning push-to-talk has to turn it off and refresh mouse interaction once.
    fixture.hud().state().setComposeSessionActive(true);
    fixture.model->beginPushToTalkSessionState(2, std::nullopt, std::nullopt);
    EXPECT_FALSE(fixture.hud().state().isComposeSessionActive());
    EXPECT_EQ(fixture.recordingHUD.calls(), std::vector<std::string>{"updateMouseInteraction"});
}

TEST(QuilloModelSessionTest, RecoveredTranscriptClearingNeedsTheCurrentRuntimesSession)
{
    ModelFixture fixture;
    auto &model = *fixture.model;
    // Without a coordinator, without an identifier, or with no runtime: nothing.
    model.clearRecoveredTranscriptState(1);
    // Clearing recovered text must not create the coordinator as a side effect, unlike clearing
    // the pre-roll, which does.
    EXPECT_FALSE(model.interactionCoordinator());
    model.ensureInteractionCoordinator();
    model.clearRecoveredTranscriptState(std::nullopt);
    model.clearRecoveredTranscriptState(1);
    EXPECT_FALSE(model.interactionCoordinator()->runtimeSnapshot().hasRecoverableTranscript);
    // The cancel operations are harmless without a runtime.
    model.cancelSessionProcessingTask();
    // These calls have no expectation of their own; reaching the end of the test is the result.
    model.cancelAndClearSessionProcessingTask();
    model.cancelComposeProcessingFailSafeTaskState();
}

TEST(QuilloModelSessionTest, ClearingThePreRollMakesTheCoordinatorAndLeavesCaptureAlone)
{
    ModelFixture fixture;
    fixture.recorder.streaming = true;
    fixture.model->clearPreRollRuntimeState();
    // Runs the work queued on the event loop first, so that a cancellation posted for later would
    // already have taken effect when the streaming flag is checked.
    async::drainEvents();
    EXPECT_TRUE(fixture.model->interactionCoordinator());
    EXPECT_TRUE(fixture.recorder.streaming); // streaming is not cancelled
}

TEST(QuilloModelSessionTest, AProcessingTaskForASessionWithoutItsRuntimeNeverRuns)
{
    ModelFixture fixture;
    bool ran = false;
    // No session was begun, so session 5 has no runtime to hold the task. The body would set the
    // flag as its first step, which makes any start visible.
    fixture.model->registerSessionProcessingTask(5, 1, [&ran](async::CancellationToken) -> QCoro::Task<> {
        ran = true;
        co_return;
    });
    EXPECT_FALSE(ran);
    EXPECT_TRUE(fixture.model->interactionCoordinator()); // registering makes sure it exists
}

TEST(QuilloModelSessionTest, ReplacingASlotCancelsTheTaskItHeld)
{
    ModelFixture fixture;
    startup::HeldTask first;
    // Taken before the task is moved into the model. The token shares its state with the cancel
    // source, so it still reports cancellation once the model owns the task.
    auto firstToken = first.cancel.token();
    fixture.model->replaceSettingsObservationTask(std::move(first));
    EXPECT_FALSE(firstToken.isCancelled());
    // Passes a default-built task rather than nullopt, so the slot stays filled. Replacing one
    // task with another cancels the old one just as emptying the slot does.
    fixture.model->replaceSettingsObservationTask(std::optional<startup::HeldTask>(std::in_place));
    EXPECT_TRUE(firstToken.isCancelled());

    startup::HeldTask ready;
    auto readyToken = ready.cancel.token();
    fixture.model->replaceStartupReadyTask(std::move(ready));
    // An empty replacement both cancels the held task and leaves the slot without one.
    fixture.model->replaceStartupReadyTask(std::nullopt);
    EXPECT_TRUE(readyToken.isCancelled());
    EXPECT_FALSE(fixture.model->startupAndObservationDomain().startupState.startupReadyTask);
}

TEST(StartupLifecycleStateTest, StartsEmpty)
{
    // Created without a model, so these are the defaults of the types themselves, before any
    // startup code has run.
    startup::StartupAndObservationDomain domain;
    EXPECT_FALSE(domain.startupState.startupCoordinator);
    EXPECT_FALSE(domain.startupState.builtinWarmupCoordinator);
    EXPECT_EQ(domain.startupState.lastAppliedStartupStage, app::StartupStage::none());
    EXPECT_FALSE(domain.startupState.initialStartupBootstrapCompleted);
    EXPECT_FALSE(domain.startupState.startupReadyTask);
    EXPECT_FALSE(domain.startupState.permissionPollTask);
    EXPECT_FALSE(domain.observationState.appLifecycleObserversStarted);
}

// The panel HUD's callbacks.

class PanelHUDTest : public ::testing::Test {
protected:
    // The options come from a static function because the fixture member is built in the
    // initialiser list, before the constructor body could set anything. GoogleTest creates a new
    // object for each test, so no HUD or clipboard state carries over.
    PanelHUDTest() : fixture(panelOptions()) {}
    static ModelFixtureOptions panelOptions()
    {
        ModelFixtureOptions options;
        options.panelHUD = true;
        options.startObservers = true;
        return options;
    }
    ModelFixture fixture;
};

TEST_F(PanelHUDTest, CopyLastResultWithoutATextLeavesClipboardAndHUDAlone)
{
    fixture.pasteboard.userCopies("the user's own copy");
    // Counted after the user's copy, so that copy is not included. Comparing the count also
    // catches a rewrite of the same text, which comparing the text alone would miss.
    const auto changes = fixture.pasteboard.changes;
    fixture.panel->showListening(true, {});
    const auto phase = fixture.panel->state().phase();
    // Stops the test if the callback was not installed, because the next line calls it.
    ASSERT_TRUE(fixture.panel->state().onCopyLastResult());
    fixture.panel->state().onCopyLastResult().call();
    EXPECT_EQ(fixture.pasteboard.changes, changes);
    EXPECT_EQ(fixture.pasteboard.plainText(), "the user's own copy");
    EXPECT_EQ(fixture.panel->state().phase(), phase);
}

TEST_F(PanelHUDTest, CopyLastResultPutsTheTextOnTheClipboardAndHidesTheHUD)
{
    fixture.pasteboard.userCopies("older");
    fixture.model->setLastTranscription("dictated text");
    fixture.panel->showListening(true, {});
    fixture.panel->state().onCopyLastResult().call();
    EXPECT_EQ(fixture.pasteboard.plainText(), "dictated text");
    // The mini phase is what hiding leaves behind; without a text to copy, the phase stays as it
    // was.
    EXPECT_EQ(fixture.panel->state().phase(), hud::DynamicIslandPhase::mini());
}

TEST_F(PanelHUDTest, ChoosingAComposeModeSelectsItAndPushesTheModes)
{
    // The modes have already reached the panel before anything is chosen.
    EXPECT_EQ(fixture.panel->composeModes(), fixture.composeModes.modes());
    const auto translate = ComposeMode::translate();
    ASSERT_TRUE(fixture.panel->onComposeModeSelected);
    // Only the identifier travels through the callback, and the selection ends up in the mode
    // store, where it is checked.
    fixture.panel->onComposeModeSelected(translate.id);
    EXPECT_EQ(fixture.composeModes.selectedModeID(), translate.id);
}

TEST(PanelHUDPassiveTest, AnotherHUDGetsNoCallbacks)
{
    ModelFixtureOptions options;
    // The observers are on, so the missing callback is due to the kind of HUD and not to a passive
    // model.
    options.startObservers = true;
    ModelFixture fixture(options);
    EXPECT_FALSE(fixture.recordingHUD.state().onCopyLastResult());
}

} // namespace
