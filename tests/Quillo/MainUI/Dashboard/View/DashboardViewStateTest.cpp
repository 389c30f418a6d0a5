// The dashboard view's state over real stores on a settings file in a
// temporary folder and a fake permission client: the gate's cases (one reset
// read back from the file through a new store), when the gate runs, the
// onboarding's model coming and going with its face, and the page following
// the navigation and the two sub-page flags.
#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

#include "DashboardTestStores.h"
#include "quillo/mainui/dashboard/view/DashboardViewState.h"
#include "quillo/mainui/dashboard/viewmodels/HotwordEditorViewModel.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/platform/fakes/FakePermissionClient.h"
#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::view {
namespace {

using namespace std::chrono_literals;
using Status = platform::fakes::FakePermissionClient::Status;
using viewmodels::NavItem;

// A test prepares permissions and the stored flag, then calls make(), and in most cases
// appeared(), which runs the gate for the first time. Time is the stores' clock and moves by
// advance(), so the grace and the file's quiet period pass without real waiting.
class DashboardViewStateTest : public ::testing::Test {
protected:
    // The state refers to the other members, so it goes first. What it left to deferred deletion,
    // such as the onboarding's model, is then deleted while they still exist.
    void TearDown() override
    {
        state.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    void grantAll()
    {
        permissions.accessibility = true;
        permissions.inputMonitoring = true;
        permissions.microphone = Status::authorized;
    }

    // Not in SetUp, so that a test can prepare permissions and settings beforehand. The state gets
    // the fixture's own objects, which are declared before it and so outlive it.
    void make()
    {
        DashboardViewState::Dependencies dependencies{permissions, stores.providers, stores.clock,
                                                      app::MLXCompatibilityStatus::Compatible{}};
        dependencies.home.updateState = &updateState;
        state = std::make_unique<DashboardViewState>(*dashboard, std::move(dependencies));
    }

    settings::SettingsStore &settings() { return *stores.settings; }

    testing::DashboardTestStores stores;
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard = stores.makeDashboard();
    platform::fakes::FakePermissionClient permissions;
    update::UpdateState updateState;
    std::unique_ptr<DashboardViewState> state;
};

// The gate has not run yet. With everything granted and completed it would choose the dashboard,
// but until appeared() the state stays on the onboarding.
TEST_F(DashboardViewStateTest, StartsOnTheOnboardingWithItsModelAndTheHomePage)
{
    grantAll();
    settings().setOnboardingCompleted(true);
    make();
    EXPECT_TRUE(state->showOnboarding());
    ASSERT_NE(state->onboarding(), nullptr);
    EXPECT_NE(state->homePageModel(), nullptr);
    EXPECT_EQ(state->page(), DashboardPage::home);
    EXPECT_EQ(state->pageText(), QStringLiteral("home"));
    EXPECT_EQ(state->dashboardObject(), dashboard.get());
}

TEST_F(DashboardViewStateTest, FirstStartWithoutPermissionsShowsTheOnboardingAndWritesNothing)
{
    make();
    // Throws away the writes counted so far, so the count below covers only what appeared()
    // causes.
    stores.takeWrites();
    state->appeared();
    EXPECT_TRUE(state->showOnboarding());
    EXPECT_FALSE(settings().onboardingCompleted());
    // Checks for no write at all: writing false over false would not show in the flag itself.
    EXPECT_EQ(stores.takeWrites().count("onboardingCompleted"), 0u);
    EXPECT_EQ(permissions.accessibilityPrompts, 0);
    EXPECT_EQ(permissions.microphoneRequests, 0);
}

TEST_F(DashboardViewStateTest, FinishingTheOnboardingShowsTheDashboardAndDropsTheOnboardingModel)
{
    grantAll();
    make();
    state->appeared();
    EXPECT_TRUE(state->showOnboarding());
    // A QPointer becomes null when its object is deleted, which lets the test see the end of a
    // model it doesn't own.
    QPointer<QObject> flow = state->onboarding();
    ASSERT_TRUE(flow);

    QSignalSpy faces(state.get(), &DashboardViewState::showOnboardingChanged);
    // The flag's change runs the gate on the spot: granted and completed, so the onboarding ends
    // without another call.
    settings().setOnboardingCompleted(true);
    EXPECT_FALSE(state->showOnboarding());
    EXPECT_EQ(faces.count(), 1);
    EXPECT_EQ(state->onboarding(), nullptr);
    // The state has let go of the model at once, but the object is deleted only with the deferred
    // deletes, which have to be sent by hand without an event loop.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(flow.isNull()) << "the onboarding's model goes with its face";
    EXPECT_EQ(state->page(), DashboardPage::home);
}

TEST_F(DashboardViewStateTest, AMissingMicrophoneResetsTheCompletedFlagAndPersistsIt)
{
    grantAll();
    permissions.microphone = Status::notDetermined;
    settings().setOnboardingCompleted(true);
    stores.clock.advance(1s); // the file's quiet period
    // Reads the flag from the file through stores of its own, so the answer can't come from values
    // the test's store holds in memory.
    const auto storedFlag = [&] {
        auto reread = settings::UserDefaults::openFile(stores.folder.path() / "settings.json", stores.clock);
        settings::ProviderStore providers{*reread, &testing::DashboardTestStores::compatible, nullptr};
        return settings::SettingsStore(*reread, providers).onboardingCompleted();
    };
    // Without a true on disk here, the false at the end would prove nothing.
    ASSERT_TRUE(storedFlag());
    make();
    stores.takeWrites();

    QSignalSpy flags(stores.settings.get(), &settings::SettingsStore::onboardingCompletedChanged);
    state->appeared();
    // Not at once: the sound server may still be starting.
    EXPECT_FALSE(state->showOnboarding());
    EXPECT_TRUE(settings().onboardingCompleted());
    // Two seconds into a grace of three nothing is decided. The third second makes the microphone
    // count as missing, and the reset follows.
    stores.clock.advance(2s);
    EXPECT_TRUE(settings().onboardingCompleted());
    stores.clock.advance(1s);
    EXPECT_TRUE(state->showOnboarding());
    EXPECT_FALSE(settings().onboardingCompleted());
    // The reset runs the gate again, which finds the flag false and writes nothing.
    EXPECT_EQ(flags.count(), 1);
    EXPECT_EQ(stores.takeWrites()["onboardingCompleted"], 1);

    // Lets the quiet period pass again, so that the reset is on disk before it is read back.
    stores.clock.advance(1s);
    EXPECT_FALSE(storedFlag());
}

TEST_F(DashboardViewStateTest, AMicrophoneThatComesWithinTheGraceResetsNothing)
{
    // The window opens at login before the sound server accepts clients.
    grantAll();
    permissions.microphone = Status::denied;
    settings().setOnboardingCompleted(true);
    make();
    state->appeared();
    EXPECT_FALSE(state->showOnboarding());
    stores.clock.advance(2s);
    permissions.microphone = Status::authorized;
    stores.clock.advance(1s);
    EXPECT_FALSE(state->showOnboarding());
    EXPECT_TRUE(settings().onboardingCompleted());
    // Compared with a later count and not with zero, so other timers on the clock do no harm.
    const auto timers = stores.clock.pendingTimers();
    stores.clock.advance(10s);
    EXPECT_EQ(stores.clock.pendingTimers(), timers) << "no more looks once it answered";

    // A later absence starts a grace of its own.
    permissions.microphone = Status::denied;
    // Needed because a change of the permission alone starts no check.
    state->refreshGate();
    stores.clock.advance(2s);
    EXPECT_TRUE(settings().onboardingCompleted());
    stores.clock.advance(1s);
    EXPECT_FALSE(settings().onboardingCompleted());
    EXPECT_TRUE(state->showOnboarding());
}

// One MicrophoneGrace sees all looks in order and carries its state from one to the next. The wait
// of 3000 ms starts at the first look that finds the microphone missing: 2999 is undecided, 3000
// is missing. The granted look at 5000 clears it, so the look at 6000 starts over, and the verdict
// is missing again only at 9000, another 3000 later.
TEST(DashboardMicrophoneGraceTest, AMissingMicrophoneCountsOnlyAfterItStayedMissing)
{
    using onboarding::MicrophoneGrace;
    using Verdict = MicrophoneGrace::Verdict;
    // A start far from zero, so a grace measured from the clock's zero would give missing at the
    // first look.
    const async::MonotonicTime t0{std::chrono::hours(1)};
    struct Look {
        std::chrono::milliseconds at;
        bool granted;
        Verdict verdict;
    };
    const Look looks[] = {
        {0ms, false, Verdict::undecided},   {1000ms, false, Verdict::undecided}, {2999ms, false, Verdict::undecided},
        {3000ms, false, Verdict::missing},  {4000ms, false, Verdict::missing},   {5000ms, true, Verdict::granted},
        {6000ms, false, Verdict::undecided}, {8999ms, false, Verdict::undecided}, {9000ms, false, Verdict::missing},
    };
    MicrophoneGrace grace;
    for (const auto &look : looks)
        EXPECT_EQ(grace.look(look.granted, t0 + look.at), look.verdict) << look.at.count();
}

TEST_F(DashboardViewStateTest, AllGrantedAndCompletedShowsTheDashboardOnHome)
{
    grantAll();
    settings().setOnboardingCompleted(true);
    make();
    stores.takeWrites();
    state->appeared();
    EXPECT_FALSE(state->showOnboarding());
    EXPECT_EQ(state->onboarding(), nullptr);
    EXPECT_EQ(state->page(), DashboardPage::home);
    EXPECT_TRUE(settings().onboardingCompleted());
    EXPECT_EQ(stores.takeWrites().count("onboardingCompleted"), 0u);
}

// Input monitoring has no grace as the microphone has: refreshGate() finds it missing and resets
// the flag within the same call.
TEST_F(DashboardViewStateTest, ARevokedPermissionCountsAtTheNextRunAndBringsANewOnboarding)
{
    grantAll();
    settings().setOnboardingCompleted(true);
    make();
    state->appeared();
    ASSERT_FALSE(state->showOnboarding());

    // No timer here: revoking alone changes nothing.
    permissions.inputMonitoring = false;
    // Longer than the microphone's grace, so a look on a timer would have shown itself.
    stores.clock.advance(5s);
    EXPECT_FALSE(state->showOnboarding());

    state->refreshGate();
    EXPECT_TRUE(state->showOnboarding());
    EXPECT_FALSE(settings().onboardingCompleted());
    EXPECT_NE(state->onboarding(), nullptr);
}

TEST_F(DashboardViewStateTest, TheGateRunsOnFirstShowingAndOnFlagChangesOnly)
{
    grantAll();
    settings().setOnboardingCompleted(true);
    make();
    // Not on screen yet: a change of the flag does not run it.
    settings().setOnboardingCompleted(false);
    // Had this change run the gate, everything granted and completed would have ended the
    // onboarding, which the next check rules out.
    settings().setOnboardingCompleted(true);
    EXPECT_TRUE(state->showOnboarding());

    state->appeared();
    EXPECT_FALSE(state->showOnboarding());
    // Showing again is not a first showing.
    permissions.accessibility = false;
    // Accessibility stays missing from here on, so a single run of the gate in the rest of the
    // test would bring the onboarding back.
    state->appeared();
    EXPECT_FALSE(state->showOnboarding());
    // Setting the same value is no change.
    settings().setOnboardingCompleted(true);
    EXPECT_FALSE(state->showOnboarding());
    EXPECT_EQ(permissions.accessibilityPrompts, 0);
}

// The page follows without appeared(), as it comes from the selection and the flags and not from
// the gate. A sub-page flag keeps its value while another entry is selected, so returning to
// Transcribe returns to the sub-page.
TEST_F(DashboardViewStateTest, ThePageFollowsTheNavigationAndTheSubPageFlags)
{
    make();
    QSignalSpy pages(state.get(), &DashboardViewState::pageChanged);
    auto &hotword = dashboard->hotwordEditorViewModel();
    auto &transcribe = dashboard->transcribeSettingsViewModel();

    dashboard->setSelectedNav(NavItem::transcribe);
    EXPECT_EQ(state->page(), DashboardPage::transcribe);
    transcribe.setShowTextReplacements(true);
    EXPECT_EQ(state->page(), DashboardPage::textReplacements);
    hotword.setShowHotwordSettings(true);
    EXPECT_EQ(state->page(), DashboardPage::hotwordSettings) << "the hotword page wins";
    dashboard->setSelectedNav(NavItem::home);
    EXPECT_EQ(state->page(), DashboardPage::home);
    dashboard->setSelectedNav(NavItem::transcribe);
    EXPECT_EQ(state->page(), DashboardPage::hotwordSettings) << "its flag is still set";
    hotword.setShowHotwordSettings(false);
    EXPECT_EQ(state->pageText(), QStringLiteral("textReplacements"));
    dashboard->setSelectedNav(NavItem::compose);
    EXPECT_EQ(state->page(), DashboardPage::compose);
    dashboard->setSelectedNav(NavItem::settings);
    EXPECT_EQ(state->page(), DashboardPage::settings);
    // The five selections and three flag changes above each move the page, with one signal apiece.
    EXPECT_EQ(pages.count(), 8);
}

} // namespace
} // namespace quillo::mainui::dashboard::view
