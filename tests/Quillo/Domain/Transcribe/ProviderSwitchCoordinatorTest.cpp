/*
 * Checks how ProviderSwitchCoordinator moves between idle, switching and failed as requests
 * arrive, overlap and end. HeldSwitches supplies the operation and keeps a started switch open
 * until the test ends it by index. requestSwitch changes the phase at once but starts the
 * operation from the event loop, so a test turns the loop before it uses the started switch. Each
 * request takes the next revision number, and only the newest may change the phase or report a
 * failure.
 */
#include "quillo/domain/transcribe/ProviderSwitchCoordinator.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "HeldSwitches.h"

#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

using namespace quillo;
using namespace quillo::domain::transcribe;
using Coordinator = ProviderSwitchCoordinator;

namespace {

using Switches = quillo::testing::HeldSwitches;

void turnEventLoop() { QCoreApplication::processEvents(); }

// The Network kind makes this a real failure; Error::cancelled() would lead to idle and skip the
// callback.
async::Error failure(std::string text) { return async::Error{"test", 1, async::ErrorKind::Network, std::move(text)}; }

} // namespace

TEST(ProviderSwitchCoordinator, WithoutAnOperationNothingHappens)
{
    // With no operation the request is dropped before it takes a revision, so the phase stays
    // idle.
    Coordinator coordinator(nullptr);
    coordinator.requestSwitch();
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Idle{}));
    EXPECT_EQ(coordinator.switchRevision(), 0u);
}

TEST(ProviderSwitchCoordinator, ANewerRequestSupersedesAnOlderOne)
{
    Switches switches;
    Coordinator coordinator(switches.operation());
    QSignalSpy changed(&coordinator, &Coordinator::phaseChanged);
    int failures = 0;

    coordinator.requestSwitch([&](const async::Error &) { ++failures; });
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Switching{1}));
    EXPECT_TRUE(switches.started.empty()) << "the switch starts from the event loop";
    turnEventLoop();
    ASSERT_EQ(switches.started.size(), 1u);

    coordinator.requestSwitch([&](const async::Error &) { ++failures; });
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Switching{2}));
    EXPECT_TRUE(switches.started[0]->token.isCancelled()) << "the older switch is told to stop";
    turnEventLoop();
    ASSERT_EQ(switches.started.size(), 2u);

    // Request 1 ends while request 2 is running, so its failure must be dropped. The phase stays
    // Switching{2} and no signal is sent, which the count of three below confirms.
    switches.end(0, fail(failure("late failure of the first")));
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Switching{2}));
    EXPECT_EQ(failures, 0) << "a superseded request reports nothing";

    switches.end(1, {});
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Idle{}));
    EXPECT_EQ(changed.count(), 3); // switching(1), switching(2), idle
}

TEST(ProviderSwitchCoordinator, OutcomesOfTheCurrentRequest)
{
    Switches switches;
    Coordinator coordinator(switches.operation());
    std::vector<std::string> failures;
    auto record = [&](const async::Error &error) {
        // The phase is already failed when the callback runs.
        EXPECT_TRUE(std::holds_alternative<Coordinator::Failed>(coordinator.phase()));
        failures.push_back(error.description);
    };

    // One coordinator goes through a cancelled, a failed and a successful request. Revisions count
    // on through all of them, so the third request is Switching{3}, while its held switch has
    // index 2.
    coordinator.requestSwitch(record);
    turnEventLoop();
    switches.end(0, fail(async::Error::cancelled()));
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Idle{})) << "a cancelled switch reads as idle";
    EXPECT_TRUE(failures.empty());

    coordinator.requestSwitch(record);
    turnEventLoop();
    switches.end(1, fail(failure("Model folder is missing.")));
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Failed{"Model folder is missing."}));
    EXPECT_EQ(failures, (std::vector<std::string>{"Model folder is missing."}));

    coordinator.requestSwitch(record);
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Switching{3})) << "a new request leaves failed";
    turnEventLoop();
    switches.end(2, {});
    EXPECT_EQ(coordinator.phase(), Coordinator::Phase(Coordinator::Idle{}));
}

TEST(ProviderSwitchCoordinator, ACoordinatorGoneBeforeTheStartRunsNothing)
{
    Switches switches;
    auto coordinator = std::make_unique<Coordinator>(switches.operation());
    coordinator->requestSwitch();
    // The start is still queued when the coordinator goes, so turning the loop afterwards must not
    // run the operation.
    coordinator.reset();
    turnEventLoop();
    EXPECT_TRUE(switches.started.empty());
}

TEST(ProviderSwitchCoordinator, ACoordinatorGoneDuringTheSwitchIsNotTouched)
{
    Switches switches;
    auto coordinator = std::make_unique<Coordinator>(switches.operation());
    bool called = false;
    coordinator->requestSwitch([&](const async::Error &) { called = true; });
    turnEventLoop();
    ASSERT_EQ(switches.started.size(), 1u);
    // Destruction cancels the token, but the held switch stays open and ends with no coordinator
    // left. Its failure must then reach neither the phase nor the callback.
    coordinator.reset();
    EXPECT_TRUE(switches.started[0]->token.isCancelled());
    switches.end(0, fail(failure("after the owner went away")));
    EXPECT_FALSE(called);
}
