// Consecutive unhealthy outcomes per provider and the demotion from the
// second one in a row.
#include <gtest/gtest.h>

#include "quillo/inference/transcribe/session/RealtimeProviderHealthTracker.h"

using namespace quillo;
using namespace quillo::inference::transcribe::session;

namespace {

enum class Mark { healthy, unhealthy };

// A sequence of outcomes for one provider on a fresh tracker, and the state expected after the
// last of them.
struct TrackerCase {
    const char *name;
    std::vector<Mark> marks;
    int lastCount; // what the last markUnhealthy returned, 0 when none
    bool demoted;
};

class HealthTrackerTest : public ::testing::TestWithParam<TrackerCase> {};

// Two random identifiers share one tracker but just the first is marked, so the final check on the
// other shows that counts are kept apart by provider.
TEST_P(HealthTrackerTest, countsInARow)
{
    const auto &c = GetParam();
    const auto provider = Uuid::random();
    const auto other = Uuid::random();
    RealtimeProviderHealthTracker tracker;
    // Keeps the value of the latest markUnhealthy call. A later markHealthy does not touch it,
    // which is why healthy_after_demotion_lifts_it expects 2 here and yet no demotion.
    int last = 0;
    for (const auto mark : c.marks) {
        if (mark == Mark::healthy)
            tracker.markHealthy(provider);
        else
            last = tracker.markUnhealthy(provider);
    }
    EXPECT_EQ(last, c.lastCount);
    EXPECT_EQ(tracker.shouldDemote(provider), c.demoted);
    EXPECT_FALSE(tracker.shouldDemote(other));
}

// The count starts at 1 and demotion begins at 2. With unhealthy, healthy, unhealthy the last call
// returns 1 again, so the provider stays in use.
INSTANTIATE_TEST_SUITE_P(
    Cases, HealthTrackerTest,
    ::testing::Values(TrackerCase{"unknown_provider_is_not_demoted", {}, 0, false},
                      TrackerCase{"one_unhealthy_outcome_is_not_enough", {Mark::unhealthy}, 1, false},
                      TrackerCase{"two_in_a_row_demote", {Mark::unhealthy, Mark::unhealthy}, 2, true},
                      TrackerCase{"healthy_in_between_restarts_the_count",
                                  {Mark::unhealthy, Mark::healthy, Mark::unhealthy}, 1, false},
                      TrackerCase{"healthy_after_demotion_lifts_it", {Mark::unhealthy, Mark::unhealthy, Mark::healthy},
                                  2, false},
                      TrackerCase{"count_keeps_rising", {Mark::unhealthy, Mark::unhealthy, Mark::unhealthy}, 3, true}),
    [](const auto &row) { return std::string(row.param.name); });

// A real identifier would return 1, then 2, and be demoted; without one the count stays at 0.
TEST(HealthTracker, withoutIdentifierNothingIsRecorded)
{
    RealtimeProviderHealthTracker tracker;
    EXPECT_EQ(tracker.markUnhealthy(std::nullopt), 0);
    EXPECT_EQ(tracker.markUnhealthy(std::nullopt), 0);
    tracker.markHealthy(std::nullopt);
    EXPECT_FALSE(tracker.shouldDemote(std::nullopt));
}

} // namespace
