// The gate between the onboarding and the dashboard as tables: the decision,
// the order of the permission probes (stopping at the first missing one,
// never prompting), and the page beside the sidebar.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/mainui/dashboard/view/DashboardGate.h"
#include "quillo/mainui/dashboard/view/DashboardPage.h"
#include "quillo/platform/fakes/FakePermissionClient.h"

namespace quillo::mainui::dashboard::view {
namespace {

using Status = audio::MicrophonePermission::Status;
using viewmodels::NavItem;

// Answers as the fake does and writes down each probe, in order.
class RecordingPermissions final : public platform::PermissionClient {
public:
    // The tests set the permissions here and read the prompt and request counters from it.
    platform::fakes::FakePermissionClient answers;
    // A status question adds its name before the fake answers, so the vector shows both the order
    // and where the gate stopped. Requests and openings of privacy panes pass through without an
    // entry.
    std::vector<std::string> probes;

    Status microphoneStatus() override
    {
        probes.push_back("microphone");
        return answers.microphoneStatus();
    }
    // Same entry as microphoneStatus(): the tests accept either question, but a gate asking both
    // would leave two entries and fail.
    bool isMicrophoneAuthorized() override
    {
        probes.push_back("microphone");
        return answers.isMicrophoneAuthorized();
    }
    QCoro::Task<bool> requestMicrophone() override { return answers.requestMicrophone(); }
    bool hasAccessibilityPermission(bool promptIfMissing) override
    {
        // A prompting call gets another name, so it can't match the expected "accessibility".
        probes.push_back(promptIfMissing ? "accessibility+prompt" : "accessibility");
        return answers.hasAccessibilityPermission(promptIfMissing);
    }
    void openAccessibilityPrivacyPane() override { answers.openAccessibilityPrivacyPane(); }
    bool hasInputMonitoringPermission() override
    {
        probes.push_back("inputMonitoring");
        return answers.hasInputMonitoringPermission();
    }
    void openInputMonitoringPrivacyPane() override { answers.openInputMonitoringPrivacyPane(); }
    void openMicrophonePrivacyPane() override { answers.openMicrophonePrivacyPane(); }
};

// One row: the permissions to set, whether the gate counts them as granted, and the exact probes
// expected on the way.
struct ProbeCase {
    const char *name;
    bool accessibility;
    bool inputMonitoring;
    Status microphone;
    bool granted;
    std::vector<std::string> probes;
};

class DashboardViewGateProbeTest : public ::testing::TestWithParam<ProbeCase> {};

// Comparing the whole vector catches a probe too many, too few or out of order. In
// "noInputMonitoring" the gate asks for accessibility, gets true, asks for input monitoring, gets
// false and stops, so the microphone is not in the list although it is authorized.
TEST_P(DashboardViewGateProbeTest, ProbesInOrderAndStopsAtTheFirstMissing)
{
    const auto &c = GetParam();
    RecordingPermissions permissions;
    permissions.answers.accessibility = c.accessibility;
    permissions.answers.grantAccessibilityOnPrompt = true; // a prompt would grant: none may happen
    permissions.answers.inputMonitoring = c.inputMonitoring;
    permissions.answers.microphone = c.microphone;

    EXPECT_EQ(requiredPermissionsGranted(permissions), c.granted);
    EXPECT_EQ(permissions.probes, c.probes);
    EXPECT_EQ(permissions.answers.accessibilityPrompts, 0);
    // Counted by the fake, so a request is noticed even though probes gets no entry for it.
    EXPECT_EQ(permissions.answers.microphoneRequests, 0);
}

// Each row runs as a test of its own, named by the lambda from the row's name. Such names must be
// unique and hold no spaces or dashes, hence "noAccessibility" in one word.
INSTANTIATE_TEST_SUITE_P(
    Cases, DashboardViewGateProbeTest,
    ::testing::Values(
        ProbeCase{"none", false, false, Status::notDetermined, false, {"accessibility"}},
        ProbeCase{"noAccessibility", false, true, Status::authorized, false, {"accessibility"}},
        ProbeCase{"noInputMonitoring", true, false, Status::authorized, false, {"accessibility", "inputMonitoring"}},
        ProbeCase{"micNotDetermined", true, true, Status::notDetermined, false,
                  {"accessibility", "inputMonitoring", "microphone"}},
        ProbeCase{"micRestricted", true, true, Status::restricted, false,
                  {"accessibility", "inputMonitoring", "microphone"}},
        ProbeCase{"micDenied", true, true, Status::denied, false, {"accessibility", "inputMonitoring", "microphone"}},
        ProbeCase{"all", true, true, Status::authorized, true, {"accessibility", "inputMonitoring", "microphone"}}),
    [](const auto &param) { return std::string(param.param.name); });

// GateDecision holds two flags: whether the onboarding is shown, and whether the stored completion
// is to be cleared. The second is true in just one of the four combinations: completed but not
// granted.
TEST(DashboardViewGateTest, DashboardOnlyWithEverythingGrantedAndCompleted)
{
    struct Case {
        bool granted;
        bool completed;
        GateDecision expected;
    };
    const Case cases[] = {
        {false, false, {true, false}}, // first start: onboarding, nothing written
        {false, true, {true, true}},   // a permission went missing: forget the completion
        {true, false, {true, false}},  // granted, onboarding still to finish
        {true, true, {false, false}},  // the dashboard
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "granted " << c.granted << " completed " << c.completed);
        EXPECT_EQ(decideGate(c.granted, c.completed), c.expected);
    }
}

// The two flags count only while Transcribe is selected. There the hotword flag comes first: with
// both set the result is hotwordSettings, with just the replacements flag it is textReplacements.
// The rows with flags set on other entries check that a flag left on has no effect there.
TEST(DashboardViewPageTest, PageByNavItemAndSubPageFlags)
{
    struct Case {
        NavItem nav;
        bool hotword;
        bool replacements;
        DashboardPage expected;
        // The text pageName() must give for the page, also used as the trace of a failing row.
        const char *name;
    };
    const Case cases[] = {
        {NavItem::home, false, false, DashboardPage::home, "home"},
        {NavItem::home, true, true, DashboardPage::home, "home"},
        {NavItem::transcribe, false, false, DashboardPage::transcribe, "transcribe"},
        {NavItem::transcribe, true, false, DashboardPage::hotwordSettings, "hotwordSettings"},
        {NavItem::transcribe, false, true, DashboardPage::textReplacements, "textReplacements"},
        {NavItem::transcribe, true, true, DashboardPage::hotwordSettings, "hotwordSettings"},
        {NavItem::compose, true, true, DashboardPage::compose, "compose"},
        {NavItem::settings, false, true, DashboardPage::settings, "settings"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto page = dashboardPageFor(c.nav, c.hotword, c.replacements);
        EXPECT_EQ(page, c.expected);
        EXPECT_EQ(pageName(page), c.name);
    }
}

} // namespace
} // namespace quillo::mainui::dashboard::view
