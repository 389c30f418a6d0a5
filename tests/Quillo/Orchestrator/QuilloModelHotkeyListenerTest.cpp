// The hotkey listener on fake taps: when a refresh starts, keeps, replaces or
// stops the tap, and what a change of listener does to a running interaction;
// the coordinator's configuration; the phase-change reaction.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>

#include <algorithm>

#include "ModelTestFixture.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/interaction/ListenerHotkey.h"
#include "quillo/platform/fakes/FakeModifierHoldEventTap.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using Kind = app::PushToTalkPhase::Kind;
using FakeTap = platform::fakes::FakeModifierHoldEventTap;

using quillo::orchestrator::testing::waitUntil;

// The constructor grants all three permissions and marks the startup bootstrap as completed, so a
// test takes away just the one condition it is about. The fakes are then read from two sides: the
// model's current tap, and the number of taps the factory was asked for, which tells a kept tap
// from a replaced one.
class HotkeyListenerTest : public ::testing::Test {
protected:
    HotkeyListenerTest()
    {
        fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
        fixture.permissions.accessibility = true;
        fixture.permissions.inputMonitoring = true;
        model().startupAndObservationDomain().startupState.initialStartupBootstrapCompleted = true;
        // The factory hands ownership of the tap to the model through the unique_ptr. The counter
        // goes up per call, whether or not the tap is started afterwards.
        model().setHotkeyEventTapFactory([this](platform::ModifierHoldHotkey hotkey, core::Logger &logger,
                                                platform::ModifierHoldEventTap::Callback onDown,
                                                platform::ModifierHoldEventTap::Callback onUp) {
            auto tap = std::make_unique<FakeTap>(std::move(hotkey), logger, std::move(onDown), std::move(onUp));
            ++tapsMade;
            return tap;
        });
    }

    QuilloModel &model() { return *fixture.model; }
    // The cast is unchecked and holds because both factories in these tests build FakeTap. A null
    // tap stays null through it, which is how the tests see that no listener is installed.
    FakeTap *currentTap() { return static_cast<FakeTap *>(model().interactionDomain().hotkeyRuntimeState.modifierHoldTap()); }
    Kind phase() { return model().ensureInteractionCoordinator().runtimeSnapshot().phase.kind; }

    // Presses the configured modifier through the running tap and holds it
    // past the hold threshold, so that a file recording runs.
    void startRecording()
    {
        auto *tap = currentTap();
        // A fatal assertion here leaves this helper but not the calling test, which goes on with
        // its own checks.
        ASSERT_NE(tap, nullptr);
        // std::get throws for a mouse-button trigger, so this helper works with modifier hotkeys
        // such as the default one.
        const auto modifier = std::get<platform::ModifierHoldHotkey::Modifier>(tap->hotkey().trigger);
        tap->send({platform::TapEventType::flagsChanged, modifier.keyCode, -1, modifier.flag});
        // The press has to reach the coordinator before the clock moves. Time advanced while the
        // phase is still idle would not count towards the hold, and the second wait would time
        // out.
        ASSERT_TRUE(waitUntil([&] { return phase() != Kind::idle; }));
        // This has to exceed the configured hold threshold; a test that raises the threshold
        // beyond 250 ms needs a longer step here.
        fixture.clock.advance(std::chrono::milliseconds(250));
        // Waits for the phase and the recorder together, so that a later cancel has a capture
        // running to end.
        ASSERT_TRUE(waitUntil([&] { return phase() == Kind::recording && fixture.recorder.recording; }));
    }

    std::vector<std::string> listenerChangeLines() const
    {
        std::vector<std::string> out;
        for (const auto &message : fixture.messages())
            if (message.find("tag=hotkey.listener_change") != std::string::npos)
                out.push_back(message);
        return out;
    }

    // A press passes the guard only with the selected on-device model at hand.
    quillo::orchestrator::testing::DataHome dataHome{std::string(settings::ProviderPresets::builtinModel)};
    // Declared after dataHome, so the model is built once the data home exists and is destroyed
    // before it goes.
    ModelFixture fixture;
    int tapsMade = 0;
};

