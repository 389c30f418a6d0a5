// The home page's model over real stores in a temporary folder, its own
// update state and a manual clock: the cards follow their sources, the
// banner the update's phase, the rows the history store, and the relative
// times move only at the 60 s ticks. A clear that cannot empty the file
// says so.
#include "quillo/mainui/dashboard/pages/HomePageModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <filesystem>

#include "DashboardTestStores.h"
#include "quillo/mainui/dashboard/pages/HomePageTexts.h"
#include "quillo/mainui/dashboard/pages/RelativeTimeFormatter.h"
#include "quillo/mainui/dashboard/viewmodels/TranscribeSettingsViewModel.h"
#include "quillo/update/UpdateState.h"

namespace quillo::mainui::dashboard::pages {
namespace {

using namespace std::chrono_literals;
using update::UpdatePhase;

// Runs the real home page model over fixture-owned stores, update state and clock, with nothing
// mocked but the install action, which is counted. A test seeds the history with dictate(), builds
// the model with make(), then changes a source or moves the clock and reads the model's properties
// and signals back. Signal spies are attached after the model is built, so they count only what
// the test itself causes.
class HomePageModelTest : public ::testing::Test {
protected:
    // The model receives plain pointers to fixture members and a callback that captures the
    // fixture, so it must not outlive the test body. Entries dictated before this call are already
    // in the rows of the new model.
    std::unique_ptr<HomePageModel> make()
    {
        HomePageModel::Dependencies dependencies;
        dependencies.updateState = &updateState;
        dependencies.installUpdate = [this] { ++installs; };
        dependencies.clock = &stores.clock;
        dependencies.formatter = &english;
        return std::make_unique<HomePageModel>(*dashboard, std::move(dependencies));
    }

    // The entry is stamped by the wall clock, `before` seconds in the past, so 125s means an entry
    // made two minutes and five seconds ago.
    void dictate(const std::string &text, std::chrono::seconds before)
    {
        stores.history.append(text, std::nullopt, stores.clock.wallNow() - before);
    }

    // Keeps the model's row order, so index 0 is the newest entry.
    QStringList metas(const HomePageModel &model) const
    {
        QStringList result;
        for (const auto &row : model.historyRows())
            result << row.toMap().value(QStringLiteral("meta")).toString();
        return result;
    }

