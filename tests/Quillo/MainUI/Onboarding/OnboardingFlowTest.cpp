// The onboarding flow on a fake permission client and a manual clock: the
// gate, "Continue"/"Finish" and "Back" with the continue flag the steps
// share, the steps' own polls and selections, and the timers stopping with
// their screens.
#include <gtest/gtest.h>

#include <memory>

#include "quillo/async/ManualClock.h"
#include "quillo/mainui/onboarding/OnboardingViewModel.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/settings/HotkeyConfig.h"
#include "quillo/settings/ProviderStore.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/settings/UserDefaults.h"

namespace quillo::mainui::onboarding {
namespace {

using namespace std::chrono_literals;
using platform::fakes::FakePermissionClient;
using Status = FakePermissionClient::Status;

// Being at namespace scope, it can be used by the provider store's lambda without a capture.
const app::MLXCompatibilityStatus kCompatible = app::MLXCompatibilityStatus::Compatible{};

AIProviderConfig provider(std::string name, ProviderKind kind) { return {Uuid::random(), std::move(name), std::move(kind)}; }

// Drives the whole flow without real permissions or real time. The flow is declared last and so is
// destroyed first, before the clock, the permission client and the stores it was given. Tests set
// the permissions, start the flow, and then move the clock by hand.
class OnboardingFlow : public ::testing::Test {
protected:
    std::unique_ptr<settings::UserDefaults> defaults = settings::UserDefaults::inMemory();
    settings::ProviderStore providers{*defaults, [] { return kCompatible; }, nullptr};
    settings::SettingsStore settings{*defaults, providers};
    FakePermissionClient permissions;
    async::ManualClock clock;
    AIProviderConfig dashscope = provider("DashScope", DashScopeRealtimeProviderConfig{"model-a"});
    AIProviderConfig volcengine = provider("Volcengine", VolcengineRealtimeProviderConfig{});
    std::unique_ptr<OnboardingViewModel> flow;

    void SetUp() override
    {
        // Replaces the seeded providers with two known ones, DashScope first, so that tests can
        // compare the stored id with theirs.
        providers.setProviders({dashscope, volcengine});
        // The flow is built but not started, which leaves each test free to set up permissions
        // before the first check.
        flow = std::make_unique<OnboardingViewModel>(permissions, settings, providers, clock, kCompatible);
    }

    // Changes only the fake's answers. The flow learns of it when it starts or when a timer next
    // fires.
    void grantAll()
    {
        permissions.microphone = Status::authorized;
        permissions.accessibility = true;
        permissions.inputMonitoring = true;
    }
    // One second is the period of both the gate and the permission poll, so one call lets each of
    // them run once.
    void tick() { clock.advance(1s); }
    // Pairs the step with the continue flag, so a test that checks the step also notices a wrong
    // flag.
    FlowState state() const { return {flow->step(), flow->canContinue()}; }
};

TEST_F(OnboardingFlow, StartsOnPermissionsAndStaysThereWhileAPermissionIsMissing)
{
    // Two of three permissions are granted, which shows that the gate waits for all of them and
    // that each row shows its own state.
    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    flow->start();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::permissions, false}));
    ASSERT_NE(flow->permissionsStep(), nullptr);
    EXPECT_TRUE(flow->permissionsStep()->accessibilityGranted());
    EXPECT_FALSE(flow->permissionsStep()->microphoneGranted());
    tick();
    tick();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::permissions, false}));
    flow->advance(); // disabled: nothing happens
    EXPECT_EQ(state(), (FlowState{OnboardingStep::permissions, false}));
}

TEST_F(OnboardingFlow, AllGrantedAtStartMovesToSetupAtOnce)
{
    grantAll();
    flow->start();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
    // The jump at the start is not animated, unlike the one made by "Continue" in the later test.
    EXPECT_FALSE(flow->stepChangeAnimated());
    // Only the current step has a model. The permissions model is already gone when start returns.
    EXPECT_EQ(flow->permissionsStep(), nullptr);
    ASSERT_NE(flow->setupStep(), nullptr);
    // Nobody picked a card: showing the setup step is enough to store the DashScope provider.
    EXPECT_EQ(settings.transcribeProviderId(), dashscope.id);
}

