/*
 * Calls the driver and delegate methods of an UpdateManager directly, as an updater would, and
 * checks the phase, progress, replies and log lines that follow. A Harness gives the manager a
 * fake updater, a pill and a log sink, and hands out replies that write their names into one
 * shared call list. Two tables of SequenceCase rows hold the state rules: each row's steps run in
 * order on a new Harness, and the end state is compared. The separate tests cover starting, the
 * pill's actions, log text, change signals and replies that call back into the manager.
 */
#include "quillo/update/UpdateManager.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PrintUpdatePhase.h"
#include "quillo/update/Updater.h"

namespace quillo::update {
namespace {

// Everything the manager called back, in order: "update:install",
// "ack:error1", "check", ...
using Calls = std::vector<std::string>;

// Reports nothing on its own: the driver and delegate only go to the base class, so every callback
// the manager sees comes from the test itself.
class FakeUpdater : public Updater {
public:
    FakeUpdater(UpdaterUserDriver &driver, UpdaterDelegate &delegate, Calls &calls,
                std::optional<std::string> startError)
        : Updater(driver, delegate), m_calls(calls), m_startError(std::move(startError))
    {
    }

    Result<void, std::string> start() override
    {
        // Counted before the outcome is decided, so a failed start counts as well.
        ++starts;
        if (m_startError)
            return tl::unexpected(*m_startError);
        return {};
    }
    // Recorded even after a failed start, which lets a test show that a retry still reaches that
    // updater.
    void checkForUpdates() override { m_calls.push_back("check"); }

    int starts = 0;

private:
    // Refers to the Harness's list, so updater checks and replies land in one sequence and their
    // relative order can be tested.
    Calls &m_calls;
    std::optional<std::string> m_startError;
};

// A manager with a fake updater, the real pill (whose actions are kept here
// so a test can press them) and the log lines collected.
struct Harness {
    // With no startError the fake starts successfully; with one, start() returns that text as its
    // error. The factories only run once the manager is started.
    explicit Harness(std::optional<std::string> startError = std::nullopt)
        : manager(UpdateManager::Dependencies{
              .makeUpdater =
                  [this, startError](UpdaterUserDriver &driver, UpdaterDelegate &delegate) {
                      ++updatersMade;
                      auto updater = std::make_unique<FakeUpdater>(driver, delegate, calls, startError);
                      // A borrowed pointer, taken before ownership passes to the manager. It is
                      // valid only as long as the manager keeps this updater.
                      fake = updater.get();
                      return updater;
                  },
              .makePill =
                  [this](UpdateState &state, UpdatePillActions actions) {
                      ++pillsMade;
                      // The copy must come before the move in the return statement, or the test
                      // could be left with empty actions.
                      pillActions = actions;
                      return std::make_unique<UpdatePillController>(state, std::move(actions));
                  },
              .log = [this](const std::string &line) { logLines.push_back(line); },
          })
    {
    }

    // Makes a reply that leaves a trace when called: reply("ready") answered with install adds
    // "ready:install", and any other choice adds "ready:dismiss". The name is captured by value
    // because the reply outlives this call.
    UpdaterUserDriver::ChoiceReply reply(std::string name)
    {
        return [this, name](UpdateChoice choice) {
            calls.push_back(name + (choice == UpdateChoice::install ? ":install" : ":dismiss"));
        };
    }
    UpdaterUserDriver::Acknowledgement ack(std::string name)
    {
        return [this, name] { calls.push_back("ack:" + name); };
    }

