/*
 * Checks the two directions of a slider's arithmetic: sliderValue turns a pointer position into a
 * value, and sliderFillWidth turns a value into the width of the filled part of the bar. Each
 * direction has one parameterised test fed by a table, and each row runs as a test of its own.
 * Besides plain positions, the rows cover input past both ends, reversed ranges, a bar or range of
 * zero size, and NaN.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "quillo/mainui/components/SliderMapping.h"

namespace quillo::mainui::components {
namespace {

// The name becomes part of the gtest name, so it must be unique in its table and hold only
// letters, digits and underscores.
struct ValueCase {
    const char *name;
    double x;
    double width;
    double lower;
    double upper;
    double value;
};

class SliderValues : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SliderValues, PointerPositionGives)
{
    const auto &c = GetParam();
    // For x 33 of 200 the share is 0.165, giving -80 + 70 * 0.165 = -68.45 without rounding. In
    // the reversed range, x 50 is a quarter of the way from -10 to -80: -10 - 17.5 = -27.5.
    EXPECT_DOUBLE_EQ(sliderValue(c.x, c.width, c.lower, c.upper), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliderValues,
    ::testing::Values(ValueCase{"left_end_is_exactly_the_lower_bound", 0, 200, -80, -10, -80},
                      ValueCase{"middle_of_the_threshold_range", 100, 200, -80, -10, -45},
                      ValueCase{"right_end_is_exactly_the_upper_bound", 200, 200, -80, -10, -10},
                      ValueCase{"past_the_right_end_stays_at_the_upper_bound", 260, 200, -80, -10, -10},
                      ValueCase{"past_the_left_end_stays_at_the_lower_bound", -35, 200, -80, -10, -80},
                      ValueCase{"unrounded_in_between", 33, 200, -80, -10, -80 + 70 * 0.165},
                      ValueCase{"reversed_range_still_maps_lower_to_the_left", 50, 200, -10, -80, -27.5},
                      ValueCase{"bar_without_width_gives_the_lower_bound", 10, 0, -80, -10, -80},
                      ValueCase{"not_a_position_gives_the_lower_bound", std::numeric_limits<double>::quiet_NaN(), 200,
                                -80, -10, -80}),
    [](const auto &row) { return std::string(row.param.name); });

struct FillCase {
    const char *name;
    double value;
    double lower;
    double upper;
    double width;
    double fill;
};

class SliderFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(SliderFill, ValueFillsTheBarTo)
{
    const auto &c = GetParam();
    // The value -42 lies 38 above the lower bound in a span of 70, so it fills 38/70 of 200, about
    // 108.57. A reversed range gives 0 here, although sliderValue does map one.
    EXPECT_DOUBLE_EQ(sliderFillWidth(c.value, c.lower, c.upper, c.width), c.fill);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SliderFill,
    ::testing::Values(FillCase{"default_threshold", -42, -80, -10, 200, 200 * 38.0 / 70},
                      FillCase{"lower_bound_is_empty", -80, -80, -10, 200, 0},
                      FillCase{"upper_bound_is_full", -10, -80, -10, 200, 200},
                      FillCase{"below_the_range_is_empty", -95, -80, -10, 200, 0},
                      FillCase{"above_the_range_is_full", 3, -80, -10, 200, 200},
                      FillCase{"reversed_range_keeps_the_bar_empty", -45, -10, -80, 200, 0},
                      FillCase{"range_without_span_keeps_the_bar_empty", -10, -10, -10, 200, 0},
                      FillCase{"not_a_value_is_empty", std::numeric_limits<double>::quiet_NaN(), -80, -10, 200, 0}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo::mainui::components
