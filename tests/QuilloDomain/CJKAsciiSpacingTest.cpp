// The space stripper before ITN and the CJK/ASCII spacer after it.
#include "quillo/domain/PostProcessing/CJKAsciiSpacing.h"

#include <gtest/gtest.h>

using namespace quillo::domain;

namespace {

// Shared by both tables; an expected text equal to the input means the function must leave it
// alone.
struct SpacingCase {
    const char *name;
    const char *input;
    const char *expected;
};

class StripperTest : public ::testing::TestWithParam<SpacingCase> {};
TEST_P(StripperTest, Strips)
{
    EXPECT_EQ(PreITNSpaceStripper::apply(GetParam().input), GetParam().expected);
}

// A run of ordinary spaces is removed when one neighbour is a CJK character and the other an ASCII
// letter or digit, in either order. "价格  25元" therefore loses both spaces. Chinese, kana and
// hangul count as CJK; fullwidth digits and the fullwidth comma count for neither side, so spaces
// beside them stay. Spaces at the start or end have a neighbour on one side alone and are kept, as
// are tabs and the ideographic space U+3000.
INSTANTIATE_TEST_SUITE_P(
    Table, StripperTest,
    ::testing::Values(SpacingCase{"chinese_two_spaces_digit_loses_both", "价格  25元", "价格25元"},
                      SpacingCase{"digit_space_chinese", "买了 3 个", "买了3个"},
                      SpacingCase{"latin_word_space_chinese", "用 iPhone 拍照", "用iPhone拍照"},
                      SpacingCase{"between_two_chinese_words_kept", "你好 世界", "你好 世界"},
                      SpacingCase{"leading_space_before_digit_kept", " 3个", " 3个"},
                      SpacingCase{"trailing_space_kept", "三个 ", "三个 "},
                      SpacingCase{"next_to_punctuation_kept", "你好， 3", "你好， 3"},
                      SpacingCase{"between_latin_words_kept", "hello world", "hello world"},
                      SpacingCase{"tab_never_touched", "价格\t25", "价格\t25"},
                      SpacingCase{"ideographic_space_never_touched", "价格\u300025", "价格\u300025"},
                      SpacingCase{"kana_and_digit", "カメラ 2", "カメラ2"},
                      SpacingCase{"hangul_and_latin", "한국 abc", "한국abc"},
                      SpacingCase{"fullwidth_digit_is_not_ascii", "价格 ２５", "价格 ２５"},
                      SpacingCase{"no_space_at_all", "二零二三年", "二零二三年"},
                      SpacingCase{"only_spaces", "   ", "   "},
                      SpacingCase{"empty", "", ""}),
    [](const auto &tc) { return std::string(tc.param.name); });

class SpacerTest : public ::testing::TestWithParam<SpacingCase> {};
TEST_P(SpacerTest, Spaces)
{
    EXPECT_EQ(CJKAsciiSpacer::apply(GetParam().input), GetParam().expected);
}

// One space goes in where a CJK character directly touches an ASCII letter or digit. In "增长20%的"
// that holds before the 2, but the percent sign separates the 0 from "的", so nothing is added
// there. An existing space also breaks the contact and is not doubled. The CJK set is limited:
// U+F900 and halfwidth U+FF76 belong to it, while U+20000 does not. The accented letter is outside
// ASCII and gets no space.
INSTANTIATE_TEST_SUITE_P(
    Table, SpacerTest,
    ::testing::Values(SpacingCase{"chinese_then_latin_word", "我用iPhone拍照", "我用 iPhone 拍照"},
                      SpacingCase{"digits_between_chinese", "买了3个苹果", "买了 3 个苹果"},
                      SpacingCase{"digit_then_kana", "3ページ", "3 ページ"},
                      SpacingCase{"hangul_next_to_digit", "1등", "1 등"},
                      SpacingCase{"fullwidth_digit_gets_none", "第３", "第３"},
                      SpacingCase{"accented_letter_gets_none", "中é", "中é"},
                      SpacingCase{"comma_between_prevents_insertion", "中,a", "中,a"},
                      SpacingCase{"existing_space_kept_single", "中 a", "中 a"},
                      SpacingCase{"percent_sign_prevents_insertion", "增长20%的", "增长 20%的"},
                      SpacingCase{"date_digits_and_slash", "2023/05/10出发", "2023/05/10 出发"},
                      SpacingCase{"supplementary_ideograph_is_not_cjk", "\U00020000a", "\U00020000a"},
                      SpacingCase{"compatibility_ideograph", "\uF900a", "\uF900 a"},
                      SpacingCase{"halfwidth_katakana", "\uFF76a", "\uFF76 a"},
                      SpacingCase{"empty_stays_empty", "", ""},
                      SpacingCase{"pure_latin_unchanged", "hello world", "hello world"}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(CJKAsciiSpacingTest, StripThenSpaceRoundTripsSpacedText)
{
    // What dictation sees: spaces around a number are taken out for ITN and
    // come back exactly once.
    const std::string spaced = "一共 25 个 iPhone";
    // The stripper gives "一共25个iPhone" and the spacer restores the three single spaces. The round
    // trip holds for single spaces at such borders; a double space would come back as one.
    EXPECT_EQ(CJKAsciiSpacer::apply(PreITNSpaceStripper::apply(spaced)), spaced);
}

} // namespace