    // The members down to pillActions are declared before the manager on purpose. The manager's
    // dependencies write to them, and members are built in order and destroyed in reverse, so they
    // exist for the manager's whole life.
    Calls calls;
    std::vector<std::string> logLines;
    int updatersMade = 0;
    int pillsMade = 0;
    // Null until the manager is started.
    FakeUpdater *fake = nullptr;
    UpdatePillActions pillActions;
    UpdateManager manager;
};

using Step = std::function<void(Harness &)>;

// Steps capture their arguments by value because the tables are built before any test runs. The
// reply is made only when the step runs, so it writes to the Harness of that test.
Step found(std::string version, std::uint64_t length, std::string replyName)
{
    return [=](Harness &h) { h.manager.updateFound(UpdateItem{version, length}, h.reply(replyName)); };
}
// The delegate's report of an update, which brings no reply to answer, unlike found.
Step validFound(std::string version)
{
    return [=](Harness &h) { h.manager.validUpdateFound(UpdateItem{version, 0}); };
}
Step ready(std::string replyName)
{
    return [=](Harness &h) { h.manager.readyToInstallAndRelaunch(h.reply(replyName)); };
}
Step failed(std::string message, std::string ackName)
{
    return [=](Harness &h) { h.manager.updaterError(message, h.ack(ackName)); };
}
// The message is fixed because the rows that use this step check only the phase, the cleared
// progress and the acknowledgement.
Step nothingFound(std::string ackName)
{
    return [=](Harness &h) { h.manager.noUpdateFound("offline", h.ack(ackName)); };
}
Step installed(std::string ackName)
{
    return [=](Harness &h) { h.manager.installedAndRelaunched(true, h.ack(ackName)); };
}
// The cancellation would add "cancel:check" if it were called, so a row whose expected calls lack
// that text proves it was not.
Step userCheck()
{
    return [](Harness &h) { h.manager.userCheckBegan([&h] { h.calls.push_back("cancel:check"); }); };
}
Step download()
{
    return [](Harness &h) { h.manager.downloadBegan([&h] { h.calls.push_back("cancel:download"); }); };
}
Step expected(std::uint64_t length)
{
    return [=](Harness &h) { h.manager.expectedContentLength(length); };
}
// Each step adds to the bytes already counted: two steps of 250 leave a downloadedLength of 500.
Step data(std::uint64_t length)
{
    return [=](Harness &h) { h.manager.dataReceived(length); };
}
Step extract()
{
    return [](Harness &h) { h.manager.extractionBegan(); };
}
// Replaces the progress with this fraction and leaves both byte counts alone.
Step extractProgress(double fraction)
{
    return [=](Harness &h) { h.manager.extractionProgress(fraction); };
}
// The delegate's way of saying there is no update: it has no acknowledgement and, unlike
// nothingFound, takes effect only during a check.
Step noUpdateForCheck()
{
    return [](Harness &h) { h.manager.noUpdateFoundForCheck(); };
}
Step dismissInterface()
{
    return [](Harness &h) { h.manager.dismissUpdateInterface(); };
}
// Needed in a row before retry can record "check", because there is no updater to ask until the
// manager is started.
Step start()
{
    return [](Harness &h) { h.manager.start(); };
}
// The same manager method that the pill's install action leads to, called here without a pill.
Step install()
{
    return [](Harness &h) { h.manager.installUpdate(); };
}
Step dismiss()
{
    return [](Harness &h) { h.manager.dismissUpdate(); };
}
Step retry()
{
    return [](Harness &h) { h.manager.retryUpdate(); };
}

// The fields after steps are the expected end state. A row ending in 0.5, 10, 5 means half done,
// 10 bytes expected and 5 received, followed by the calls made.
struct SequenceCase {
    // Also used as the generated test's name, so it may hold only letters, digits and underscores
    // and must be unique within its table.
    const char *name;
    std::vector<Step> steps;
    UpdatePhase phase;
    double progress;
    std::uint64_t expectedLength;
    std::uint64_t downloadedLength;
    Calls calls;

