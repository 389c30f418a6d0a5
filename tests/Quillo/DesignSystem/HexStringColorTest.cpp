/*
 * Runs a table of strings through colorFromHexString and checks which become a colour and which
 * give nullopt. The accepted rows hold six hexadecimal digits in either case, with or without one
 * leading number sign, and may have whitespace around them.
 */
#include "quillo/designsystem/HexStringColor.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo::designsystem {
namespace {

struct HexCase {
    const char *name;
    QString text;
    std::optional<QColor> color;
};

class HexStrings : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexStrings, Colour)
{
    const auto &c = GetParam();
    const auto color = colorFromHexString(c.text);
    // Fatal, so that c.color is not dereferenced below when the parser alone produced a colour.
    ASSERT_EQ(color.has_value(), c.color.has_value());
    if (color) {
        // rgba() includes alpha, so an accepted string must also give a fully opaque colour.
        EXPECT_EQ(color->rgba(), c.color->rgba());
        // rgba() converts from other colour models, so the comparison above would not notice a
        // colour stored as HSV.
        EXPECT_EQ(color->spec(), QColor::Rgb);
    }
}

const QColor kAmber = QColor::fromRgb(255, 159, 10);

INSTANTIATE_TEST_SUITE_P(
    Table, HexStrings,
    ::testing::Values(HexCase{"with_number_sign", "#FF9F0A", kAmber}, HexCase{"without_number_sign", "FF9F0A", kAmber},
                      HexCase{"lower_case", "#ff9f0a", kAmber},
                      HexCase{"spaces_before_and_line_break_after", "  #FF9F0A\n", kAmber},
                      HexCase{"six_zeros_are_black", "000000", QColor::fromRgb(0, 0, 0)},
                      HexCase{"three_digits", "#FFF", std::nullopt},
                      HexCase{"eight_digits_with_alpha", "#FF9F0AFF", std::nullopt},
                      HexCase{"two_number_signs", "##FF9F0A", std::nullopt},
                      HexCase{"empty", "", std::nullopt},
                      HexCase{"letter_beyond_f", "#FF9F0G", std::nullopt},
                      HexCase{"plus_sign_is_no_digit", "+1E90F", std::nullopt},
                      HexCase{"minus_sign_is_no_digit", "-00000", std::nullopt},
                      HexCase{"space_inside", "FF 9F0", std::nullopt},
                      HexCase{"non_ascii_digit", "FF9F0\uFF10", std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo::designsystem
