// The dashboard's model over real stores in a temporary folder: the copies
// it takes at construction, the write-through of each copy (counted as
// writes to the settings file's keys), the memory-only state, and the
// hotword list it loads once the event loop runs.
#include "quillo/mainui/dashboard/viewmodels/DashboardViewModel.h"

#include <QDeadlineTimer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "DashboardTestStores.h"
#include "quillo/async/Sleep.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"

namespace quillo::mainui::dashboard::viewmodels {
namespace {

using Writes = std::map<std::string, int>;
using settings::HotkeyConfig;

// Installs until cancelled; says when the cancellation reached it.
class HoldingInstaller final : public quillo::models::BuiltinModelInstalling {
public:
    // The counters belong to the test and are held by reference, so they have to outlive the
    // install task, not just this object.
    HoldingInstaller(async::Clock &clock, int &started, int &ended) : m_clock(clock), m_started(started), m_ended(ended)
    {
    }

    QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>>
    install(quillo::models::ModelPreset, quillo::models::InstallProgress, async::CancellationToken cancel) override
    {
        // Not a coroutine itself: it passes what the task needs to the static one, so no pointer
        // to this installer ends up in the coroutine frame.
        return hold(m_clock, m_started, m_ended, std::move(cancel));
    }

private:
    // Static and given references that outlive the installer: the task may
    // end after its installer is gone.
    static QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>>
    hold(async::Clock &clock, int &started, int &ended, async::CancellationToken cancel)
    {
        // Counted before the wait, so a test can tell that the install is under way. The 24 hours
        // run on the manual clock, which the tests do not advance, so in practice cancellation is
        // what ends the wait.
        ++started;
        (void)co_await async::sleepFor(std::chrono::hours(24), cancel, clock);
        ++ended;
        co_return fail(quillo::models::BuiltinModelInstallerError::cancelledError());
    }