TEST_F(OnboardingFlow, GrantingTheLastPermissionMovesOnAtTheNextTick)
{
    permissions.accessibility = true;
    permissions.inputMonitoring = true;
    flow->start();
    permissions.microphone = Status::authorized;
    // 999 ms stay just short of the one-second period, and the extra millisecond below completes
    // it. This pins the interval from both sides.
    clock.advance(999ms);
    EXPECT_EQ(flow->step(), OnboardingStep::permissions);
    clock.advance(1ms);
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
}

TEST_F(OnboardingFlow, ContinueAndFinishWalkTheStepsAndSetOnboardingCompleted)
{
    grantAll();
    flow->start();
    flow->advance();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::tryIt, true}));
    EXPECT_TRUE(flow->stepChangeAnimated());
    ASSERT_NE(flow->tryItStep(), nullptr);
    // On the last step the same call finishes the onboarding. It sets the stored flag and leaves
    // the step where it is.
    flow->advance();
    EXPECT_TRUE(settings.onboardingCompleted());
    EXPECT_EQ(state(), (FlowState{OnboardingStep::tryIt, true}));
    // Completed and all granted: the gate changes nothing.
    tick();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::tryIt, true}));
    EXPECT_TRUE(settings.onboardingCompleted());
}

TEST_F(OnboardingFlow, ContinueFromPermissionsLeavesTheFlagToTheSetupStep)
{
    grantAll();
    flow->start();
    // The setup step has already stored the DashScope id by now, so the removal shows only when
    // that step is built again.
    providers.setProviders({volcengine}); // no DashScope provider now
    flow->goBack();                       // permissions again, its first poll enables "Continue"
    ASSERT_EQ(state(), (FlowState{OnboardingStep::permissions, true}));
    flow->advance();
    EXPECT_EQ(flow->step(), OnboardingStep::setup);
    // The permissions step left the shared flag true. If moving on did not let the setup step
    // write its own answer, "Continue" would stay enabled with nothing to use.
    EXPECT_FALSE(flow->canContinue()); // the setup step found no DashScope provider
}

TEST_F(OnboardingFlow, BackFromSetupWithEverythingGrantedEnablesContinueAtOnce)
{
    grantAll();
    flow->start();
    // The clock is not moved between the start and the check, so the true flag must come from the
    // poll the step makes when it appears.
    flow->goBack();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::permissions, true}));
    ASSERT_NE(flow->permissionsStep(), nullptr);
    EXPECT_TRUE(flow->permissionsStep()->microphoneGranted());
    // The next gate tick moves the flow to setup again.
    tick();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
}

TEST_F(OnboardingFlow, BackFromTryItKeepsTheSetupSelection)
{
    grantAll();
    flow->start();
    // Volcengine is not the default, so finding it again after the round trip shows that the
    // choice was kept and not made afresh.
    flow->setupStep()->select(QStringLiteral("volcengine"));
    EXPECT_EQ(settings.transcribeProviderId(), volcengine.id);
    flow->advance();
    flow->goBack();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
    EXPECT_EQ(flow->setupStep()->selectedEngine(), QStringLiteral("volcengine"));
    EXPECT_EQ(settings.transcribeProviderId(), volcengine.id);

    // With the chosen provider gone and no DashScope one, nothing can be chosen.
    providers.setProviders({});
    // Going forward and back shows the setup step anew, and this time it finds neither the stored
    // provider nor a DashScope one.
    flow->advance();
    flow->goBack();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, false}));
}

