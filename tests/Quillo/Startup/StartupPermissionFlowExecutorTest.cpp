/*
 * Covers the two halves of asking for a start-up permission. The first carries out a plan's action
 * through injected operations and returns what to do next, either evaluate or poll for a
 * permission; it is tested with a fake client and with a table of recorded calls. The second is
 * the poll, which checks one permission every 450 ms until it is granted, the time limit is passed
 * or it is cancelled, and then reports onUpdate followed by onFinish. The poll runs on a manual
 * clock, and its first check needs the event loop to be drained.
 */
#include "quillo/startup/StartupPermissionFlowExecutor.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/async/MainThread.h"
#include "quillo/async/ManualClock.h"
#include "quillo/platform/fakes/FakePermissionClient.h"

namespace {

using namespace std::chrono_literals;
using namespace quillo;
using namespace quillo::startup;
using app::StartupPermission;
using app::StartupPermissionFlowFollowUp;
using Plan = app::StartupPermissionRequestPlan;
using Status = platform::fakes::FakePermissionClient::Status;

// Blocks until the flow is finished, so callers can look at the recorded calls straight
// afterwards.
app::StartupPermissionFlowFollowUp run(Plan plan, StartupPermissionFlowDependencies deps)
{
    return async::runToCompletion(StartupPermissionFlowExecutor::execute(plan, std::move(deps)));
}

TEST(StartupPermissionFlowExecutorTest, DeniedMicrophoneOpensItsPaneAndEvaluates)
{
    platform::fakes::FakePermissionClient client;
    client.grantOnRequest = false;
    const auto followUp = run({Plan::Action::requestMicrophone, std::nullopt},
                              StartupPermissionFlowDependencies::fromPermissionClient(client));
    EXPECT_EQ(followUp, StartupPermissionFlowFollowUp::evaluate());
    EXPECT_EQ(client.microphoneRequests, 1);
    // The pane is opened because the request was refused; the granted case below expects none.
    EXPECT_EQ(client.microphonePaneOpens, 1);
}

TEST(StartupPermissionFlowExecutorTest, GrantedMicrophoneOpensNothingAndStillEvaluates)
{
    platform::fakes::FakePermissionClient client;
    client.grantOnRequest = true;
    // A poll kind on a microphone plan does not turn the follow-up into a poll.
    const auto followUp = run({Plan::Action::requestMicrophone, StartupPermission::microphone},
                              StartupPermissionFlowDependencies::fromPermissionClient(client));
    EXPECT_EQ(followUp, StartupPermissionFlowFollowUp::evaluate());
    EXPECT_EQ(client.microphoneRequests, 1);
    EXPECT_EQ(client.microphonePaneOpens, 0);
    // Both counters are zero if their sum is, as neither goes below zero.
    EXPECT_EQ(client.accessibilityPaneOpens + client.inputMonitoringPaneOpens, 0);
}

TEST(StartupPermissionFlowExecutorTest, AccessibilityPromptsThroughTheClient)
{
    platform::fakes::FakePermissionClient client;
    const auto followUp = run({Plan::Action::requestAccessibility, StartupPermission::accessibility},
                              StartupPermissionFlowDependencies::fromPermissionClient(client));
    // The follow-up names the permission because the plan carries a poll kind; the plan's action
    // alone would not give a poll.
    EXPECT_EQ(followUp, StartupPermissionFlowFollowUp::poll(StartupPermission::accessibility));
    EXPECT_EQ(client.accessibilityPrompts, 1);
    EXPECT_EQ(client.accessibilityPaneOpens, 1);
    EXPECT_EQ(client.microphoneRequests, 0);
}

// Which operations ran, in order, for each action; and the follow-up.
struct StepCase {
    // Becomes the test's name, so it has to be unique in the table and made of letters, digits and
    // underscores.
    const char *name;
    Plan plan;
    // Compared as a whole list, so an extra call, a missing one or a different order fails the
    // case.
    std::vector<std::string> calls;
    StartupPermissionFlowFollowUp followUp;
};

class StartupPermissionFlowStepTest : public ::testing::TestWithParam<StepCase> {};

TEST_P(StartupPermissionFlowStepTest, RunsTheActionAndFollowsThePlansPollKind)
{
    const auto &c = GetParam();
    std::vector<std::string> calls;
    // The operations write into the local list by reference, which holds because run() returns
    // only after the flow has ended. The microphone operation reports a grant, so its case expects
    // no pane to open.
    StartupPermissionFlowDependencies deps{
        .requestMicrophone = [&calls]() -> QCoro::Task<bool> {
            calls.push_back("requestMicrophone");
            co_return true;
        },
        .openMicrophonePrivacyPane = [&calls] { calls.push_back("openMicrophonePrivacyPane"); },
        .triggerAccessibilityPrompt = [&calls] { calls.push_back("triggerAccessibilityPrompt"); },
        .openAccessibilityPrivacyPane = [&calls] { calls.push_back("openAccessibilityPrivacyPane"); },
        .openInputMonitoringPrivacyPane = [&calls] { calls.push_back("openInputMonitoringPrivacyPane"); },
    };
    EXPECT_EQ(run(c.plan, deps), c.followUp);
    EXPECT_EQ(calls, c.calls);
}

// The rows vary action and poll kind separately. Asking for input monitoring with an accessibility
// poll kind gives a poll for accessibility, which shows that the follow-up comes from the plan's
// kind and not from its action.
INSTANTIATE_TEST_SUITE_P(
    Actions, StartupPermissionFlowStepTest,
    ::testing::Values(
        StepCase{"accessibility_prompts_then_opens_its_pane",
                 {Plan::Action::requestAccessibility, StartupPermission::accessibility},
                 {"triggerAccessibilityPrompt", "openAccessibilityPrivacyPane"},
                 StartupPermissionFlowFollowUp::poll(StartupPermission::accessibility)},
        StepCase{"accessibility_without_poll_kind_evaluates",
                 {Plan::Action::requestAccessibility, std::nullopt},
                 {"triggerAccessibilityPrompt", "openAccessibilityPrivacyPane"},
                 StartupPermissionFlowFollowUp::evaluate()},
        StepCase{"input_monitoring_opens_its_pane",
                 {Plan::Action::requestInputMonitoring, StartupPermission::inputMonitoring},
                 {"openInputMonitoringPrivacyPane"},
                 StartupPermissionFlowFollowUp::poll(StartupPermission::inputMonitoring)},
        StepCase{"poll_kind_is_taken_from_the_plan_not_the_action",
                 {Plan::Action::requestInputMonitoring, StartupPermission::accessibility},
                 {"openInputMonitoringPrivacyPane"},
                 StartupPermissionFlowFollowUp::poll(StartupPermission::accessibility)},
        StepCase{"granted_microphone", {Plan::Action::requestMicrophone, std::nullopt}, {"requestMicrophone"},
                 StartupPermissionFlowFollowUp::evaluate()},
        StepCase{"reevaluate_does_nothing", {Plan::Action::reevaluate, std::nullopt}, {},
                 StartupPermissionFlowFollowUp::evaluate()}),
    [](const auto &row) { return std::string(row.param.name); });

// A poll on the manual clock, recording its checks and callbacks.
class StartupPermissionPollTest : public ::testing::Test {
protected:
    // Returns the handle that keeps the poll alive, so a test must hold on to it. The checks read
    // the fixture's flags each time they run, which lets a test grant a permission halfway
    // through.
    StartupPermissionPollTask start(StartupPermission kind)
    {
        return StartupPermissionFlowExecutor::startPollTask(
            kind,
            [this] {
                ++accessibilityChecks;
                return accessibility;
            },
            [this] {
                ++inputMonitoringChecks;
                return inputMonitoring;
            },
            [this] { events.push_back("onUpdate"); }, [this] { events.push_back("onFinish"); }, clock);
    }

