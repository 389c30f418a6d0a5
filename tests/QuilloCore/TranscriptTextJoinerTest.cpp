/*
 * Checks, one table row at a time, how a new piece of transcript text is appended to the text
 * gathered so far. The rows pin the rule that the piece is trimmed while the base is left as it
 * is, and that one space is put in only where a letter or digit meets another, unless both are
 * CJK. The decision rests on whole user-visible characters, so a combining accent belongs to the
 * letter before it.
 */
#include "quillo/core/TranscriptTextJoiner.h"

#include <gtest/gtest.h>

using quillo::core::TranscriptTextJoiner;

namespace {

struct JoinCase {
    const char *name;
    const char *base;
    const char *piece;
    const char *joined;
};

class TranscriptTextJoinerTest : public ::testing::TestWithParam<JoinCase> {};

TEST_P(TranscriptTextJoinerTest, Append)
{
    const auto &c = GetParam();
    // For "你好" and "world" the join lies between a CJK and a Latin character, so the result is "你好
    // world". For "Hello." and "World" it lies after punctuation, so nothing is inserted and the
    // result is "Hello.World".
    EXPECT_EQ(TranscriptTextJoiner::append(c.base, c.piece), c.joined);
}

// The row name becomes part of the test name, so it must be unique in the table and use letters,
// digits and underscores only.
INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptTextJoinerTest,
    ::testing::Values(
        // Latin and digits
        JoinCase{"latin_words_get_one_space", "Hello", "  world", "Hello world"},
        JoinCase{"digits_next_to_letters_get_a_space", "room", "42", "room 42"},
        JoinCase{"digit_then_digit_gets_a_space", "3", "4", "3 4"},
        JoinCase{"accented_latin_counts_as_letter", "café", "über", "café über"},
        JoinCase{"superscript_digit_has_a_numeric_type", "x\u00B2", "y", "x\u00B2 y"},
        // CJK
        JoinCase{"two_ideographs_stay_together", "你好", "世界", "你好世界"},
        JoinCase{"kana_and_ideograph_stay_together", "こんにちは", "世界", "こんにちは世界"},
        JoinCase{"hangul_syllables_stay_together", "안녕", "하세요", "안녕하세요"},
        JoinCase{"extension_a_counts_as_cjk", "\u3400", "\u4E00", "\u3400\u4E00"},
        JoinCase{"cjk_then_latin_gets_a_space", "你好", "world", "你好 world"},
        JoinCase{"latin_then_cjk_gets_a_space", "Hello", "世界", "Hello 世界"},
        JoinCase{"digit_then_cjk_gets_a_space", "3", "个", "3 个"},
        JoinCase{"fullwidth_latin_is_not_cjk", "你", "\uFF21", "你 \uFF21"},
        // punctuation, symbols, white space
        JoinCase{"comma_is_attached", "Hello", ",", "Hello,"},
        JoinCase{"after_full_stop_no_space", "Hello.", "World", "Hello.World"},
        JoinCase{"ideographic_full_stop_is_attached", "你好", "。", "你好。"},
        JoinCase{"symbol_is_attached", "5", "%", "5%"},
        JoinCase{"currency_symbol_is_attached", "$", "5", "$5"},
        JoinCase{"emoji_is_a_symbol", "nice", "\U0001F44D", "nice\U0001F44D"},
        JoinCase{"base_ending_in_space_gets_none", "Hello ", "world", "Hello world"},
        JoinCase{"base_is_never_trimmed", "  Hello \n", "world", "  Hello \nworld"},
        // trimming of the piece
        JoinCase{"empty_base_takes_trimmed_piece", "", "  world \n", "world"},
        JoinCase{"blank_piece_keeps_base", "Hello", "   ", "Hello"},
        JoinCase{"unicode_spaces_are_trimmed", "Hello", "\u3000\u00A0world\u2029", "Hello world"},
        JoinCase{"next_line_is_trimmed", "Hello", "\u0085world", "Hello world"},
        JoinCase{"both_empty", "", "", ""},
        // characters, not code points, decide
        JoinCase{"combining_mark_ends_a_letter", "cafe\u0301", "ok", "cafe\u0301 ok"},
        JoinCase{"flag_emoji_last", "go\U0001F1E8\U0001F1F3", "now", "go\U0001F1E8\U0001F1F3now"}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