    // Must stay above the dashboard, whose initialiser calls makeDashboard() on it. Members are
    // destroyed in reverse order, so the stores also outlive the dashboard.
    testing::DashboardTestStores stores;
    std::unique_ptr<viewmodels::DashboardViewModel> dashboard = stores.makeDashboard();
    update::UpdateState updateState;
    // A fixed locale keeps the expected texts independent of the machine's language.
    RelativeTimeFormatter english{"en_US"};
    int installs = 0;
};

TEST_F(HomePageModelTest, CardsShowTheEngineTheHeldHotkeyAndTheLanguage)
{
    auto model = make();
    EXPECT_EQ(model->engineLabel(), dashboard->engineSelectionViewModel().currentEngineText());
    EXPECT_FALSE(model->engineLabel().isEmpty());
    // No hotkey has been set yet, so this is the default key with the hold suffix.
    EXPECT_EQ(model->hotkeyLabel(), QStringLiteral("Right ⌘ (Hold)"));
    EXPECT_EQ(model->languageLabel(), dashboard->transcribeSettingsViewModel().selectedLanguageText());

    QSignalSpy hotkey(model.get(), &HomePageModel::hotkeyLabelChanged);
    auto config = settings::HotkeyConfig::defaultPushToTalk();
    // Only the display name differs from the default, and that alone must be enough to announce a
    // new label.
    config.displayName = "F5";
    dashboard->setHotkeyConfig(config);
    EXPECT_EQ(hotkey.count(), 1);
    EXPECT_EQ(model->hotkeyLabel(), QStringLiteral("F5 (Hold)"));

    QSignalSpy language(model.get(), &HomePageModel::languageLabelChanged);
    dashboard->transcribeSettingsViewModel().setSelectedLanguageText(QStringLiteral("English"));
    EXPECT_EQ(model->languageLabel(), dashboard->transcribeSettingsViewModel().selectedLanguageText());
    // The expected count depends on the outcome: a label that still reads Auto-detect has not
    // changed and must stay silent, any other label must have been announced exactly once.
    EXPECT_EQ(language.count(), model->languageLabel() == QStringLiteral("Auto-detect") ? 0 : 1);
}

TEST_F(HomePageModelTest, TheBannerFollowsTheUpdatePhaseAndItsButtonInstalls)
{
    auto model = make();
    EXPECT_FALSE(model->showsUpdateBanner());
    QSignalSpy banner(model.get(), &HomePageModel::updateBannerChanged);
    updateState.setPhase(UpdatePhase::Available{"2.4.0"});
    EXPECT_TRUE(model->showsUpdateBanner());
    EXPECT_EQ(model->updateSubtitle(), QStringLiteral("2.4.0 is ready to install"));
    updateState.setPhase(UpdatePhase::Downloading{"2.4.0"});
    EXPECT_EQ(banner.count(), 1) << "the same texts while downloading";
    // This phase carries no version, so the banner goes away, which is the second change after its
    // appearance.
    updateState.setPhase(UpdatePhase::Checking{});
    EXPECT_FALSE(model->showsUpdateBanner());
    EXPECT_EQ(banner.count(), 2);

    // The banner is hidden at this point, yet the call still reaches the callback: the model does
    // not check the phase first.
    model->installUpdate();
    EXPECT_EQ(installs, 1);
}

TEST_F(HomePageModelTest, RowsAreNewestFirstAndTheirTimesMoveOnlyAtTheTicks)
{
    // Added oldest first, the reverse of the expected row order. 125 s is cut down to 2 whole
    // minutes.
    dictate("older entry here", 125s);
    dictate("one", 30s);
    auto model = make();
    // Stops the test here if rows are missing, because the next lines index into the list.
    ASSERT_EQ(model->historyRows().size(), 2);
    const auto first = model->historyRows()[0].toMap();
    EXPECT_EQ(first.value(QStringLiteral("text")).toString(), QStringLiteral("one"));
    EXPECT_FALSE(first.value(QStringLiteral("id")).toString().isEmpty());
    EXPECT_EQ(metas(*model), (QStringList{QStringLiteral("30 sec. ago · 1 word"),
                                          QStringLiteral("2 min. ago · 3 words")}));
    EXPECT_EQ(model->clearConfirmationMessage(),
              QStringLiteral("This will remove all 2 transcription records. This action cannot be undone."));

    QSignalSpy rows(model.get(), &HomePageModel::historyRowsChanged);
    // One second short of the tick: the entry is really 89 s old, but its text must still say 30
    // seconds.
    stores.clock.advance(59s);
    EXPECT_EQ(rows.count(), 0);
    EXPECT_EQ(metas(*model)[0], QStringLiteral("30 sec. ago · 1 word"));
    // Completes the 60 s. The ages are now 90 s and 185 s, which read as 1 and 3 minutes, and both
    // rows move with a single signal.
    stores.clock.advance(1s);
    EXPECT_EQ(rows.count(), 1);
    EXPECT_EQ(metas(*model), (QStringList{QStringLiteral("1 min. ago · 1 word"),
                                          QStringLiteral("3 min. ago · 3 words")}));
    // The newer entry is now 150 s old, so 2 whole minutes.
    stores.clock.advance(60s);
    EXPECT_EQ(metas(*model)[0], QStringLiteral("2 min. ago · 1 word"));

    // A new entry shows at once, measured against the last tick.
    dictate("fresh words", 0s);
    EXPECT_EQ(model->historyRows().size(), 3);
    EXPECT_EQ(metas(*model)[0], QStringLiteral("0 sec. ago · 2 words"));
    EXPECT_EQ(model->clearConfirmationMessage(),
              QStringLiteral("This will remove all 3 transcription records. This action cannot be undone."));
}

TEST_F(HomePageModelTest, AfterASleepTheTimesAreMeasuredAgainstTheWallClock)
{
    dictate("before the sleep", 30s);
    auto model = make();
    // The computer sleeps three hours: the wall clock jumps, the monotonic
    // clock of the ticks stands still.
    stores.clock.suspendFor(3h);
    // The append rebuilds the rows without waiting for a tick, so the older one already shows the
    // three hours slept.
    dictate("after", 0s);
    EXPECT_EQ(metas(*model), (QStringList{QStringLiteral("0 sec. ago · 1 word"),
                                          QStringLiteral("3 hr. ago · 3 words")}));
    // The older entry is now 3 h 1 min 30 s old and stays at 3 hours, while the newer one reaches
    // its first minute.
    stores.clock.advance(60s);
    EXPECT_EQ(metas(*model), (QStringList{QStringLiteral("1 min. ago · 1 word"),
                                          QStringLiteral("3 hr. ago · 3 words")}));

    // A sleep with no change of the history is caught up at the next tick.
    stores.clock.suspendFor(2h);
    // The newest entry is 60 s + 2 h + 60 s old, which reads as 2 hours.
    stores.clock.advance(60s);
    EXPECT_EQ(metas(*model)[0], QStringLiteral("2 hr. ago · 1 word"));
}

TEST_F(HomePageModelTest, AClearEmptiesTheListAndAFailedOneSaysSoUntilTheHistoryChanges)
{
    dictate("first", 10s);
    auto model = make();
    model->clearHistory();
    EXPECT_TRUE(model->historyRows().isEmpty());
    EXPECT_TRUE(model->clearFailureMessage().isEmpty());

    dictate("second", 5s);
    // The history file turns into a folder: it can no longer be replaced.
    const auto file = stores.history.fileURL();
    // The file has to go first, since a folder cannot be created over it. The inner folder keeps
    // the new one non-empty, so a plain remove of the path fails as well.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
    QSignalSpy failure(model.get(), &HomePageModel::clearFailureMessageChanged);
    model->clearHistory();
    // The list empties even though the file could not be cleared; the message is the only sign of
    // the failure.
    EXPECT_TRUE(model->historyRows().isEmpty());
    EXPECT_EQ(model->clearFailureMessage(), QString::fromUtf8(kClearFailedMessage.data()));
    EXPECT_EQ(failure.count(), 1);

    // Frees the path again before the next entry is added.
    std::filesystem::remove_all(file);
    dictate("third", 0s);
    EXPECT_TRUE(model->clearFailureMessage().isEmpty());
    // Only the new entry is listed: the failed clear does not bring the second one back.
    EXPECT_EQ(model->historyRows().size(), 1);
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
