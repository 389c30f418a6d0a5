/*
 * Checks that numbers are written with a fixed count of decimals as printf writes them, whatever
 * the process locale.
 */
#include "quillo/bridge/NumberFormat.h"

#include <gtest/gtest.h>

#include <clocale>
#include <limits>

namespace {

struct FixedCase {
    const char *name;
    double value;
    int decimals;
    const char *expected;
};

class FormatFixedTest : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FormatFixedTest, MatchesPrintf)
{
    EXPECT_EQ(quillo::formatFixed(GetParam().value, GetParam().decimals), GetParam().expected);
}

// 0.125, -1.25 and 2.5 are exact in binary, so they are true ties and go to the even digit: 0.12,
// -1.2 and 2. The double nearest 0.0005 lies slightly above it, so that row rounds up to 0.001.
INSTANTIATE_TEST_SUITE_P(Values, FormatFixedTest, ::testing::Values(
    FixedCase{"one_decimal", 12.345, 1, "12.3"},
    FixedCase{"three_decimals", 0.0005, 3, "0.001"},
    FixedCase{"binary_half_rounds_like_printf", 0.125, 2, "0.12"},
    FixedCase{"integer_padded", 3.0, 1, "3.0"},
    FixedCase{"negative", -1.25, 1, "-1.2"},
    FixedCase{"negative_zero_keeps_sign", -0.01, 1, "-0.0"},
    FixedCase{"large", 1234567.891, 3, "1234567.891"},
    FixedCase{"zero_decimals", 2.5, 0, "2"},
    FixedCase{"nan", std::numeric_limits<double>::quiet_NaN(), 1, "nan"},
    FixedCase{"infinity", std::numeric_limits<double>::infinity(), 1, "inf"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(FormatFixedLocaleTest, IgnoresTheProcessLocale)
{
    // A locale with a decimal comma, when the machine has one; the result must not change.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        EXPECT_EQ(quillo::formatFixed(1.5, 1), "1.5");
    }
    // The check above is an EXPECT, so this restore runs even after it fails.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(quillo::formatFixed(1.5, 1), "1.5");
}

} // namespace
