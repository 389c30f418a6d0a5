// The colour of a compose mode: six hexadecimal digits, read as an unsigned
// number, with one optional "#" and the white space around them ignored.
#include "quillo/bridge/HexColor.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo {
namespace {

// One row of the table: an empty color means that the text must be refused.
struct HexCase {
    const char *name;
    const char *text;
    std::optional<RgbColor> color;
};

class HexColorTest : public ::testing::TestWithParam<HexCase> {};

TEST_P(HexColorTest, Reads)
{
    const auto &c = GetParam();
    const auto color = rgbFromHex(c.text);
    // Fatal on a mismatch, so when color holds a value below, c.color holds one too and can be
    // dereferenced.
    ASSERT_EQ(color.has_value(), c.color.has_value());
    if (color) {
        EXPECT_EQ(color->red, c.color->red);
        EXPECT_EQ(color->green, c.color->green);
        EXPECT_EQ(color->blue, c.color->blue);
    }
}

// The same colour as the text FF9F0A, worked out in decimal: FF is 255, 9F is 159 and 0A is 10.
constexpr RgbColor kAmber{255, 159, 10};
// Three different channel values, so channels read in the wrong order would show.
constexpr RgbColor kBlue{0x1E, 0x90, 0xFF};
constexpr RgbColor kBlack{0, 0, 0};

// The length alone does not decide: "0x1E90" and "FF 9F0" have six characters, but x and the inner
// space are not digits. A sign takes one of the six places, so "+1E90F" is the number 0x1E90F,
// which splits into 01, E9 and 0F. "-00000" is still zero and fits an unsigned number, while
// "-1E90F" is below zero and gives nothing. The last two rows add bytes outside ASCII: three for
// the full-width zero, two for the combining mark.
INSTANTIATE_TEST_SUITE_P(
    Table, HexColorTest,
    ::testing::Values(HexCase{"with_number_sign", "#FF9F0A", kAmber}, HexCase{"without_number_sign", "FF9F0A", kAmber},
                      HexCase{"lower_case", "#ff9f0a", kAmber},
                      HexCase{"spaces_before_and_line_break_after", "  #FF9F0A\n", kAmber},
                      HexCase{"mixed_case_with_spaces_and_newline", "  1e90Ff\n", kBlue},
                      HexCase{"six_zeros_are_black", "000000", kBlack},
                      HexCase{"three_digits", "#FFF", std::nullopt}, HexCase{"five_digits", "#1E90F", std::nullopt},
                      HexCase{"eight_digits_with_alpha", "#FF9F0AFF", std::nullopt},
                      HexCase{"c_prefix", "0x1E90", std::nullopt},
                      HexCase{"two_number_signs", "##FF9F0A", std::nullopt}, HexCase{"empty", "", std::nullopt},
                      HexCase{"only_a_number_sign", "#", std::nullopt},
                      HexCase{"letter_beyond_f", "#FF9F0G", std::nullopt},
                      HexCase{"space_inside", "FF 9F0", std::nullopt},
                      // The number parser's sign rule: a "+" before five digits reads as 0x01E90F.
                      HexCase{"plus_sign_and_five_digits", "+1E90F", RgbColor{0x01, 0xE9, 0x0F}},
                      HexCase{"number_sign_then_plus_sign", "#+1E90F", RgbColor{0x01, 0xE9, 0x0F}},
                      HexCase{"minus_before_zeros_is_black", "-00000", kBlack},
                      HexCase{"minus_before_digits", "-1E90F", std::nullopt},
                      HexCase{"two_plus_signs", "++1E90", std::nullopt},
                      // Six user-perceived characters, but not six digits.
                      HexCase{"fullwidth_digit", "FF9F0\xEF\xBC\x90", std::nullopt},
                      HexCase{"combining_mark_on_a_digit", "FF9F0A\xCC\x81", std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
} // namespace quillo
