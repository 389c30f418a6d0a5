// The island's pure rules: the live-transcript width follower step and the
// permission rows of a permissions prompt.
#include "quillo/hud/IslandLayout.h"
#include "quillo/hud/PermissionItems.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo::hud {
namespace {

// One step of the follower: the width shown now, the width measured for the text, and the width to
// show next.
struct FollowerCase {
    const char *name;
    double displayed;
    double measured;
    double next;
};

class WidthFollower : public ::testing::TestWithParam<FollowerCase> {};

TEST_P(WidthFollower, OneStep)
{
    const auto &c = GetParam();
    EXPECT_DOUBLE_EQ(nextTranscribingWidth(c.displayed, c.measured), c.next);
}

// The target is the measured width held between 120 and 340, and a step covers at most 15 of the
// way to it. From 120 towards 200 gives 135, while 130 is reached at once. From 335 with 500
// measured, the target is 340, so the step is 5. A smaller measurement leaves the width alone, so
// 300 stays 300; a width under the minimum climbs, 44 to 59.
INSTANTIATE_TEST_SUITE_P(
    Steps, WidthFollower,
    ::testing::Values(FollowerCase{"narrow_content_keeps_the_minimum", 120, 80, 120},
                      FollowerCase{"nothing_measured_yet", 120, 0, 120},
                      FollowerCase{"wider_content_grows_at_most_15", 120, 200, 135},
                      FollowerCase{"small_difference_is_taken_in_one_step", 120, 130, 130},
                      FollowerCase{"within_half_a_point_lands_on_the_target", 200, 200.4, 200.4},
                      FollowerCase{"never_beyond_340", 335, 500, 340},
                      FollowerCase{"shorter_content_never_narrows", 300, 150, 300},
                      FollowerCase{"below_the_minimum_is_raised_by_at_most_15", 44, 0, 59}),
    [](const auto &row) { return std::string(row.param.name); });

// A plain test may share this name with the parameterised class, because those cases are
// registered under the prefix Steps.
TEST(WidthFollower, ReachesTheMeasuredWidthIn15PointSteps)
{
    double width = 120;
    int steps = 0;
    // The limit of 100 ends the loop if the width ever stops short of 260. Comparing doubles
    // exactly works here since the values are whole numbers: 120 + 9 x 15 = 255, then 260.
    while (width != 260 && steps < 100) {
        width = nextTranscribingWidth(width, 260);
        ++steps;
    }
    EXPECT_EQ(width, 260);
    EXPECT_EQ(steps, 10); // 9 steps of 15, then the last 5
}

struct PermissionCase {
    const char *name;
    QString message;
    std::vector<PermissionItem> items;
};

// The whole list is compared, so the order of the items and their number count as well as their
// titles.
class Permissions : public ::testing::TestWithParam<PermissionCase> {};

TEST_P(Permissions, Items)
{
    EXPECT_EQ(permissionItems(GetParam().message), GetParam().items);
}

// A line gives an item when its very first character is the bullet; other lines, such as the
// heading, are skipped. The bullet goes, a check mark anywhere in the line sets granted and is
// removed, and the rest is trimmed. So a bullet, a space, a check mark and Microphone between tabs
// give Microphone, granted. A bullet with nothing after it still gives an item, with an empty
// title.
INSTANTIATE_TEST_SUITE_P(
    Messages, Permissions,
    ::testing::Values(
        PermissionCase{"startup_message",
                       "Permissions required to use Quillo:\n\u2022 Microphone (for recording)\n"
                       "\u2022 \u2713 Accessibility (for inserting text)\n\u2022 Input Monitoring (for global hotkey)",
                       {{"Microphone (for recording)", false},
                        {"Accessibility (for inserting text)", true},
                        {"Input Monitoring (for global hotkey)", false}}},
        PermissionCase{"no_bullet_lines_give_no_items", "Permissions required\nplease grant", {}},
        PermissionCase{"bullet_after_spaces_is_not_an_item", "  \u2022 Microphone", {}},
        PermissionCase{"bullet_with_only_spaces_is_an_empty_title", "\u2022   ", {{"", false}}},
        PermissionCase{"bullet_directly_before_text", "\u2022Microphone", {{"Microphone", false}}},
        PermissionCase{"check_mark_inside_the_text_marks_granted_and_is_removed", "\u2022 Micro\u2713phone",
                       {{"Microphone", true}}},
        PermissionCase{"tabs_trimmed_after_the_check_mark", "\u2022 \u2713\tMicrophone\t", {{"Microphone", true}}},
        PermissionCase{"empty_lines_are_dropped", "\n\n\u2022 A\n\n\u2022 B\n", {{"A", false}, {"B", false}}},
        PermissionCase{"crlf_lines_lose_their_carriage_return", "Header\r\n\u2022 A\r\n\u2022 \u2713 B\r\n",
                       {{"A", false}, {"B", true}}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(Permissions, PromptDetectionIsACaseSensitiveSubstring)
{
    EXPECT_TRUE(isPermissionsPrompt("Permissions required to use Quillo:"));
    // The phrase may stand on a later line, so a check of the message's start would not be enough.
    EXPECT_TRUE(isPermissionsPrompt("Before you start.\nPermissions required: two"));
    // The lower-case first letter is the difference that makes this fail.
    EXPECT_FALSE(isPermissionsPrompt("permissions required to use Quillo:"));
    EXPECT_FALSE(isPermissionsPrompt("Microphone access is needed"));
}

} // namespace
} // namespace quillo::hud