TEST_F(HotkeyListenerTest, FirstRefreshStartsATapForTheConfiguredHotkey)
{
    model().refreshHotkeyListener();
    ASSERT_NE(currentTap(), nullptr);
    EXPECT_TRUE(currentTap()->isRunning());
    // The expected value runs through the same conversion from settings to hotkey as the listener,
    // so this checks which configuration was used and not how it is converted.
    EXPECT_EQ(currentTap()->hotkey(), interaction::listenerHotkey(fixture.settingsStore.hotkeyConfig()));
    EXPECT_EQ(tapsMade, 1);
}

TEST_F(HotkeyListenerTest, UnchangedHotkeyLeavesARunningRecordingAlone)
{
    model().refreshHotkeyListener();
    startRecording();
    // The address alone could be reused by a new tap, so the test compares it together with the
    // factory count.
    auto *before = currentTap();

    model().refreshHotkeyListener();

    EXPECT_EQ(currentTap(), before);
    EXPECT_EQ(tapsMade, 1);
    EXPECT_EQ(phase(), Kind::recording);
    EXPECT_TRUE(listenerChangeLines().empty());
}

TEST_F(HotkeyListenerTest, ChangedHotkeyCancelsTheRecordingAndStartsANewTap)
{
    model().refreshHotkeyListener();
    startRecording();

    // Key code, flag and name change together, as the tap's trigger is made of a key code and its
    // matching modifier flag. The recording above was started with the earlier hotkey.
    auto config = settings::HotkeyConfig::defaultPushToTalk();
    config.keyCode = settings::KeyCodes::leftOption;
    config.flag = settings::EventFlags::maskAlternate;
    config.displayName = "Left Option";
    fixture.settingsStore.setHotkeyConfig(config);
    model().refreshHotkeyListener();

    EXPECT_EQ(tapsMade, 2);
    ASSERT_NE(currentTap(), nullptr);
    EXPECT_TRUE(currentTap()->isRunning());
    EXPECT_EQ(currentTap()->hotkey(), interaction::listenerHotkey(config));
    // Read without waiting: the cancel has to be complete when the refresh returns.
    EXPECT_EQ(phase(), Kind::idle);
    // The snapshot line (and the anomaly dump that repeats it).
    const auto lines = listenerChangeLines();
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines) {
        EXPECT_NE(line.find("tag=hotkey.listener_change reason=hotkey-listener-restarted"), std::string::npos);
        EXPECT_NE(line.find("anomaly=listener_change_forced_cancel"), std::string::npos);
    }
}

TEST_F(HotkeyListenerTest, RevokedPermissionStopsTheListenerAndCancelsTheRecording)
{
    model().refreshHotkeyListener();
    startRecording();

    // One missing permission is enough to stop the listener; the microphone and input monitoring
    // stay granted.
    fixture.permissions.accessibility = false;
    model().refreshHotkeyListener();

    EXPECT_EQ(currentTap(), nullptr);
    // The remembered configuration has to go along with the tap, so both are checked.
    EXPECT_FALSE(model().interactionDomain().hotkeyRuntimeState.hotkeyListenerConfig().has_value());
    EXPECT_EQ(phase(), Kind::idle);
    const auto lines = listenerChangeLines();
    ASSERT_FALSE(lines.empty());
    for (const auto &line : lines)
        EXPECT_NE(line.find("tag=hotkey.listener_change reason=hotkey-listener-deactivated"), std::string::npos);
    EXPECT_EQ(fixture.permissions.accessibilityPrompts, 0); // asked without prompting
}

TEST_F(HotkeyListenerTest, ChangesWhileIdleReplaceOrStopTheTapWithoutCancelling)
{
    model().refreshHotkeyListener();
    auto config = settings::HotkeyConfig::defaultPushToTalk();
    config.kind = settings::HotkeyConfig::TriggerKind::mouseButton;
    // The setting counts mouse buttons from one and the tap from zero: 5 here becomes
    // MouseButton{4} in the expectation below.
    config.keyCode = 5;
    // The default configuration carries a modifier flag, which has no meaning for a mouse button.
    config.flag.reset();
    config.displayName = "Mouse 5";
    fixture.settingsStore.setHotkeyConfig(config);
    model().refreshHotkeyListener();
    ASSERT_NE(currentTap(), nullptr);
    EXPECT_EQ(currentTap()->hotkey().trigger,
              platform::ModifierHoldHotkey::Trigger(platform::ModifierHoldHotkey::MouseButton{4}));

    fixture.permissions.inputMonitoring = false;
    model().refreshHotkeyListener();
    EXPECT_EQ(currentTap(), nullptr);
    // Covers both changes above, the replacement and the stop: with no interaction to cancel,
    // neither writes a listener-change line.
    EXPECT_TRUE(listenerChangeLines().empty());
}

