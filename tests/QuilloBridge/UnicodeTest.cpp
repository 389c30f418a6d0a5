#include "quillo/bridge/Unicode.h"
#include "quillo/bridge/Utf8Validity.h"

#include <gtest/gtest.h>

using namespace quillo::unicode;

namespace {

struct CountCase {
    const char *name;
    const char *text;
    std::size_t graphemes;
};

class GraphemeCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(GraphemeCountTest, CountsUserPerceivedCharacters)
{
    EXPECT_EQ(graphemeCount(GetParam().text), GetParam().graphemes);
}

INSTANTIATE_TEST_SUITE_P(Texts, GraphemeCountTest, ::testing::Values(
    CountCase{"empty", "", 0},
    CountCase{"ascii", "hello", 5},
    CountCase{"han_counts_one_per_ideograph", "\xE4\xBD\xA0\xE5\xA5\xBD", 2},
    CountCase{"combining_accent_is_one", "e\xCC\x81", 1},
    CountCase{"zwj_family_emoji_is_one", "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7", 1},
    CountCase{"flag_pair_is_one", "\xF0\x9F\x87\xA8\xF0\x9F\x87\xB3", 1},
    CountCase{"crlf_is_one", "\r\n", 1},
    CountCase{"invalid_utf8_does_not_crash", "a\xFF" "b", 3}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(GraphemeCutTest, PrefixAndSuffixNeverSplitACluster)
{
    const std::string text = "ab\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" "cd";
    EXPECT_EQ(graphemePrefix(text, 3), "ab\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9");
    EXPECT_EQ(graphemeSuffix(text, 3), "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9" "cd");
    EXPECT_EQ(graphemePrefix(text, 99), text);
    EXPECT_EQ(graphemeSuffix(text, 99), text);
    EXPECT_EQ(graphemePrefix(text, 0), "");
    EXPECT_EQ(graphemeSuffix(text, 0), "");
    auto clusters = graphemeClusters("e\xCC\x81x");
    ASSERT_EQ(clusters.size(), 2u);
    EXPECT_EQ(clusters[0], "e\xCC\x81");
}

struct TrimCase {
    const char *name;
    const char *input;
    const char *trimmedText;
    const char *whitespaceOnly;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, TrimsTheRightSets)
{
    EXPECT_EQ(trimmed(GetParam().input), GetParam().trimmedText);
    EXPECT_EQ(trimmedWhitespace(GetParam().input), GetParam().whitespaceOnly);
}

INSTANTIATE_TEST_SUITE_P(Sets, TrimTest, ::testing::Values(
    TrimCase{"spaces_and_newline", "  en \n", "en", "en \n"},
    TrimCase{"tab_is_white_space", "\ten\t", "en", "en"},
    TrimCase{"nbsp_is_white_space", "\xC2\xA0" "x" "\xC2\xA0", "x", "x"},
    TrimCase{"next_line_u0085_is_a_line_break", "\xC2\x85" "x", "x", "\xC2\x85" "x"},
    TrimCase{"line_separator_u2028", "x\xE2\x80\xA8", "x", "x\xE2\x80\xA8"},
    TrimCase{"paragraph_separator_u2029", "\xE2\x80\xA9x", "x", "\xE2\x80\xA9x"},
    TrimCase{"ideographic_space_u3000", "\xE3\x80\x80" "x", "x", "x"},
    TrimCase{"inner_space_kept", " a b ", "a b", "a b"},
    TrimCase{"zero_width_space_is_not_white_space", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x", "\xE2\x80\x8B" "x"},
    TrimCase{"only_blanks", " \n\t ", "", "\n"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(UnicodePropertiesTest, BlankAndProperties)
{
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank(" \xE2\x80\xA8\r\n"));
    EXPECT_FALSE(isBlank(" . "));
    EXPECT_TRUE(isAlphabetic(U'\u4F60'));
    EXPECT_TRUE(isAlphabetic(U'a'));
    EXPECT_FALSE(isAlphabetic(U'1'));
    EXPECT_TRUE(hasNumericType(U'1'));
    EXPECT_TRUE(hasNumericType(U'\u4E09')); // a Han numeral has a numeric type
    EXPECT_FALSE(hasNumericType(U','));
    EXPECT_TRUE(isWhiteSpaceProperty(U'\u3000'));
    EXPECT_EQ(firstCodePoint("\xE4\xBD\xA0x"), U'\u4F60');
    EXPECT_FALSE(firstCodePoint("").has_value());
}

TEST(UnicodeConversionTest, RoundTripsAndNormalises)
{
    const std::string text = "a\xE4\xBD\xA0\xF0\x9F\x98\x80";
    EXPECT_EQ(toUtf8(toUtf32(text)), text);
    EXPECT_EQ(toUtf32("\xFF"), std::u32string(1, U'\uFFFD'));
    EXPECT_EQ(normalizedNFC("e\xCC\x81"), "\xC3\xA9");
    std::string out;
    appendUtf8(out, 0xD800); // a lone surrogate is not a scalar value
    EXPECT_EQ(out, "\xEF\xBF\xBD");
}

TEST(Utf8ValidityTest, TellsWellFormedTextFromOtherBytes)
{
    using namespace std::string_view_literals;
    EXPECT_TRUE(isValidUtf8(""));
    EXPECT_TRUE(isValidUtf8("plain ascii"));
    EXPECT_TRUE(isValidUtf8("中文 👍🏽 é"));
    EXPECT_TRUE(isValidUtf8("nul \0 inside"sv));
    EXPECT_FALSE(isValidUtf8("\xff\xfe"));            // never valid bytes
    EXPECT_FALSE(isValidUtf8("\xc3\x28"));            // bad continuation
    EXPECT_FALSE(isValidUtf8("\xc0\xaf"));            // overlong slash
    EXPECT_FALSE(isValidUtf8("\xed\xa0\x80"));        // surrogate
    EXPECT_FALSE(isValidUtf8("\xf4\x90\x80\x80"));    // past U+10FFFF
    EXPECT_FALSE(isValidUtf8("ok \xe4\xb8"));          // cut off at the end
}

} // namespace
