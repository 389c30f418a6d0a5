// The settings applied to the services: at start, and twice after each change
// of a tracked setting (the control server, the hotkey, the hold threshold,
// inverse text normalisation, launch at login): the control plane's port
// clamped to its range, the push-to-talk configuration, the ITN asset state
// and the start-at-login registration with its failure line.
#include <gtest/gtest.h>

#include "ModelTestFixture.h"
#include "quillo/async/MainThread.h"
#include "quillo/interaction/InteractionCoordinator.h"

namespace {

using namespace quillo;
using namespace quillo::orchestrator;
using quillo::orchestrator::testing::ModelFixture;
using quillo::orchestrator::testing::ModelFixtureOptions;
using quillo::orchestrator::testing::waitUntil;
using Config = ControlPlaneApplying::Config;

// Has the model start its observers and answers the question about ITN assets from a function, so
// no test depends on files being installed. The default says that the assets are there.
ModelFixtureOptions observing(std::function<bool()> itnHasAssets = [] { return true; })
{
    ModelFixtureOptions options;
    options.startObservers = true;
    // The function is captured by value because the options are used after this call has returned.
    options.configureModel = [itnHasAssets](QuilloModel::Options &model) { model.itnHasAssets = itnHasAssets; };
    return options;
}

// Work that runs in one turn of the loop can post more for the next, so a single pass may stop too
// early. Five passes also give an unwanted extra application the chance to show up before a count
// is checked.
void settle()
{
    for (int i = 0; i < 5; ++i)
        async::drainEvents();
}

// Needs the interaction coordinator to exist. The start test checks that it does once the
// observers have run.
std::uint64_t appliedHoldThreshold(ModelFixture &f)
{
    return f.model->interactionCoordinator()->config().holdThresholdMs;
}

// The baseline for the counts in the other tests: one control plane configuration and one
// launch-at-login call come from the start alone.
TEST(SettingsObservationTest, TheStartAppliesTheSettingsOnce)
{
    ModelFixture f(observing());
    settle();
    EXPECT_EQ(f.controlPlane.configs, (std::vector<Config>{Config{true, 51888}}));
    EXPECT_EQ(f.launchAtLogin.calls, std::vector<bool>{false});
    ASSERT_NE(f.model->interactionCoordinator(), nullptr);
    EXPECT_EQ(appliedHoldThreshold(f), 200u);
}

// One from the start plus two for the change make three. The launch-at-login calls grow with them
// although that setting did not change, because every application covers all the settings.
TEST(SettingsObservationTest, OneChangeOfATrackedSettingAppliesAllSettingsTwice)
{
    ModelFixture f(observing());
    settle();

    f.settingsStore.setControlServerEnabled(false);
    // Waits for the third configuration and then lets the loop settle, so a fourth one would be
    // caught by the comparison below.
    ASSERT_TRUE(waitUntil([&] { return f.controlPlane.configs.size() == 3; }));
    settle();

    EXPECT_EQ(f.controlPlane.configs,
              (std::vector<Config>{Config{true, 51888}, Config{false, 51888}, Config{false, 51888}}));
    EXPECT_EQ(f.launchAtLogin.calls, (std::vector<bool>{false, false, false}));

    // Re-armed: the next change is seen as well; an untracked one is not.
    f.settingsStore.setShowHUD(false);
    settle();
    EXPECT_EQ(f.controlPlane.configs.size(), 3u);
    f.settingsStore.setLaunchAtLogin(true);
    // Three calls so far and two for this change make five. It would stay at three if the
    // observation were not set up again after the first change.
    ASSERT_TRUE(waitUntil([&] { return f.launchAtLogin.calls.size() == 5; }));
    EXPECT_EQ(f.launchAtLogin.calls.back(), true);
}

// Three changes before the loop gets a turn count as one. The total is 1 + 2 = 3 configurations,
// where handling each by itself would give 1 + 3 * 2 = 7.
TEST(SettingsObservationTest, SeveralChangesInOneTurnApplyOnce)
{
    ModelFixture f(observing());
    settle();

    f.settingsStore.setControlServerPort(4000);
    f.settingsStore.setITNEnabled(true);
    f.settingsStore.setLaunchAtLogin(true);
    settle();

    EXPECT_EQ(f.controlPlane.configs.size(), 3u);
    EXPECT_EQ(f.controlPlane.configs.back(), (Config{true, 4000}));
}

// The setting is a 64-bit number and the applied port has 16 bits. A plain conversion would turn
// 70000 into 4464 and -1 into 65535, so values outside the range must stop at its nearest end
// instead.
TEST(SettingsObservationTest, ThePortIsClampedToItsRange)
{
    struct Row {
        std::int64_t setting;
        std::uint16_t applied;
    };
    for (const auto row : {Row{70000, 65535}, Row{-1, 0}, Row{65535, 65535}, Row{0, 0}, Row{8080, 8080}}) {
        // A new fixture for each row keeps the expected count at three: one from the start and two
        // from the change.
        ModelFixture f(observing());
        settle();
        f.settingsStore.setControlServerPort(row.setting);
        ASSERT_TRUE(waitUntil([&] { return f.controlPlane.configs.size() == 3; })) << row.setting;
        EXPECT_EQ(f.controlPlane.configs.back(), (Config{true, row.applied})) << row.setting;
    }
}

TEST(SettingsObservationTest, TheHoldThresholdAloneIsAppliedAndANegativeOneCountsAsZero)
{
    ModelFixture f(observing());
    settle();

    f.settingsStore.setHoldThresholdMs(350);
    ASSERT_TRUE(waitUntil([&] { return appliedHoldThreshold(f) == 350; }));
    // Changing only the threshold still sends the unchanged control plane configuration twice
    // more.
    EXPECT_EQ(f.controlPlane.configs.size(), 3u);

    // A negative threshold converted straight to an unsigned number would become a huge hold time,
    // so it has to be raised to zero first.
    f.settingsStore.setHoldThresholdMs(-40);
    ASSERT_TRUE(waitUntil([&] { return appliedHoldThreshold(f) == 0; }));
}

// Two separate fixtures: in the first the assets exist and the setting decides the state, in the
// second the setting is on and the missing assets decide it.
TEST(SettingsObservationTest, TheITNStateFollowsTheSettingAndTheAssets)
{
    {
        ModelFixture f(observing());
        settle();
        // The setting is off here, so the state is "Disabled" although the assets are present.
        EXPECT_EQ(f.settingsStore.itnInstallState(), domain::ITNInstallState::unavailable("Disabled"));

        f.settingsStore.setITNEnabled(true);
        ASSERT_TRUE(waitUntil([&] { return f.settingsStore.itnInstallState() == domain::ITNInstallState::ready(); }));
        EXPECT_TRUE(f.messagesStartingWith("ITN: missing").empty());
    }
    {
        ModelFixtureOptions options = observing([] { return false; });
        // Switched on before the start, so the missing assets are found by the first application
        // and a single line is logged.
        options.prepare = [](ModelFixture &f) { f.settingsStore.setITNEnabled(true); };
        ModelFixture f(options);
        settle();
        EXPECT_EQ(f.settingsStore.itnInstallState(),
                  domain::ITNInstallState::unavailable("Bundled ITN assets are missing. Run 'cmake --build build "
                                                       "--target QuilloItnAssetFiles' and rebuild the app bundle."));
        EXPECT_EQ(f.messagesStartingWith("ITN: missing"), std::vector<std::string>{"ITN: missing assets source=bundle"});
    }
}

TEST(SettingsObservationTest, AFailedLaunchAtLoginSyncIsLoggedAndTriedAgain)
{
    ModelFixtureOptions options = observing();
    options.prepare = [](ModelFixture &f) {
        // The fake registration refuses while this is set. The start makes one attempt, which
        // gives the single log line expected below.
        f.launchAtLogin.failure = "no autostart folder";
        f.settingsStore.setLaunchAtLogin(true);
    };
    ModelFixture f(options);
    settle();
    EXPECT_EQ(f.messagesStartingWith("LaunchAtLogin:"),
              std::vector<std::string>{"LaunchAtLogin: failed to sync enabled=true err=no autostart folder"});
    // The General tab shows it beside the switch.
    EXPECT_EQ(f.settingsStore.launchAtLoginFailure(), "no autostart folder");

    f.launchAtLogin.failure.reset();
    // An unrelated setting is enough to try the registration again. The call from the start and
    // the two for this change make three.
    f.settingsStore.setControlServerEnabled(false);
    ASSERT_TRUE(waitUntil([&] { return f.launchAtLogin.calls.size() == 3; }));
    // Still the line from the start, since the two later attempts succeeded and logged nothing.
    EXPECT_EQ(f.messagesStartingWith("LaunchAtLogin:").size(), 1u);
    // A failed registration does not switch the user's setting off, which is why a later
    // application can still carry it out.
    EXPECT_TRUE(f.settingsStore.launchAtLogin());
    EXPECT_EQ(f.settingsStore.launchAtLoginFailure(), "") << "a sync that worked clears it";
}

TEST(SettingsObservationTest, NothingIsAppliedOnceTheModelIsGone)
{
    ModelFixture f(observing());
    settle();
    // The settings store outlives the model here, so a change made afterwards must find no
    // observer that still uses the destroyed model.
    f.model.reset();
    settle();
    f.settingsStore.setControlServerEnabled(false);
    settle();
    EXPECT_EQ(f.controlPlane.configs.size(), 1u);
}

} // namespace