TEST_F(OnboardingFlow, RevokingAPermissionSendsTheFlowBackAndClearsOnboardingCompleted)
{
    struct Case {
        const char *name;
        int continues; // "Continue" presses from setup before the revocation
        bool finished;
        // A plain function pointer is enough, since the lambdas in the table capture nothing and
        // get the client as an argument.
        void (*revoke)(FakePermissionClient &);
        // Gate ticks until it counts: a missing microphone only once it has
        // stayed missing for three seconds (the sound server may be starting).
        int ticks;
    };
    const Case cases[] = {
        {"microphone on setup", 0, false, [](FakePermissionClient &p) { p.microphone = Status::denied; }, 4},
        {"accessibility on try it", 1, false, [](FakePermissionClient &p) { p.accessibility = false; }, 1},
        {"input monitoring after finish", 1, true, [](FakePermissionClient &p) { p.inputMonitoring = false; }, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new flow, but the permissions, the settings and the clock are shared.
        // The next two lines undo what the row before left behind, such as a denied microphone,
        // and must run before the flow starts.
        flow = std::make_unique<OnboardingViewModel>(permissions, settings, providers, clock, kCompatible);
        grantAll();
        settings.setOnboardingCompleted(false);
        flow->start();
        for (int i = 0; i < c.continues; ++i)
            flow->advance();
        if (c.finished)
            flow->advance();
        EXPECT_EQ(settings.onboardingCompleted(), c.finished);
        c.revoke(permissions);
        const FlowState before = state();
        // Runs one tick fewer than the row needs and expects no change. For the microphone that is
        // three quiet ticks: the loss is first seen on tick 1, and three seconds have passed on
        // tick 4, which comes after the loop. Rows with one tick skip the loop.
        for (int i = 1; i < c.ticks; ++i) {
            tick();
            EXPECT_EQ(state(), before) << "tick " << i;
            EXPECT_EQ(settings.onboardingCompleted(), c.finished);
        }
        tick();
        EXPECT_EQ(state(), (FlowState{OnboardingStep::permissions, false}));
        // Going back also clears a completed onboarding, which matters for the row that had
        // finished.
        EXPECT_FALSE(settings.onboardingCompleted());
        ASSERT_NE(flow->permissionsStep(), nullptr);
        // The gate keeps writing false while the permission is missing.
        flow->advance();
        tick();
        EXPECT_EQ(state(), (FlowState{OnboardingStep::permissions, false}));
    }
}

TEST_F(OnboardingFlow, AMicrophoneBackWithinTheGraceKeepsTheStepAndTheChoice)
{
    grantAll();
    flow->start();
    ASSERT_EQ(flow->step(), OnboardingStep::setup);
    const auto chosen = settings.transcribeProviderId();
    // Denied for three ticks and granted again before the fourth, which is the one that would send
    // the flow back according to the test above.
    permissions.microphone = Status::denied;
    tick();
    tick();
    tick();
    permissions.microphone = Status::authorized;
    tick();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
    EXPECT_EQ(settings.transcribeProviderId(), chosen);
    // The step model is still there, so the short gap did not move the flow to another step.
    EXPECT_NE(flow->setupStep(), nullptr);
}

TEST_F(OnboardingFlow, StoppedFlowsRunNoTimersAndStartOverWhenShownAgain)
{
    grantAll();
    flow->start();
    flow->advance();
    ASSERT_EQ(flow->step(), OnboardingStep::tryIt);
    // Stopping drops the step's model and the timers but keeps the step value, as the checks below
    // show.
    flow->stop();
    EXPECT_EQ(flow->tryItStep(), nullptr);
    permissions.microphone = Status::denied;
    tick();
    tick();
    EXPECT_EQ(flow->step(), OnboardingStep::tryIt); // no gate ran
    permissions.microphone = Status::authorized;
    // Starting again does not resume at the try-it step. With everything granted it goes through
    // the gate once more and lands on setup.
    flow->start();
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
}

TEST_F(OnboardingFlow, PermissionsStepPollsEverySecondUntilItLeaves)
{
    flow->start();
    // The flow owns this model, so the pointer is good only while the permissions step is shown.
    // After the last tick the test asks the flow again instead of using it.
    auto *step = flow->permissionsStep();
    ASSERT_NE(step, nullptr);
    EXPECT_FALSE(step->inputMonitoringGranted());
    permissions.inputMonitoring = true;
    tick();
    EXPECT_TRUE(step->inputMonitoringGranted());
    // One permission of three is not enough to enable "Continue".
    EXPECT_FALSE(flow->canContinue());
    permissions.accessibility = true;
    permissions.microphone = Status::authorized;
    // Both timers fire on this tick; either way the flow ends on setup.
    tick();
    EXPECT_EQ(flow->permissionsStep(), nullptr);
    EXPECT_EQ(state(), (FlowState{OnboardingStep::setup, true}));
}

TEST_F(OnboardingFlow, GrantActionsAskOrOpenThePanesAndLeaveTheFlagsToThePoll)
{
    flow->start();
    auto *step = flow->permissionsStep();
    ASSERT_NE(step, nullptr);

    // The fake grants as soon as it is prompted, so a false flag after the call proves that the
    // action does not update the row itself.
    permissions.grantAccessibilityOnPrompt = true;
    step->grantAccessibility();
    EXPECT_EQ(permissions.accessibilityPrompts, 1);
    EXPECT_FALSE(step->accessibilityGranted()); // until the next poll
    EXPECT_EQ(permissions.accessibilityPaneOpens, 0);

    step->grantInputMonitoring();
    EXPECT_EQ(permissions.inputMonitoringPaneOpens, 1);

    permissions.grantOnRequest = true;
    step->grantMicrophone();
    EXPECT_EQ(permissions.microphoneRequests, 1);
    // A request that is granted needs no pane. The pane is for a refusal, which the next test
    // covers.
    EXPECT_EQ(permissions.microphonePaneOpens, 0);
    EXPECT_FALSE(step->microphoneGranted());
    // Input monitoring is still missing, so this tick polls without leaving the step, and the
    // pointer remains good for the checks below.
    tick();
    EXPECT_TRUE(step->accessibilityGranted());
    EXPECT_TRUE(step->microphoneGranted());
}

TEST_F(OnboardingFlow, RefusedMicrophoneOpensItsPane)
{
    permissions.microphone = Status::denied;
    flow->start();
    flow->permissionsStep()->grantMicrophone();
    // Even for a microphone that is already denied the request goes first, and its refusal is what
    // opens the pane.
    EXPECT_EQ(permissions.microphoneRequests, 1);
    EXPECT_EQ(permissions.microphonePaneOpens, 1);
}

TEST_F(OnboardingFlow, InputMonitoringRowAndTryItFollowTheConfiguredHotkey)
{
    flow->start();
    auto *step = flow->permissionsStep();
    EXPECT_EQ(step->inputMonitoringDescription(), QStringLiteral("Detect hotkey press (Right ⌘)"));
    int changes = 0;
    // The counter is a local captured by reference. The connection ends with the step model, which
    // goes away when the flow moves on below, well before the counter does.
    QObject::connect(step, &OnboardingPermissionsModel::hotkeyLabelChanged, [&] { ++changes; });
    // Begins with the default hotkey and replaces the fields that differ. The row's text follows
    // the display name, from "Right ⌘" to "F5".
    auto f5 = settings::HotkeyConfig::defaultPushToTalk();
    f5.kind = settings::HotkeyConfig::TriggerKind::fKey;
    f5.keyCode = 96;
    f5.flag.reset();
    f5.displayName = "F5";
    settings.setHotkeyConfig(f5);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(step->inputMonitoringDescription(), QStringLiteral("Detect hotkey press (F5)"));

    grantAll();
    tick();
    flow->advance();
    ASSERT_NE(flow->tryItStep(), nullptr);
    EXPECT_EQ(flow->tryItStep()->keyLabel(), QStringLiteral("F5"));
    // Changed while the try-it step is open, so its label has to follow the setting and not just
    // read it once.
    f5.displayName = "Mouse Button 4";
    settings.setHotkeyConfig(f5);
    EXPECT_EQ(flow->tryItStep()->keyLabel(), QStringLiteral("Mouse Button 4"));
}

} // namespace
} // namespace quillo::mainui::onboarding