    // The full record of an ended poll. Comparing with it also shows that neither callback came
    // twice.
    const std::vector<std::string> kFinished{"onUpdate", "onFinish"};
    async::ManualClock clock;
    bool accessibility = false;
    bool inputMonitoring = false;
    int accessibilityChecks = 0;
    int inputMonitoringChecks = 0;
    std::vector<std::string> events;
};

TEST_F(StartupPermissionPollTest, AlreadyGrantedFinishesOnTheFirstCheckWithoutSleeping)
{
    accessibility = true;
    auto poll = start(StartupPermission::accessibility);
    // The first check runs from the event loop, after the caller has the handle.
    EXPECT_TRUE(events.empty());
    async::drainEvents();
    EXPECT_EQ(events, kFinished);
    EXPECT_EQ(accessibilityChecks, 1);
    EXPECT_EQ(inputMonitoringChecks, 0);
    // No timer is waiting, so the poll ended without ever going to sleep.
    EXPECT_EQ(clock.pendingTimers(), 0u);
    EXPECT_FALSE(poll.isRunning());
}

TEST_F(StartupPermissionPollTest, GrantInTheSettingsEndsThePollAtTheNextCheck)
{
    auto poll = start(StartupPermission::inputMonitoring);
    async::drainEvents();
    clock.advance(3 * 450ms);
    EXPECT_EQ(inputMonitoringChecks, 4); // at 0, 0.45, 0.9 and 1.35 s
    EXPECT_TRUE(events.empty());
    inputMonitoring = true;
    // The last check was at 1.35 s and the next is due at 1.8 s. Stopping 1 ms short shows that
    // the grant is noticed by a check and not at the moment it happens.
    clock.advance(449ms);
    EXPECT_TRUE(events.empty());
    clock.advance(1ms);
    EXPECT_EQ(events, kFinished);
    // The other permission is never asked about.
    EXPECT_EQ(accessibilityChecks, 0);
    EXPECT_FALSE(poll.isRunning());
}

TEST_F(StartupPermissionPollTest, ExactlyTheLimitDoesNotEndThePoll)
{
    auto poll = start(StartupPermission::accessibility);
    async::drainEvents();
    // Sleeping through most of the limit counts: the wake-up checks at 119.55 s.
    clock.suspendFor(119550ms);
    // The time spent suspended counts towards the limit, but 119.55 s is still below 120 s, so the
    // poll goes on.
    EXPECT_TRUE(events.empty());
    clock.advance(450ms); // a check at exactly 120 s
    EXPECT_TRUE(events.empty());
    // The limit must be exceeded, not just reached: a check at exactly 120 s goes back to sleep.
    EXPECT_TRUE(poll.isRunning());
    clock.advance(450ms); // 120.45 s is over the limit
    EXPECT_EQ(events, kFinished);
    EXPECT_FALSE(poll.isRunning());
}

TEST_F(StartupPermissionPollTest, MicrophonePollEndsOnlyAfterTheLimit)
{
    auto poll = start(StartupPermission::microphone);
    async::drainEvents();
    // 266 intervals of 450 ms make 119.7 s, and the 267th ends at 120.15 s, the first check beyond
    // the limit.
    clock.advance(120s); // the last check falls at 119.7 s
    EXPECT_TRUE(events.empty());
    clock.advance(450ms); // 120.15 s
    EXPECT_EQ(events, kFinished);
    // Neither permission check is called for a microphone poll, so nothing but the limit or a
    // cancellation can end it.
    EXPECT_EQ(accessibilityChecks + inputMonitoringChecks, 0);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

TEST_F(StartupPermissionPollTest, CancellingASleepingPollCallsUpdateThenFinishOnce)
{
    auto poll = start(StartupPermission::accessibility);
    async::drainEvents();
    clock.advance(450ms);
    ASSERT_TRUE(events.empty());
    // The poll is asleep between checks here. Cancelling wakes it, and draining the event loop
    // lets it deliver its callbacks without the clock moving.
    poll.cancel();
    async::drainEvents();
    EXPECT_EQ(events, kFinished);
    // The two checks are those at 0 and 0.45 s.
    EXPECT_EQ(accessibilityChecks, 2); // none after the cancellation
    EXPECT_EQ(clock.pendingTimers(), 0u);
    poll.cancel(); // a second cancel calls nothing again
    // Time for many more checks, had either the poll or its timer been left behind.
    clock.advance(10s);
    EXPECT_EQ(events, kFinished);
}

TEST_F(StartupPermissionPollTest, DroppingTheHandleCancelsThePoll)
{
    {
        auto poll = start(StartupPermission::inputMonitoring);
        // Runs the first check, so the poll is already asleep when the end of the scope destroys
        // its handle.
        async::drainEvents();
    }
    // Gives the cancelled poll its turn on the event loop; the callbacks still arrive although the
    // handle is gone.
    async::drainEvents();
    EXPECT_EQ(events, kFinished);
    EXPECT_EQ(clock.pendingTimers(), 0u);
}

} // namespace