    async::Clock &m_clock;
    int &m_started;
    int &m_ended;
};

// Runs the event loop until the condition holds, for ten seconds at most, and returns the
// condition's final value.
bool waitUntil(const std::function<bool()> &done)
{
    QDeadlineTimer deadline(10000);
    while (!done() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return done();
}

HotkeyConfig leftOption()
{
    return HotkeyConfig{HotkeyConfig::TriggerKind::modifier, settings::KeyCodes::leftOption,
                        settings::EventFlags::maskAlternate, "Left ⌥"};
}

class DashboardViewModelTest : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so no test sees another's files or write
    // counts.
    testing::DashboardTestStores stores;
};

TEST_F(DashboardViewModelTest, ANewModelCopiesTheStoreAndWritesNothing)
{
    auto &store = *stores.settings;
    // Each value set here differs from the store's default, so a model that ignored the store and
    // used defaults of its own would fail below.
    store.setPlaySound(false);
    store.setMuteSystemAudio(false);
    store.setLaunchAtLogin(true);
    store.setShowHUD(false);
    store.setVadThreshold(-55.5f);
    store.setHotkeyConfig(leftOption());
    // Discards the writes of the preparation, so the final check counts those of the model alone.
    stores.takeWrites();

    const auto vm = stores.makeDashboard();
    EXPECT_EQ(vm->selectedNav(), NavItem::home);
    EXPECT_EQ(vm->settingsTab(), models::SettingsTab::account);
    EXPECT_FALSE(vm->soundEffectsEnabled());
    EXPECT_FALSE(vm->muteSystemAudioWhileListening());
    EXPECT_TRUE(vm->launchAtLogin());
    // The menu bar switch is backed by the store's showHUD value, set to false above.
    EXPECT_FALSE(vm->showInMenuBar());
    // The store holds a float and the model a double; -55.5 is exact in both, so plain equality
    // works.
    EXPECT_EQ(vm->vadThreshold(), -55.5);
    EXPECT_EQ(vm->hotkeyConfig(), leftOption());
    // Developer mode and verbose logging have no stored value and start off with each model.
    EXPECT_FALSE(vm->developerMode());
    EXPECT_FALSE(vm->verboseLogging());
    EXPECT_EQ(vm->selectedNavName(), QStringLiteral("home"));
    EXPECT_EQ(vm->settingsTabName(), QStringLiteral("account"));
    EXPECT_EQ(vm->hotkeyDisplayName(), QStringLiteral("Left ⌥"));
    // Lets work posted by the constructor run first, so that a late write would be counted too.
    async::drainEvents();
    EXPECT_EQ(stores.takeWrites(), Writes{});
}

TEST_F(DashboardViewModelTest, EachSetWritesThroughOnlyWhatDiffersFromTheStore)
{
    // A row gives one edit, the signal to watch, how often it fires, the exact writes by key and a
    // check on the store. The before step brings the model into a starting state whose writes and
    // signals are not counted.
    struct Row {
        const char *name;
        std::function<void(DashboardViewModel &)> set;
        const char *signal; // the model's notify signal
        int notifications;
        Writes writes;
        std::function<bool(const settings::SettingsStore &)> storeAfter;
        std::function<void(DashboardViewModel &)> before = [](DashboardViewModel &) {};
    };
    // Same key as the default, other name. The name takes part in the comparison, so this is a
    // change that must be written.
    HotkeyConfig renamed = HotkeyConfig::defaultPushToTalk();
    renamed.displayName = "Right Command";
    // For rows whose outcome is fully told by the notification and write counts.
    const auto any = [](const settings::SettingsStore &) { return true; };
    // The threshold rows show two comparisons at work. -41.99999999999 differs from the copy -42.0
    // as a double and notifies, but as a float it rounds to the stored -42.0f, so nothing is
    // written. -50.25 differs from both and is exact as a float. -1e300 does not fit a float: it
    // notifies and writes once, and the store then reads -42. The raw value rows show exact
    // matching: "Compose" with a capital and "general " with a trailing space change nothing.
    const Row rows[] = {
        {"sound effects off", [](auto &vm) { vm.setSoundEffectsEnabled(false); }, SIGNAL(soundEffectsEnabledChanged()),
         1, {{"playSound", 1}}, [](const auto &s) { return !s.playSound(); }},
        {"sound effects off again", [](auto &vm) { vm.setSoundEffectsEnabled(false); },
         SIGNAL(soundEffectsEnabledChanged()), 0, {}, any, [](auto &vm) { vm.setSoundEffectsEnabled(false); }},
        {"mute off", [](auto &vm) { vm.setMuteSystemAudioWhileListening(false); },
         SIGNAL(muteSystemAudioWhileListeningChanged()), 1, {{"muteSystemAudio", 1}},
         [](const auto &s) { return !s.muteSystemAudio(); }},
        {"launch at login", [](auto &vm) { vm.setLaunchAtLogin(true); }, SIGNAL(launchAtLoginChanged()), 1,
         {{"launchAtLogin", 1}}, [](const auto &s) { return s.launchAtLogin(); }},
        {"menu bar goes to showHUD only", [](auto &vm) { vm.setShowInMenuBar(false); },
         SIGNAL(showInMenuBarChanged()), 1, {{"showHUD", 1}}, [](const auto &s) { return !s.showHUD(); }},
        {"threshold that rounds to the stored -42", [](auto &vm) { vm.setVadThreshold(-41.99999999999); },
         SIGNAL(vadThresholdChanged()), 1, {}, [](const auto &s) { return s.vadThreshold() == -42.0f; }},
        {"threshold equal to the copy", [](auto &vm) { vm.setVadThreshold(-42.0); }, SIGNAL(vadThresholdChanged()), 0,
         {}, any},
        {"threshold that differs", [](auto &vm) { vm.setVadThreshold(-50.25); }, SIGNAL(vadThresholdChanged()), 1,
         {{"vadThreshold", 1}}, [](const auto &s) { return s.vadThreshold() == -50.25f; }},
        {"threshold beyond single precision", [](auto &vm) { vm.setVadThreshold(-1e300); },
         SIGNAL(vadThresholdChanged()), 1, {{"vadThreshold", 1}},
         [](const auto &s) { return s.vadThreshold() == -42.0f; }},
        {"hotkey differing only in its name", [renamed](auto &vm) { vm.setHotkeyConfig(renamed); },
         SIGNAL(hotkeyConfigChanged()), 1, {{"hotkeyConfig", 1}},
         [renamed](const auto &s) { return s.hotkeyConfig() == renamed; }},
        {"hotkey equal to the store's", [](auto &vm) { vm.setHotkeyConfig(HotkeyConfig::defaultPushToTalk()); },
         SIGNAL(hotkeyConfigChanged()), 0, {}, any},
        {"developer mode", [](auto &vm) { vm.setDeveloperMode(true); }, SIGNAL(developerModeChanged()), 1, {}, any},
        {"verbose logging", [](auto &vm) { vm.setVerboseLogging(true); }, SIGNAL(verboseLoggingChanged()), 1, {},
         any},
        {"page", [](auto &vm) { vm.setSelectedNav(NavItem::compose); }, SIGNAL(selectedNavChanged()), 1, {}, any},
        {"settings tab", [](auto &vm) { vm.setSettingsTab(models::SettingsTab::about); },
         SIGNAL(settingsTabChanged()), 1, {}, any},
        {"page by raw value", [](auto &vm) { vm.setSelectedNavName(QStringLiteral("settings")); },
         SIGNAL(selectedNavChanged()), 1, {}, any},
        {"page by an unknown raw value", [](auto &vm) { vm.setSelectedNavName(QStringLiteral("Compose")); },
         SIGNAL(selectedNavChanged()), 0, {}, any},
        {"tab by an unknown raw value", [](auto &vm) { vm.setSettingsTabName(QStringLiteral("general ")); },
         SIGNAL(settingsTabChanged()), 0, {}, any},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        // Each row on a fresh store: the defaults, -42 among them.
        testing::DashboardTestStores fresh;
        auto vm = fresh.makeDashboard();
        // The order of these steps matters: the row's preparation runs first, then its writes are
        // cleared and the spy is attached, so just the edit itself is measured.
        row.before(*vm);
        fresh.takeWrites();
        // The rows name signals through SIGNAL() because the signal varies at run time. Such a
        // name is checked when the spy connects, not by the compiler, so take care with the
        // spelling in a new row.
        QSignalSpy spy(vm.get(), row.signal);
        row.set(*vm);
        EXPECT_EQ(spy.count(), row.notifications);
        // The whole map is compared, so a write to an unexpected key fails the row as well.
        EXPECT_EQ(fresh.takeWrites(), row.writes);
        EXPECT_TRUE(row.storeAfter(*fresh.settings));
    }
}

// The second call finds both the copy and the store already at false, so it neither notifies nor
// writes.
TEST_F(DashboardViewModelTest, SettingTheSameValueTwiceWritesAndNotifiesOnce)
{
    auto vm = stores.makeDashboard();
    stores.takeWrites();
    QSignalSpy spy(vm.get(), &DashboardViewModel::soundEffectsEnabledChanged);
    vm->setSoundEffectsEnabled(false);
    vm->setSoundEffectsEnabled(false);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(stores.takeWrites(), (Writes{{"playSound", 1}}));
}

// Two questions are asked on each set: whether the copy changes decides the signal, and whether
// the store differs decides the write. Editing the store behind the model's back separates the
// two.
TEST_F(DashboardViewModelTest, TheCopiesAreASnapshotThatALaterEditOverwritesOnlyWhenItDiffers)
{
    auto vm = stores.makeDashboard();
    // Changed elsewhere (the control API, another window) while this one is open.
    stores.settings->setPlaySound(false);
    stores.settings->setVadThreshold(-60.0f);
    stores.takeWrites();
    // The copies keep their values from construction; the model does not follow the store's later
    // edits.
    EXPECT_TRUE(vm->soundEffectsEnabled());
    EXPECT_EQ(vm->vadThreshold(), -42.0);

    // The copy goes to the value the store already holds: nothing to write.
    vm->setSoundEffectsEnabled(false);
    EXPECT_EQ(stores.takeWrites(), Writes{});
    // An unchanged copy is still compared with the store, and it differs.
    QSignalSpy spy(vm.get(), &DashboardViewModel::vadThresholdChanged);
    // The copy is already -42, so there is no signal, but the store holds -60 and gets one write.
    // Skipping equal copies early would leave the other editor's value in place.
    vm->setVadThreshold(-42.0);
    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(stores.takeWrites(), (Writes{{"vadThreshold", 1}}));
    EXPECT_EQ(stores.settings->vadThreshold(), -42.0f);
}

TEST_F(DashboardViewModelTest, TheSettingsFileHoldsTheWrittenValues)
{
    {
        // The inner scope destroys the model before the file is read, so the values have to
        // survive without it.
        auto vm = stores.makeDashboard();
        vm->setShowInMenuBar(false);
        vm->setVadThreshold(-30.0);
        vm->setDeveloperMode(true);
    }
    // Puts pending values on disk; the second instance below reads the file and knows nothing of
    // the first one's memory.
    ASSERT_TRUE(stores.defaults->flush());
    const auto reread = settings::UserDefaults::openFile(stores.folder.path() / "settings.json", stores.clock);
    EXPECT_FALSE(reread->boolean("showHUD"));
    EXPECT_EQ(reread->floatValue("vadThreshold"), -30.0f);
    // Developer mode was switched on above but lives in the model's memory, so its key must not
    // appear in the file.
    EXPECT_FALSE(reread->contains("developerMode"));
}

TEST_F(DashboardViewModelTest, TheHotwordListLoadsAfterConstructionAndNotForADroppedModel)
{
    auto vm = stores.makeDashboard();
    // Still empty right after construction, because the load is posted and needs the event loop.
    EXPECT_EQ(vm->hotwordEditorViewModel().hotwordStatusMessage(), "");
    ASSERT_TRUE(waitUntil([&] { return !vm->hotwordEditorViewModel().hotwordStatusMessage().empty(); }));
    // Searching backwards from position 0 can match just at the start, so this is a prefix test:
    // the result is 0 when the message begins with "Loaded ".
    EXPECT_EQ(vm->hotwordEditorViewModel().hotwordStatusMessage().rfind("Loaded ", 0), 0u);

    // Dropped before the event loop runs: the posted load finds no editor.
    stores.makeDashboard().reset();
    // The check is that running the posted load does no harm once its model is gone.
    async::drainEvents();
}

TEST_F(DashboardViewModelTest, DroppingTheModelDuringADownloadCancelsItQuietly)
{
    int started = 0;
    int ended = 0;
    auto vm = stores.makeDashboard(std::make_unique<HoldingInstaller>(stores.clock, started, ended));
    vm->engineSelectionViewModel().startDownload(quillo::models::ModelVariant::fast);
    // Waits until the install is really running; dropping the model earlier would not test the
    // cancellation of a running download.
    ASSERT_TRUE(waitUntil([&] { return started > 0; }));
    vm.reset();
    // Compared with the number started, not with 1, because one start may replace another. Each
    // install that began must also end, even though its installer went away with the model.
    ASSERT_TRUE(waitUntil([&] { return ended == started; }));
    async::drainEvents();
}

// Installs until cancelled, reporting the progress the test hands it.
class ReportingInstaller final : public quillo::models::BuiltinModelInstalling {
public:
    // Shared between the test, the installer and the running task, so the counters and the
    // progress callback stay alive as long as one of them needs them.
    struct Shared {
        quillo::models::InstallProgress progress;
        int started = 0;
        int cancelled = 0;
    };
    ReportingInstaller(async::Clock &clock, std::shared_ptr<Shared> shared) : m_clock(clock), m_shared(std::move(shared))
    {
    }

    QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>>
    install(quillo::models::ModelPreset, quillo::models::InstallProgress progress, async::CancellationToken cancel) override
    {
        // Stored before the task starts counting, so a test that sees started above zero also
        // finds a callback. A later install replaces it, and the test then reports to the latest
        // one.
        m_shared->progress = std::move(progress);
        return hold(m_clock, m_shared, std::move(cancel));
    }

private:
    // Static for the same reason as in the installer above: the frame keeps the clock and the
    // shared state but no pointer to the installer.
    static QCoro::Task<Result<void, quillo::models::BuiltinModelInstallerError>>
    hold(async::Clock &clock, std::shared_ptr<Shared> shared, async::CancellationToken cancel)
    {
        ++shared->started;
        (void)co_await async::sleepFor(std::chrono::hours(24), cancel, clock);
        // Counts just the waits that ended by cancellation; one that ran its full time would not
        // be mistaken for it.
        if (cancel.isCancelled())
            ++shared->cancelled;
        co_return fail(quillo::models::BuiltinModelInstallerError::cancelledError());
    }

    async::Clock &m_clock;
    std::shared_ptr<Shared> m_shared;
};

// The coordinator belongs to the test, not to the dashboard, so closing the window must leave the
// download running and a new window must show it where it stands. Installer and coordinator are
// declared before the models and are destroyed after them.
TEST_F(DashboardViewModelTest, ADownloadOfSharedDownloadsOutlivesItsDashboardAndTheNextOneShowsIt)
{
    auto shared = std::make_shared<ReportingInstaller::Shared>();
    ReportingInstaller installer(stores.clock, shared);
    const auto downloads = EngineSelectionViewModel::makeModelDownloadCoordinator(installer, stores.folder.path() / "models");
    // No installer is passed: the downloads go through the borrowed coordinator, which has its
    // own.
    auto vm = stores.makeDashboard(nullptr, downloads.get());
    vm->engineSelectionViewModel().startDownload(quillo::models::ModelVariant::fast);
    ASSERT_TRUE(waitUntil([&] { return shared->started >= 1 && shared->progress; }));
    async::drainEvents();
    const int cancelledBefore = shared->cancelled; // a start may replace an earlier one
    shared->progress(0.4, "Downloading…", false);
    async::drainEvents();
    // A copy, since it is compared with the next model's state after this model is gone.
    const auto shown = vm->engineSelectionViewModel().modelStates().at(quillo::models::ModelVariant::fast);
    ASSERT_TRUE(shown.isDownloading());

    vm.reset(); // the window closed
    async::drainEvents();
    // Compared with the count taken before the window closed, so an earlier replaced start does
    // not disturb it.
    EXPECT_EQ(shared->cancelled, cancelledBefore);
    EXPECT_TRUE(downloads->isRunning(quillo::models::ModelVariant::fast));

    auto reopened = stores.makeDashboard(nullptr, downloads.get());
    // No progress was reported since the first window closed, so the new model must have taken
    // this state from the coordinator.
    EXPECT_EQ(reopened->engineSelectionViewModel().modelStates().at(quillo::models::ModelVariant::fast), shown);
    shared->progress(0.8, "Downloading…", false);
    async::drainEvents();
    const auto later = reopened->engineSelectionViewModel().modelStates().at(quillo::models::ModelVariant::fast);
    EXPECT_TRUE(later.isDownloading());
    // Checked as growth instead of as the exact 0.8, so the test does not depend on how a report
    // is turned into the shown progress.
    EXPECT_GT(later.progress, shown.progress);
    // The closed window did not stop the download, so the test does it and waits for the one
    // remaining install to see the cancellation before its locals go away.
    downloads->cancelAllDownloads();
    ASSERT_TRUE(waitUntil([&] { return shared->cancelled == cancelledBefore + 1; }));
}

TEST(NavItemTest, RawValuesOrderAndConstruction)
{
    const std::pair<NavItem, const char *> rows[] = {
        {NavItem::home, "home"}, {NavItem::transcribe, "transcribe"}, {NavItem::compose, "compose"},
        {NavItem::settings, "settings"}};
    // A page added to the list without a row here stops the test, and the loop below then pins
    // order, raw value and the way back from it.
    ASSERT_EQ(kAllNavItems.size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(rows[i].second);
        EXPECT_EQ(kAllNavItems[i], rows[i].first);
        EXPECT_EQ(rawValue(rows[i].first), rows[i].second);
        EXPECT_EQ(navItemFromRawValue(rows[i].second), rows[i].first);
    }
    // Matching is exact in case and spacing: "settings" is a page but "settings " is not. "about"
    // names a settings tab, not a page.
    for (const char *raw : {"Compose", "HOME", "", "settings ", "about"})
        EXPECT_EQ(navItemFromRawValue(raw), std::nullopt) << raw;
}

} // namespace
} // namespace quillo::mainui::dashboard::viewmodels