    // The steps are functions and cannot be printed usefully, so a failing row is shown by its
    // name.
    friend void PrintTo(const SequenceCase &row, std::ostream *out) { *out << row.name; }
};

class UpdateManagerSequenceTest : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(UpdateManagerSequenceTest, EndsInPhaseWithProgressAndCalls)
{
    const auto &c = GetParam();
    Harness h;
    // Nothing is checked between steps: only the end state and the full list of calls count.
    for (const auto &step : c.steps)
        step(h);
    EXPECT_EQ(h.manager.state().phase(), c.phase);
    // Progress is a quotient such as 100 / 1000, so it is compared with a small floating-point
    // tolerance.
    EXPECT_DOUBLE_EQ(h.manager.state().downloadProgress(), c.progress);
    EXPECT_EQ(h.manager.state().expectedContentLength(), c.expectedLength);
    EXPECT_EQ(h.manager.state().downloadedLength(), c.downloadedLength);
    // The whole list is compared, so an extra, missing or reordered call fails the row.
    EXPECT_EQ(h.calls, c.calls);
}

using P = UpdatePhase;

// Rules for pending replies. Install answers one reply at a time, the ready question before the
// found update, and leaves the phase alone: with both pending, two installs give "ready:install"
// and then "update:install". Dismiss also takes the ready question first, but goes idle. In the
// error phase it calls just the acknowledgement, so an older reply stays for a later install. A
// newer reply or acknowledgement replaces the old one uncalled, and dismissing the interface drops
// them all.
INSTANTIATE_TEST_SUITE_P(
    Replies, UpdateManagerSequenceTest,
    ::testing::Values(
        SequenceCase{"install_answers_the_found_update",
                     {found("1.4.2", 0, "update"), install()}, P::Available{"1.4.2"}, 0, 0, 0, {"update:install"}},
        SequenceCase{"install_with_both_pending_answers_only_the_ready_question",
                     {found("1.4.2", 0, "update"), ready("ready"), install()},
                     P::ReadyToInstall{"1.4.2"}, 0, 0, 0, {"ready:install"}},
        SequenceCase{"second_install_then_answers_the_remaining_reply",
                     {found("1.4.2", 0, "update"), ready("ready"), install(), install()},
                     P::ReadyToInstall{"1.4.2"}, 0, 0, 0, {"ready:install", "update:install"}},
        SequenceCase{"an_answered_reply_is_never_called_again",
                     {found("1.4.2", 0, "update"), install(), install(), dismiss()},
                     P::Idle{}, 0, 0, 0, {"update:install"}},
        SequenceCase{"install_with_nothing_pending_does_nothing",
                     {found("1.4.2", 10, "update"), install(), download(), data(5), install()},
                     P::Downloading{"1.4.2"}, 0.5, 10, 5, {"update:install"}},
        SequenceCase{"a_new_found_update_replaces_the_reply_uncalled",
                     {found("1.4.2", 0, "first"), found("1.4.3", 0, "second"), install()},
                     P::Available{"1.4.3"}, 0, 0, 0, {"second:install"}},
        SequenceCase{"dismiss_declines_the_ready_question_first",
                     {found("1.4.2", 0, "update"), ready("ready"), dismiss()},
                     P::Idle{}, 0, 0, 0, {"ready:dismiss"}},
        SequenceCase{"dismiss_in_error_acknowledges_and_keeps_the_reply",
                     {found("1.4.2", 0, "update"), failed("Disk full", "error"), dismiss()},
                     P::Idle{}, 0, 0, 0, {"ack:error"}},
        SequenceCase{"the_kept_reply_is_answered_by_a_later_install",
                     {found("1.4.2", 0, "update"), failed("Disk full", "error"), dismiss(), install()},
                     P::Idle{}, 0, 0, 0, {"ack:error", "update:install"}},
        SequenceCase{"dismiss_with_nothing_pending_goes_idle_and_clears_progress",
                     {expected(100), data(40), failed("Disk full", "error"), dismiss(), dismiss()},
                     P::Idle{}, 0, 0, 0, {"ack:error"}},
        SequenceCase{"second_error_replaces_the_acknowledgement_uncalled",
                     {failed("first", "error1"), failed("second", "error2"), dismiss()},
                     P::Idle{}, 0, 0, 0, {"ack:error2"}},
        SequenceCase{"retry_acknowledges_goes_idle_and_needs_an_updater_to_check",
                     {failed("Disk full", "error"), retry()}, P::Idle{}, 0, 0, 0, {"ack:error"}},
        SequenceCase{"retry_after_start_asks_for_a_check",
                     {start(), failed("Disk full", "error"), retry(), retry()},
                     P::Idle{}, 0, 0, 0, {"ack:error", "check", "check"}},
        SequenceCase{"retry_keeps_a_pending_reply",
                     {start(), found("1.4.2", 0, "update"), failed("x", "error"), retry(), install()},
                     P::Idle{}, 0, 0, 0, {"ack:error", "check", "update:install"}},
        SequenceCase{"dismissing_the_interface_drops_everything_uncalled",
                     {found("1.4.2", 0, "update"), ready("ready"), failed("x", "error"), userCheck(), download(),
                      dismissInterface(), install(), dismiss()},
                     P::Idle{}, 0, 0, 0, {}},
        SequenceCase{"no_update_with_error_acknowledges_at_once",
                     {userCheck(), nothingFound("none")}, P::Idle{}, 0, 0, 0, {"ack:none"}},
        SequenceCase{"installed_acknowledges_and_goes_idle",
                     {found("1.4.2", 10, "update"), download(), data(10), ready("ready"), installed("done")},
                     P::Idle{}, 0, 0, 0, {"ack:done"}},
        SequenceCase{"cancellations_are_kept_but_never_called",
                     {userCheck(), download(), userCheck(), download(), dismiss()}, P::Idle{}, 0, 0, 0, {}}),
    [](const auto &row) { return std::string(row.param.name); });

// Rules for phase and progress. Progress is received bytes over expected bytes, so 600 of 1000
// gives 0.6, and it stays 0 while no size is known, as with the 300 bytes here. Extraction keeps
// that value until its own fraction replaces it. A found update or a user check clears the earlier
// download. The version shown is the last one reported, or "?" before any report. A valid update
// changes the phase when idle, but not while checking, downloading or in error.
INSTANTIATE_TEST_SUITE_P(
    Phases, UpdateManagerSequenceTest,
    ::testing::Values(
        SequenceCase{"download_before_any_version_shows_a_question_mark", {download()}, P::Downloading{"?"}, 0, 0,
                     0, {}},
        SequenceCase{"extraction_before_any_version_shows_a_question_mark", {extract()}, P::Extracting{"?"}, 0, 0,
                     0, {}},
        SequenceCase{"ready_before_any_version_shows_a_question_mark", {ready("ready")}, P::ReadyToInstall{"?"}, 0,
                     0, 0, {}},
        SequenceCase{"found_sets_the_announced_size_with_no_progress",
                     {found("1.4.2", 5'000'000, "update")}, P::Available{"1.4.2"}, 0, 5'000'000, 0, {}},
        SequenceCase{"download_keeps_the_size_announced_when_found",
                     {found("1.4.2", 5'000'000, "update"), download()}, P::Downloading{"1.4.2"}, 0, 5'000'000, 0, {}},
        SequenceCase{"found_clears_an_earlier_download",
                     {found("1.4.1", 100, "a"), download(), data(50), found("1.4.2", 0, "b")},
                     P::Available{"1.4.2"}, 0, 0, 0, {}},
        SequenceCase{"the_download_announces_its_own_size",
                     {found("1.4.2", 0, "update"), download(), expected(1000), data(250), data(250)},
                     P::Downloading{"1.4.2"}, 0.5, 1000, 500, {}},
        SequenceCase{"data_without_a_size_leaves_progress_at_zero",
                     {found("1.4.2", 0, "update"), download(), data(300)}, P::Downloading{"1.4.2"}, 0, 0, 300, {}},
        SequenceCase{"extraction_keeps_the_last_download_progress",
                     {found("1.4.2", 1000, "update"), download(), data(600), extract()},
                     P::Extracting{"1.4.2"}, 0.6, 1000, 600, {}},
        SequenceCase{"extraction_progress_replaces_it",
                     {found("1.4.2", 1000, "update"), download(), data(600), extract(), extractProgress(0.25)},
                     P::Extracting{"1.4.2"}, 0.25, 1000, 600, {}},
        SequenceCase{"ready_keeps_the_progress_fields",
                     {found("1.4.2", 1000, "update"), download(), data(1000), extract(), extractProgress(1),
                      ready("ready")},
                     P::ReadyToInstall{"1.4.2"}, 1, 1000, 1000, {}},
        SequenceCase{"an_error_keeps_the_progress_fields",
                     {found("1.4.2", 1000, "update"), download(), data(100), failed("Disk full", "error")},
                     P::Error{"Disk full"}, 0.1, 1000, 100, {}},
        SequenceCase{"user_check_clears_the_progress",
                     {found("1.4.2", 1000, "update"), download(), data(100), userCheck()}, P::Checking{}, 0, 0, 0,
                     {}},
        SequenceCase{"valid_update_while_idle_offers_it", {validFound("1.5")}, P::Available{"1.5"}, 0, 0, 0, {}},
        SequenceCase{"valid_update_while_checking_only_records_the_version",
                     {userCheck(), validFound("1.5")}, P::Checking{}, 0, 0, 0, {}},
        SequenceCase{"the_recorded_version_shows_in_a_later_download",
                     {userCheck(), validFound("1.5"), download()}, P::Downloading{"1.5"}, 0, 0, 0, {}},
        SequenceCase{"valid_update_while_downloading_leaves_the_phase",
                     {found("1.4.2", 0, "update"), download(), validFound("1.5")}, P::Downloading{"1.4.2"}, 0, 0, 0,
                     {}},
        SequenceCase{"valid_update_in_error_leaves_the_phase",
                     {failed("x", "error"), validFound("1.5")}, P::Error{"x"}, 0, 0, 0, {}},
        SequenceCase{"no_update_for_a_check_goes_idle", {userCheck(), noUpdateForCheck()}, P::Idle{}, 0, 0, 0, {}},
        SequenceCase{"no_update_outside_a_check_changes_nothing",
                     {found("1.4.2", 7, "update"), noUpdateForCheck()}, P::Available{"1.4.2"}, 0, 7, 0, {}},
        SequenceCase{"no_update_with_error_goes_idle_from_any_phase",
                     {found("1.4.2", 7, "update"), nothingFound("none")}, P::Idle{}, 0, 0, 0, {"ack:none"}},
        SequenceCase{"dismissing_the_interface_keeps_the_last_version",
                     {found("1.4.2", 0, "update"), dismissInterface(), install(), download()},
                     P::Downloading{"1.4.2"}, 0, 0, 0, {}},
        SequenceCase{"dismissing_the_interface_clears_the_progress",
                     {found("1.4.2", 100, "update"), download(), data(30), dismissInterface()}, P::Idle{}, 0, 0, 0,
                     {}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(UpdateManagerTest, PendingVersionIsTheLastReportedAndNeverCleared)
{
    Harness h;
    EXPECT_EQ(h.manager.pendingVersion(), std::nullopt);
    h.manager.validUpdateFound(UpdateItem{"1.5", 0});
    EXPECT_EQ(h.manager.pendingVersion(), "1.5");
    // The second version comes through the driver, the first through the delegate: both paths set
    // the pending version, and the two dismissals after it do not clear it.
    h.manager.updateFound(UpdateItem{"1.6", 0}, h.reply("update"));
    h.manager.dismissUpdateInterface();
    h.manager.dismissUpdate();
    EXPECT_EQ(h.manager.pendingVersion(), "1.6");
}

TEST(UpdateManagerTest, StartMakesTheUpdaterAndThePillOnce)
{
    Harness h;
    // Both stay null until start, so a manager can be created and driven without an updater or a
    // pill.
    EXPECT_EQ(h.manager.updater(), nullptr);
    EXPECT_EQ(h.manager.pillController(), nullptr);
    EXPECT_FALSE(h.manager.isUpdaterRunning());

    h.manager.start();
    Updater *updater = h.manager.updater();
    ASSERT_NE(updater, nullptr);
    EXPECT_TRUE(h.manager.isUpdaterRunning());
    EXPECT_NE(h.manager.pillController(), nullptr);
    h.manager.start();

    // Comparing the pointers shows that the second start kept the same updater, and the counters
    // below show that nothing was made or started again.
    EXPECT_EQ(h.manager.updater(), updater);
    EXPECT_EQ(h.updatersMade, 1);
    EXPECT_EQ(h.fake->starts, 1);
    EXPECT_EQ(h.pillsMade, 1);
    EXPECT_TRUE(h.logLines.empty());
}

TEST(UpdateManagerTest, StartFailureIsLoggedOnceAndThePillIsStillMade)
{
    // The description carries format directives: it must reach the log as
    // text.
    Harness h(std::string("No update feed at 100%s %n"));
    h.manager.start();
    // The second start makes no new attempt: the counts below stay at 1 and the error is logged
    // once.
    h.manager.start();
    EXPECT_FALSE(h.manager.isUpdaterRunning()) << "About offers no check then";

    EXPECT_EQ(h.updatersMade, 1);
    EXPECT_EQ(h.fake->starts, 1);
    EXPECT_EQ(h.pillsMade, 1);
    EXPECT_NE(h.manager.pillController(), nullptr);
    ASSERT_EQ(h.logLines.size(), 1u);
    // Compared in full, so "%s" and "%n" have to come through unchanged behind the manager's own
    // prefix.
    EXPECT_EQ(h.logLines[0], "[UpdateManager] The updater failed to start: No update feed at 100%s %n");

    // The failed updater is kept and still asked when the user retries.
    ASSERT_NE(h.manager.updater(), nullptr);
    // No error was reported through the driver, so there is no acknowledgement to call and the
    // retry consists of the check alone.
    h.manager.retryUpdate();
    EXPECT_EQ(h.calls, (Calls{"check"}));
}

TEST(UpdateManagerTest, ThePillsActionsAreTheManagers)
{
    Harness h;
    h.manager.start();
    // Calling an empty std::function throws, so the test stops here if one of the actions was not
    // set.
    ASSERT_TRUE(h.pillActions.install && h.pillActions.dismiss && h.pillActions.retry);

    h.manager.updateFound(UpdateItem{"1.4.2", 0}, h.reply("update"));
    // This uses up the "update" reply. The dismissal further down can then reach only the "ready"
    // one, which the recorded calls confirm.
    h.pillActions.install();
    h.manager.readyToInstallAndRelaunch(h.reply("ready"));
    h.pillActions.dismiss();
    EXPECT_EQ(h.manager.state().phase(), UpdatePhase{UpdatePhase::Idle{}});
    h.manager.updaterError("x", h.ack("error"));
    // The acknowledgement comes before the check, so the old error is settled before the updater
    // is asked again.
    h.pillActions.retry();

    EXPECT_EQ(h.calls, (Calls{"update:install", "ready:dismiss", "ack:error", "check"}));
}

TEST(UpdateManagerTest, FocusWithAndWithoutAPill)
{
    Harness h;
    h.manager.updateFound(UpdateItem{"1.4.2", 0}, h.reply("update"));
    h.manager.focusUpdate(); // no pill yet: nothing to bring forward
    // The pill is made while an update is already on offer, so the next focus call meets a visible
    // phase.
    h.manager.start();
    h.manager.focusUpdate();
    // Going idle hides the pill for the last focus call, which must leave the phase idle.
    h.manager.dismissUpdate();
    h.manager.focusUpdate(); // hidden phase: the pill is left alone
    EXPECT_EQ(h.manager.state().phase(), UpdatePhase{UpdatePhase::Idle{}});
}

TEST(UpdateManagerTest, LogsItsLinesWithTheValues)
{
    Harness h;
    // Empty cancellations are enough here, because the manager does not call them.
    h.manager.userCheckBegan({});
    // The largest unsigned 64-bit value: a conversion to a signed type on the way to the log would
    // print -1.
    h.manager.updateFound(UpdateItem{"1.4.2", 18'446'744'073'709'551'615ull}, h.reply("update"));
    h.manager.downloadBegan({});
    h.manager.expectedContentLength(5'000'000);
    h.manager.dataReceived(10);
    h.manager.extractionBegan();
    h.manager.extractionProgress(0.5);
    h.manager.readyToInstallAndRelaunch(h.reply("ready"));
    // The percent signs must reach the log as plain text, as in the start failure test.
    h.manager.updaterError("The signature of 50% %@ is wrong.", h.ack("error"));
    h.manager.dismissUpdateInterface();
    h.manager.noUpdateFound("offline", h.ack("none"));

    // Eleven calls give seven lines. The exact comparison also shows that received data,
    // extraction progress, the ready question and noUpdateFound log nothing.
    EXPECT_EQ(h.logLines, (std::vector<std::string>{
                              "[UpdateManager] showUserInitiatedUpdateCheck",
                              "[UpdateManager] showUpdateFound: v1.4.2 contentLength=18446744073709551615",
                              "[UpdateManager] showDownloadInitiated v1.4.2",
                              "[UpdateManager] expectedContentLength: 5000000",
                              "[UpdateManager] extracting v1.4.2",
                              "[UpdateManager] showUpdaterError: The signature of 50% %@ is wrong.",
                              "[UpdateManager] dismissUpdateInstallation",
                          }));
}

// The log uses the same "?" as the phase when no version has been reported.
TEST(UpdateManagerTest, VersionlessStepsLogAQuestionMark)
{
    Harness h;
    h.manager.downloadBegan({});
    h.manager.extractionBegan();
    EXPECT_EQ(h.logLines, (std::vector<std::string>{"[UpdateManager] showDownloadInitiated v?",
                                                    "[UpdateManager] extracting v?"}));
}

TEST(UpdateManagerTest, AnswersPermissionAndReleaseNotesWithoutAsking)
{
    Harness h;
    std::optional<UpdatePermissionResponse> response;
    h.manager.permissionRequested([&](UpdatePermissionResponse r) { response = r; });
    // The response must be set by the time permissionRequested returns, as no event loop runs
    // here. The check also guards the dereferences below.
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->automaticUpdateChecks);
    EXPECT_FALSE(response->sendSystemProfile);
    EXPECT_FALSE(h.manager.shouldDownloadReleaseNotes(UpdateItem{"1.4.2", 0}));

    // Notes and installing change nothing, and the termination retry is
    // neither called nor kept.
    h.manager.updateFound(UpdateItem{"1.4.2", 9}, h.reply("update"));
    h.manager.releaseNotesReceived("<p>notes</p>");
    h.manager.releaseNotesFailed("offline");
    h.manager.installing(false, [&] { h.calls.push_back("retry-termination"); });
    EXPECT_EQ(h.manager.state().phase(), UpdatePhase{UpdatePhase::Available{"1.4.2"}});
    EXPECT_EQ(h.manager.state().expectedContentLength(), 9u);
    // Covers two things at once: the termination retry was not called, and the found update's
    // reply is still unanswered.
    EXPECT_TRUE(h.calls.empty());
}

TEST(UpdateManagerTest, EqualPhasesWakeNoObserver)
{
    Harness h;
    int changes = 0;
    // Counts signals rather than comparing phases, since a needless signal would leave the phase
    // looking right.
    QObject::connect(&h.manager.state(), &UpdateState::phaseChanged, [&] { ++changes; });
    h.manager.dismissUpdate(); // idle while idle
    h.manager.noUpdateFoundForCheck();
    h.manager.updateFound(UpdateItem{"1.4.2", 0}, h.reply("a"));
    h.manager.updateFound(UpdateItem{"1.4.2", 0}, h.reply("b"));
    // Only the first updateFound counts. The first two calls leave the phase idle, and the second
    // updateFound brings an equal phase even though its reply is a new one.
    EXPECT_EQ(changes, 1);
}

// An updater that goes on inside the reply (here: reports the next question
// at once) must not have that new reply cleared behind its back.
TEST(UpdateManagerTest, AReplyAnsweredAtOnceKeepsTheNextQuestion)
{
    Harness h;
    // Answering this reply reports version 1.4.3 from inside installUpdate, so the "second" reply
    // is stored while the first is still running.
    h.manager.updateFound(UpdateItem{"1.4.2", 0}, [&](UpdateChoice choice) {
        h.calls.push_back(choice == UpdateChoice::install ? "first:install" : "first:dismiss");
        h.manager.updateFound(UpdateItem{"1.4.3", 0}, h.reply("second"));
    });
    h.manager.installUpdate();
    // Answers the reply stored during the first install. Had the manager emptied its slot after
    // the call instead of before, "second:install" would be missing.
    h.manager.installUpdate();
    EXPECT_EQ(h.calls, (Calls{"first:install", "second:install"}));

    // Likewise an acknowledgement that reports the next error at once.
    h.calls.clear();
    h.manager.updaterError("first", [&] {
        h.calls.push_back("ack:first");
        h.manager.updaterError("second", h.ack("second"));
    });
    // The first retry runs "ack:first", which stores the second acknowledgement, and the next
    // retry calls that one. The manager was never started, so no "check" appears between them.
    h.manager.retryUpdate();
    h.manager.retryUpdate();
    EXPECT_EQ(h.calls, (Calls{"ack:first", "ack:second"}));
}

} // namespace
} // namespace quillo::update