TEST_F(HotkeyListenerTest, NoListenerBeforeTheStartupBootstrapCompleted)
{
    // Takes back what the fixture's constructor set; the permissions stay granted, so the
    // bootstrap flag alone decides here.
    model().startupAndObservationDomain().startupState.initialStartupBootstrapCompleted = false;
    model().refreshHotkeyListener();
    EXPECT_EQ(currentTap(), nullptr);
    EXPECT_EQ(tapsMade, 0);
}

TEST_F(HotkeyListenerTest, ATapThatFailedToStartIsReplacedAtTheNextRefresh)
{
    model().setHotkeyEventTapFactory([this](platform::ModifierHoldHotkey hotkey, core::Logger &logger,
                                            platform::ModifierHoldEventTap::Callback onDown,
                                            platform::ModifierHoldEventTap::Callback onUp) {
        auto tap = std::make_unique<FakeTap>(std::move(hotkey), logger, std::move(onDown), std::move(onUp));
        // The count is raised before the comparison: the first tap sees 1 == 1 and fails to start,
        // the second sees 2 == 1 and starts normally.
        tap->failStart = ++tapsMade == 1;
        return tap;
    });
    model().refreshHotkeyListener();
    ASSERT_NE(currentTap(), nullptr);
    // The failed tap stays installed. The hotkey is the same at the next refresh, so it is the tap
    // not running that leads to its replacement.
    EXPECT_FALSE(currentTap()->isRunning());
    model().refreshHotkeyListener();
    EXPECT_EQ(tapsMade, 2);
    EXPECT_TRUE(currentTap()->isRunning());
}

TEST(InteractionCoordinatorConfigTest, NegativeHoldThresholdCountsAsZeroAndTheTimersAreFixed)
{
    // The setting is signed and the coordinator's field is unsigned. Without the clamp to zero,
    // -50 would wrap to a huge threshold and a press would not reach recording.
    const auto negative = QuilloModel::interactionCoordinatorConfig(-50);
    EXPECT_EQ(negative.holdThresholdMs, 0u);
    EXPECT_EQ(negative.watchdogMs, 12000u);
    // Compose has no ordinary watchdog; the separate safety limit of 1,800,000 ms, half an hour,
    // still bounds it.
    EXPECT_EQ(negative.composeWatchdogMs, std::nullopt);
    EXPECT_EQ(negative.composeSafetyWatchdogMs, std::optional<std::uint64_t>(1800000));
    EXPECT_EQ(negative.watchdogIdleExtensionMs, 8000u);
    EXPECT_EQ(negative.idleThresholdMs, 300000u);
    EXPECT_EQ(QuilloModel::interactionCoordinatorConfig(350).holdThresholdMs, 350u);
}

TEST(InteractionCoordinatorConfigTest, CoordinatorUsesTheHoldThresholdSetting)
{
    // With a threshold of 0 a press starts recording as soon as the clock moves.
    quillo::orchestrator::testing::ModelFixtureOptions options;
    options.prepare = [](ModelFixture &f) { f.settingsStore.setHoldThresholdMs(-50); };
    const quillo::orchestrator::testing::DataHome dataHome(std::string(settings::ProviderPresets::builtinModel));
    ModelFixture fixture(options);
    fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
    fixture.permissions.accessibility = true;
    fixture.permissions.inputMonitoring = true;
    auto &coordinator = fixture.model->ensureInteractionCoordinator();
    // Calls the coordinator directly, so no tap or listener refresh takes part. The fixture's
    // default threshold would not be reached by the single millisecond below.
    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(1));
    EXPECT_TRUE(waitUntil([&] { return coordinator.runtimeSnapshot().phase.kind == Kind::recording; }));
}

} // namespace
