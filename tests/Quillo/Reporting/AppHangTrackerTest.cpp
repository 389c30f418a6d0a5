// The app-hang decision, step by step.
#include "quillo/reporting/AppHangWatchdog.h"

#include <gtest/gtest.h>

namespace quillo::reporting {
namespace {

using namespace std::chrono_literals;

TEST(AppHangTrackerTest, ReportsOnceAHangPassesTheTimeoutAndAgainAfterRecovery)
{
    AppHangTracker tracker(100ms);
    const async::MonotonicTime t0{};
    ASSERT_TRUE(tracker.shouldPing());
    tracker.pingSent(t0);
    EXPECT_FALSE(tracker.shouldPing());
    EXPECT_EQ(tracker.check(t0 + 99ms), std::nullopt);
    EXPECT_EQ(tracker.check(t0 + 100ms), 100ms);
    EXPECT_EQ(tracker.check(t0 + 500ms), std::nullopt); // the same hang is not reported twice

    tracker.pongReceived();
    EXPECT_TRUE(tracker.shouldPing());
    tracker.pingSent(t0 + 600ms);
    EXPECT_EQ(tracker.check(t0 + 800ms), 200ms); // a new hang is
}

TEST(AppHangTrackerTest, AnAnsweredPingIsNoHang)
{
    AppHangTracker tracker(100ms);
    const async::MonotonicTime t0{};
    tracker.pingSent(t0);
    tracker.pongReceived();
    EXPECT_EQ(tracker.check(t0 + 10s), std::nullopt);
}

} // namespace
} // namespace quillo::reporting
