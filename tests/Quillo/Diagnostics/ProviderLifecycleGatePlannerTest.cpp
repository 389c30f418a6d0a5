/*
 * Checks when the planner blocks work because of the provider's state: during a switch, after a
 * failed one, or not at all when idle. The table pairs a switching flag and a phase with the
 * expected decision.
 */
#include "quillo/diagnostics/ProviderLifecycleGatePlanner.h"

#include <gtest/gtest.h>

using namespace quillo;
using namespace quillo::core;
using namespace quillo::diagnostics;

TEST(ProviderLifecycleGatePlanner, Table)
{
    const auto cloud = ProviderTarget::cloud(*Uuid::parse("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE"), "m", "Cloud");
    // The path and its "at" must be cut from the detail, which becomes "None: bad".
    const LifecyclePhase failedNone = LifecycleFailed{ProviderTarget::none(), "bad at /home/ana/x", std::nullopt};
    const LifecyclePhase failedCloud = LifecycleFailed{cloud, "token rejected", std::nullopt};
    struct Case {
        bool switching;
        LifecyclePhase phase;
        ProviderLifecycleGateDecision expected;
    };
    const auto waiting = ProviderLifecycleGateDecision::block("Provider is switching, please wait.", std::nullopt);
    // The second row shows that the flag outranks the phase: a failed phase still gives the
    // waiting message while switching is true.
    const Case cases[] = {
        {true, LifecycleSwitching{std::nullopt, cloud, 1}, waiting},
        {true, failedCloud, waiting},
        {false, failedNone, ProviderLifecycleGateDecision::block("Provider switch failed", "None: bad")},
        {false, failedCloud, ProviderLifecycleGateDecision::block("Provider switch failed", "Cloud: token rejected")},
        {false, LifecycleIdle{cloud}, ProviderLifecycleGateDecision::allow()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProviderLifecycleGatePlanner::decide(c.switching, c.phase), c.expected);
}
