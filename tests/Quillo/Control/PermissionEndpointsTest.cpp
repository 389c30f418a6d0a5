// Reading the three permissions without a prompt, and requesting each one.
#include <gtest/gtest.h>

#include "RouterHarness.h"

using namespace quillo;
using namespace quillo::control;
using namespace quillo::control::testing;
using nlohmann::json;
using Status = platform::fakes::FakePermissionClient::Status;

namespace {

TEST(PermissionEndpoints, ObjectReportsEachStatusWithoutPrompting)
{
    for (const auto &[status, text] : std::vector<std::pair<Status, const char *>>{
             {Status::notDetermined, "notDetermined"},
             {Status::restricted, "restricted"},
             {Status::denied, "denied"},
             {Status::authorized, "authorized"}}) {
        RouterHarness h;
        h.permissions.microphone = status;
        h.permissions.accessibility = true;
        const auto reply = h.router.getPermissions();
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(bodyOf(reply), json({{"microphone", {{"status", text}, {"granted", status == Status::authorized}}},
                                       {"accessibility", {{"granted", true}}},
                                       {"inputMonitoring", {{"granted", false}}}}));
        EXPECT_EQ(h.permissions.microphoneRequests, 0);
        EXPECT_EQ(h.permissions.accessibilityPrompts, 0);
        EXPECT_EQ(h.permissions.inputMonitoringPaneOpens, 0);
    }
}

struct MissingTypeCase {
    const char *name;
    std::optional<std::string> body;
};

class PermissionRequestWithoutType : public ::testing::TestWithParam<MissingTypeCase> {};

TEST_P(PermissionRequestWithoutType, Answers400AndAsksNothing)
{
    RouterHarness h;
    const auto reply = RouterHarness::await(h.router.requestPermission(GetParam().body));
    EXPECT_EQ(reply, ControlResponse::error("Missing permission type", 400));
    EXPECT_EQ(reply.body, R"({"error": "Missing permission type"})");
    EXPECT_EQ(h.permissions.microphoneRequests + h.permissions.accessibilityPrompts, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Bodies, PermissionRequestWithoutType,
    ::testing::Values(MissingTypeCase{"no_body", std::nullopt}, MissingTypeCase{"not_json", std::string("microphone")},
                      MissingTypeCase{"array", std::string(R"(["microphone"])")},
                      MissingTypeCase{"no_type", std::string(R"({"kind": "microphone"})")},
                      MissingTypeCase{"type_not_a_string", std::string(R"({"type": 1})")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(PermissionEndpoints, MicrophoneRequestAwaitsTheConsent)
{
    RouterHarness h;
    h.permissions.grantOnRequest = false;
    const auto reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "microphone"})")));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(bodyOf(reply), json::parse(R"({"type": "microphone", "granted": false})"));
    EXPECT_EQ(h.permissions.microphoneRequests, 1);
}

TEST(PermissionEndpoints, MissingAccessibilityPromptsAndOpensItsPane)
{
    RouterHarness h;
    auto reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "accessibility"})")));
    EXPECT_EQ(bodyOf(reply), json::parse(R"({"type": "accessibility", "granted": false})"));
    EXPECT_EQ(h.permissions.accessibilityPrompts, 1);
    EXPECT_EQ(h.permissions.accessibilityPaneOpens, 1);

    h.permissions.accessibility = true;
    reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "accessibility"})")));
    EXPECT_EQ(bodyOf(reply)["granted"], true);
    EXPECT_EQ(h.permissions.accessibilityPaneOpens, 1);
}

TEST(PermissionEndpoints, MissingInputMonitoringOpensItsPaneOnly)
{
    RouterHarness h;
    auto reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "inputMonitoring"})")));
    EXPECT_EQ(bodyOf(reply), json::parse(R"({"type": "inputMonitoring", "granted": false})"));
    EXPECT_EQ(h.permissions.inputMonitoringPaneOpens, 1);

    h.permissions.inputMonitoring = true;
    reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "inputMonitoring"})")));
    EXPECT_EQ(bodyOf(reply)["granted"], true);
    EXPECT_EQ(h.permissions.inputMonitoringPaneOpens, 1);
}

TEST(PermissionEndpoints, UnknownTypeNamesTheTypeAsSentEscaped)
{
    RouterHarness h;
    auto reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "Microphone"})")));
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.body, R"({"error": "Unknown permission type: Microphone"})");
    EXPECT_EQ(h.permissions.microphoneRequests, 0);

    reply = RouterHarness::await(h.router.requestPermission(std::string(R"({"type": "a\"b\\c"})")));
    EXPECT_EQ(reply.body, R"({"error": "Unknown permission type: a\"b\\c"})");
}

} // namespace
