/*
 * Checks what the startup permission prompt says and which permission is asked for next, given the
 * list of missing permissions. Granted flags are turned into such a list in a fixed order, and the
 * message, the button title and the request plan are each derived from it. The table also feeds in
 * reversed lists, to show that the result depends on which permissions are listed and not on their
 * places. The last test swaps one line of the message for a text about the session.
 */
#include "quillo/app/StartupPermissionPresentation.h"
#include "quillo/app/StartupPermissionRequestPlanner.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using namespace quillo::app;
using P = StartupPermission;
using Plan = StartupPermissionRequestPlan;
using Presentation = StartupPermissionPresentation;

// The flags mean microphone, accessibility and input monitoring, in that order. A true flag drops
// its permission and the others keep their order, so (false, true, false) leaves microphone and
// input monitoring.
TEST(StartupPermissionPresentationTest, MissingListKeepsTheFixedOrder)
{
    EXPECT_EQ(Presentation::missingPermissions(false, false, false),
              (std::vector<P>{P::microphone, P::accessibility, P::inputMonitoring}));
    EXPECT_EQ(Presentation::missingPermissions(true, false, false), (std::vector<P>{P::accessibility, P::inputMonitoring}));
    EXPECT_EQ(Presentation::missingPermissions(false, true, false), (std::vector<P>{P::microphone, P::inputMonitoring}));
    EXPECT_EQ(Presentation::missingPermissions(true, true, false), (std::vector<P>{P::inputMonitoring}));
    EXPECT_TRUE(Presentation::missingPermissions(true, true, true).empty());
}

// Only missing is input; the three fields after it are the expected results of the three functions
// called with it.
struct TextCase {
    const char *name;
    std::vector<P> missing;
    std::string message;
    std::string primaryTitle;
    Plan plan;
};

// GoogleTest finds this overload through the namespace of TextCase and prints a failing row by its
// name instead of its raw bytes.
void PrintTo(const TextCase &row, std::ostream *os) { *os << row.name; }

class StartupPermissionPromptTest : public ::testing::TestWithParam<TextCase> {};

TEST_P(StartupPermissionPromptTest, TextsAndPlan)
{
    const auto &c = GetParam();
    EXPECT_EQ(Presentation::permissionsMessage(c.missing), c.message);
    EXPECT_EQ(Presentation::primaryActionTitle(c.missing), c.primaryTitle);
    EXPECT_EQ(StartupPermissionRequestPlanner::plan(c.missing), c.plan);
}

// A check mark stands before each permission that is not in the missing list, so an empty list
// still yields all three lines.
const std::string kAllGranted = "Permissions required to use Quillo:\n"
                                "\u2022 \u2713 Microphone (for recording)\n"
                                "\u2022 \u2713 Accessibility (for inserting text)\n"
                                "\u2022 \u2713 Input Monitoring (for global hotkey)";
// Also expected for a reversed list, so the order of the lines is fixed.
const std::string kAllMissing = "Permissions required to use Quillo:\n"
                                "\u2022 Microphone (for recording)\n"
                                "\u2022 Accessibility (for inserting text)\n"
                                "\u2022 Input Monitoring (for global hotkey)";

// The button names a permission only if exactly one is missing; with none or several it reads
// "Grant Permissions". The plan takes one step at a time, microphone first, then accessibility,
// then input monitoring, so {inputMonitoring, accessibility} gives requestAccessibility. Its
// second value is set for those last two only, and is nullopt for the microphone and for
// reevaluate, the step for an empty list.
INSTANTIATE_TEST_SUITE_P(
    Rows, StartupPermissionPromptTest,
    ::testing::Values(
        TextCase{"all_granted_reevaluates", {}, kAllGranted, "Grant Permissions", {Plan::Action::reevaluate, std::nullopt}},
        TextCase{"only_input_monitoring_missing",
                 {P::inputMonitoring},
                 "Permissions required to use Quillo:\n"
                 "\u2022 \u2713 Microphone (for recording)\n"
                 "\u2022 \u2713 Accessibility (for inserting text)\n"
                 "\u2022 Input Monitoring (for global hotkey)",
                 "Enable Input Monitoring",
                 {Plan::Action::requestInputMonitoring, P::inputMonitoring}},
        TextCase{"only_accessibility_missing",
                 {P::accessibility},
                 "Permissions required to use Quillo:\n"
                 "\u2022 \u2713 Microphone (for recording)\n"
                 "\u2022 Accessibility (for inserting text)\n"
                 "\u2022 \u2713 Input Monitoring (for global hotkey)",
                 "Enable Accessibility",
                 {Plan::Action::requestAccessibility, P::accessibility}},
        TextCase{"only_microphone_missing",
                 {P::microphone},
                 "Permissions required to use Quillo:\n"
                 "\u2022 Microphone (for recording)\n"
                 "\u2022 \u2713 Accessibility (for inserting text)\n"
                 "\u2022 \u2713 Input Monitoring (for global hotkey)",
                 "Enable Microphone",
                 {Plan::Action::requestMicrophone, std::nullopt}},
        TextCase{"reversed_list_still_asks_for_the_microphone_first",
                 {P::inputMonitoring, P::accessibility, P::microphone},
                 kAllMissing,
                 "Grant Permissions",
                 {Plan::Action::requestMicrophone, std::nullopt}},
        TextCase{"accessibility_before_input_monitoring_by_membership",
                 {P::inputMonitoring, P::accessibility},
                 "Permissions required to use Quillo:\n"
                 "\u2022 \u2713 Microphone (for recording)\n"
                 "\u2022 Accessibility (for inserting text)\n"
                 "\u2022 Input Monitoring (for global hotkey)",
                 "Grant Permissions",
                 {Plan::Action::requestAccessibility, P::accessibility}}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace

namespace {

// The need replaces only the words of the input monitoring line: its bullet stays, it gets no
// check mark, and the other two lines read as before. This reopened unnamed namespace is the same
// one as above, so P and Presentation are still known.
TEST(StartupPermissionSessionNeedTest, TheSessionsNeedStandsInForTheInputMonitoringLine)
{
    const std::string need = "This is a Wayland session: global keys and text insertion need an X11 session.";
    EXPECT_EQ(Presentation::permissionsMessage({P::accessibility, P::inputMonitoring}, need),
              "Permissions required to use Quillo:\n"
              "\u2022 \u2713 Microphone (for recording)\n"
              "\u2022 Accessibility (for inserting text)\n"
              "\u2022 " + need);
}

} // namespace
