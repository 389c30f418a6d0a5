// The application activation observers on a real application object: the
// application becoming active refreshes the hotkey listener (so a revoked
// permission stops it), resigning active is passed to the coordinator, and
// the observers are installed once.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QGuiApplication>

#include "ModelTestFixture.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/fakes/FakeModifierHoldEventTap.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using Kind = app::PushToTalkPhase::Kind;
using FakeTap = platform::fakes::FakeModifierHoldEventTap;

using quillo::orchestrator::testing::waitUntil;

// Emits the signal by hand, so observers see a state change that the platform never made. A failed
// assertion here returns from this helper only, and the calling test goes on.
void announce(Qt::ApplicationState state)
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    ASSERT_NE(application, nullptr);
    Q_EMIT application->applicationStateChanged(state);
}

class ActivationTest : public ::testing::Test {
protected:
    // The fixture leaves observers off by default, so they are installed here, after the
    // permissions and the fake tap factory are in place. An activation can then only build a
    // counted fake.
    ActivationTest()
    {
        fixture.permissions.microphone = platform::fakes::FakePermissionClient::Status::authorized;
        fixture.permissions.accessibility = true;
        fixture.permissions.inputMonitoring = true;
        model().startupAndObservationDomain().startupState.initialStartupBootstrapCompleted = true;
        model().setHotkeyEventTapFactory([this](platform::ModifierHoldHotkey hotkey, core::Logger &logger,
                                                platform::ModifierHoldEventTap::Callback onDown,
                                                platform::ModifierHoldEventTap::Callback onUp) {
            ++tapsMade;
            return std::make_unique<FakeTap>(std::move(hotkey), logger, std::move(onDown), std::move(onUp));
        });
        // Start from an inactive application whatever the platform reported.
        model().startAppLifecycleObserversIfNeeded();
        announce(Qt::ApplicationInactive);
        QCoreApplication::processEvents();
    }

    // Dereferences the model, so neither this nor tap() may be used once a test has reset it.
    QuilloModel &model() { return *fixture.model; }
    platform::ModifierHoldEventTap *tap() { return model().interactionDomain().hotkeyRuntimeState.modifierHoldTap(); }

    // A press passes the guard only with the selected on-device model at hand.
    quillo::orchestrator::testing::DataHome dataHome{std::string(settings::ProviderPresets::builtinModel)};
    // Declared after the data folder, so XDG_DATA_HOME already points there when the model is made
    // and is restored only after the model has gone.
    ModelFixture fixture;
    int tapsMade = 0;
};

TEST_F(ActivationTest, BecomingActiveStartsTheListenerOnce)
{
    model().startAppLifecycleObserversIfNeeded(); // a second install adds nothing
    announce(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return tap() != nullptr; }));
    EXPECT_EQ(tapsMade, 1);
    EXPECT_TRUE(tap()->isRunning());
}

TEST_F(ActivationTest, ResigningActiveReachesTheCoordinator)
{
    announce(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return tap() != nullptr; }));
    auto &coordinator = model().ensureInteractionCoordinator();
    // The press needs the manual clock moved on, here by 250 ms. Waiting for the recording phase
    // matters: without it the later idle check could pass before anything had started.
    coordinator.onDown(false);
    fixture.clock.advance(std::chrono::milliseconds(250));
    ASSERT_TRUE(waitUntil([&] { return coordinator.runtimeSnapshot().phase.kind == Kind::recording; }));

    announce(Qt::ApplicationInactive);
    EXPECT_TRUE(waitUntil([&] { return coordinator.runtimeSnapshot().phase.kind == Kind::idle; }));
    // Resigning ends the interaction but leaves the listener in place.
    EXPECT_NE(tap(), nullptr);
}

TEST_F(ActivationTest, ReactivatingAfterARevokedPermissionStopsTheListener)
{
    announce(Qt::ApplicationActive);
    ASSERT_TRUE(waitUntil([&] { return tap() != nullptr; }));

    // Revoking the permission alone announces nothing; the listener is expected to go once the
    // next activation is handled, and its stored configuration with it.
    fixture.permissions.accessibility = false;
    announce(Qt::ApplicationInactive);
    announce(Qt::ApplicationActive);

    EXPECT_TRUE(waitUntil([&] { return tap() == nullptr; }));
    EXPECT_FALSE(model().interactionDomain().hotkeyRuntimeState.hotkeyListenerConfig().has_value());
}

TEST_F(ActivationTest, NotificationsAfterTheModelIsGoneDoNothing)
{
    // Checks the counter instead of tap(), which would need the model. The count is still 0 at
    // this point because the constructor announced only the inactive state, so one late handler
    // making a tap would show as 1.
    fixture.model.reset();
    announce(Qt::ApplicationActive);
    QCoreApplication::processEvents();
    EXPECT_EQ(tapsMade, 0);
}

} // namespace
