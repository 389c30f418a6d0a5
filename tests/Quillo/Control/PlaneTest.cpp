// The control plane with real HTTP providers on loopback ports: what apply
// logs and keeps, stopping, the retry after a start on a taken port, the
// restart after a server stopped by itself, and the configuration the
// settings ask for.
#include <gtest/gtest.h>

#include "ServerHarness.h"
#include "quillo/control/HTTPControlPlaneProvider.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;

namespace {

std::string starting(std::uint16_t port)
{
    return "ControlPlane(http): starting on 127.0.0.1:" + std::to_string(port);
}

TEST(PlaneApply, SameConfigurationTwiceLogsNothingAndKeepsTheServer)
{
    PlaneHarness h;
    const auto port = freePort();
    h.plane.apply({true, port});
    ASSERT_TRUE(h.plane.isRunning());
    EXPECT_EQ(h.messages(), (std::vector<std::string>{starting(port), "ControlPlane(http): started"}));
    const auto *first = h.plane.provider();

    h.plane.apply({true, port});
    EXPECT_EQ(h.plane.provider(), first);
    EXPECT_EQ(h.messages().size(), 2u);
    EXPECT_TRUE(h.plane.isRunning());
    auto reply = exchangeInBackground(port, {"GET /nope HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(parseReply(waitFor(reply)).status, 404);
}

TEST(PlaneApply, DisablingARunningPlaneStopsTheServerAndLogsNothing)
{
    PlaneHarness h;
    const auto port = freePort();
    h.plane.apply({true, port});
    ASSERT_TRUE(h.plane.isRunning());
    ::testing::internal::CaptureStdout();
    h.plane.apply({false, port});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[ControlServer] Stopped\n");
    EXPECT_EQ(h.messages().size(), 2u);
    EXPECT_FALSE(h.plane.isRunning());
    EXPECT_NE(dynamic_cast<const NoopControlPlaneProvider *>(h.plane.provider()), nullptr);
    auto reply = exchangeInBackground(port, {"GET /nope HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(waitFor(reply), "<refused>");
}

TEST(PlaneApply, DisabledOnAFreshPlaneMakesNoServer)
{
    PlaneHarness h;
    ::testing::internal::CaptureStdout();
    h.plane.apply({false, 51888});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(h.messages().empty());
    EXPECT_NE(dynamic_cast<const NoopControlPlaneProvider *>(h.plane.provider()), nullptr);
    EXPECT_FALSE(h.plane.isRunning());
}

TEST(PlaneApply, AStartOnATakenPortIsRetriedByTheNextApply)
{
    PlaneHarness h;
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    const auto port = taken.serverPort();

    h.plane.apply({true, port});
    EXPECT_FALSE(h.plane.isRunning());
    auto messages = h.messages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0], starting(port));
    EXPECT_EQ(messages[1].rfind("ControlPlane(http): failed to start: ", 0), 0u) << messages[1];
    EXPECT_GT(messages[1].size(), std::string("ControlPlane(http): failed to start: ").size());

    h.plane.apply({true, port});
    messages = h.messages();
    ASSERT_EQ(messages.size(), 4u);
    EXPECT_EQ(messages[2], starting(port));

    taken.close();
    h.plane.apply({true, port});
    EXPECT_TRUE(h.plane.isRunning());
    EXPECT_EQ(h.messages().back(), "ControlPlane(http): started");
}

TEST(PlaneApply, AChangedPortMovesTheServer)
{
    PlaneHarness h;
    const auto first = freePort();
    h.plane.apply({true, first});
    ASSERT_TRUE(h.plane.isRunning());
    std::uint16_t second = freePort();
    while (second == first)
        second = freePort();
    h.plane.apply({true, second});
    ASSERT_TRUE(h.plane.isRunning());
    EXPECT_EQ(h.messages().back(), "ControlPlane(http): started");
    auto old = exchangeInBackground(first, {"GET /nope HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(waitFor(old), "<refused>");
    auto moved = exchangeInBackground(second, {"GET /nope HTTP/1.1\r\n\r\n"});
    EXPECT_EQ(parseReply(waitFor(moved)).status, 404);
}

// A provider that runs once started, until the test makes it fail.
struct FailingProvider final : ControlPlaneProvider {
    bool running = false;
    std::function<void()> stopped;
    Result<void, std::string> start() override
    {
        running = true;
        return {};
    }
    void stop() override { running = false; }
    bool isRunning() const override { return running; }
    void setFailureHandler(std::function<void()> handler) override { stopped = std::move(handler); }
    void fail()
    {
        running = false;
        stopped();
    }
};

TEST(PlaneApply, AServerThatStopsAfterAFailureIsStartedAgain)
{
    RouterStores stores;
    quillo::testing::TempFolder logs;
    core::Logger logger{logs.path(), stores.clock.wallNow(), 3, stores.clock};
    std::vector<FailingProvider *> made;
    ControlPlane plane{logger, [&](std::uint16_t) {
                           auto provider = std::make_unique<FailingProvider>();
                           made.push_back(provider.get());
                           return provider;
                       }};
    plane.apply({true, 51888});
    ASSERT_EQ(made.size(), 1u);
    made.back()->fail();
    EXPECT_EQ(made.size(), 1u); // not from inside the failing server's own call
    ASSERT_TRUE(waitUntil([&] { return made.size() == 2; }));
    EXPECT_TRUE(plane.isRunning());
    EXPECT_EQ(logger.lines().size(), 5u);

    // A failure reported by a provider the plane has since replaced changes nothing.
    const auto staleHandler = made.back()->stopped;
    plane.apply({false, 51888});
    staleHandler();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(made.size(), 2u);
    EXPECT_FALSE(plane.isRunning());
}

TEST(PlaneConfig, PortSettingClampedToTheTcpRange)
{
    const std::vector<std::pair<std::int64_t, std::uint16_t>> table = {
        {51888, 51888}, {0, 0}, {65535, 65535}, {70000, 65535}, {-1, 0}, {-70000, 0}};
    for (const auto &[setting, port] : table) {
        EXPECT_EQ(controlPlaneConfig(true, setting), (ControlPlane::Config{true, port})) << setting;
        EXPECT_EQ(controlPlaneConfig(false, setting), (ControlPlane::Config{false, port})) << setting;
    }
}

} // namespace
