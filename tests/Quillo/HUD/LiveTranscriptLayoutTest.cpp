/*
 * Checks how transcript text is wrapped, reduced to its last line, rolled and split into glyphs,
 * with measurers whose made-up widths let a reader work out each break by hand. wrapTextRanges
 * turns text into character ranges, and computeLastLine gives the last line with its confirmed
 * count and the number of lines. RollingLine takes such results and decides whether a new line
 * generation starts; morphGlyphs is tested on its own. Positions and counts are in characters as
 * CharacterText splits them, not in UTF-16 units.
 */
#include "quillo/hud/LiveTranscriptLayout.h"

#include <gtest/gtest.h>

#include <string>

namespace quillo::hud {
namespace {

// Every character is 10 wide, so a width of 50 holds five characters.
class FixedWidthMeasurer final : public TextMeasurer {
public:
    // A thumbs-up with a skin tone takes four UTF-16 units but is one character here, so it
    // measures 10 and not 40.
    double width(const QString &text) const override { return 10.0 * CharacterText(text).size(); }
};

// Turns ranges back into text. The second argument of mid is an end position, not a length: {4, 7}
// of "one,two three" gives "two".
std::vector<QString> lines(const QString &text, const std::vector<TextRange> &ranges)
{
    const CharacterText characters(text);
    std::vector<QString> result;
    for (const auto &range : ranges)
        result.push_back(characters.mid(range.start, range.end));
    return result;
}

struct WrapCase {
    const char *name;
    QString text;
    double maxWidth;
    // Half-open ranges. A gap between two of them is the dropped blank: {0, 3}, {4, 8} leaves out
    // the space at 3.
    std::vector<TextRange> ranges;
    std::vector<QString> lines;
};

class Wrap : public ::testing::TestWithParam<WrapCase> {};

TEST_P(Wrap, RangesAndLines)
{
    const auto &c = GetParam();
    const auto ranges = wrapTextRanges(c.text, c.maxWidth, FixedWidthMeasurer());
    EXPECT_EQ(ranges, c.ranges);
    EXPECT_EQ(lines(c.text, ranges), c.lines);
}

// A space counts as a break only before the cut: in "ab cd ef" at 50 the sixth character is a
// space, yet the line ends at 2, because the five that fit are "ab cd". A comma or closing
// parenthesis stays on its line, while a blank at a break belongs to neither line. A character too
// wide for the line still gets a line, so wrapping always moves forward. Empty text gives no range
// at a normal width, but one empty range at a width of 1 or less.
INSTANTIATE_TEST_SUITE_P(
    FixedWidth, Wrap,
    ::testing::Values(
        WrapCase{"fits_on_one_line", "abc def", 100, {{0, 7}}, {"abc def"}},
        WrapCase{"space_break_drops_the_space_and_next_line_starts_with_the_word", "abc defg", 50,
                 {{0, 3}, {4, 8}}, {"abc", "defg"}},
        WrapCase{"last_space_before_the_cut_wins", "ab cd ef", 50, {{0, 2}, {3, 8}}, {"ab", "cd ef"}},
        WrapCase{"full_width_comma_stays_at_the_end_of_the_line", "你好，世界再见", 50, {{0, 3}, {3, 7}},
                 {"你好，", "世界再见"}},
        WrapCase{"full_width_closing_parenthesis_stays_with_its_line", "（注意）后面的话", 50,
                 {{0, 4}, {4, 8}}, {"（注意）", "后面的话"}},
        WrapCase{"ascii_comma_is_kept_then_space_break", "one,two three", 60, {{0, 4}, {4, 7}, {8, 13}},
                 {"one,", "two", "three"}},
        WrapCase{"hard_break_inside_a_long_word", "abcdefghij", 40, {{0, 4}, {4, 8}, {8, 10}},
                 {"abcd", "efgh", "ij"}},
        WrapCase{"a_character_wider_than_the_line_is_a_line_of_its_own", "abc", 5, {{0, 1}, {1, 2}, {2, 3}},
                 {"a", "b", "c"}},
        WrapCase{"line_feed_is_a_break_opportunity_not_a_forced_break", "ab\ncd", 100, {{0, 5}}, {"ab\ncd"}},
        WrapCase{"line_feed_break_when_the_line_is_full", "ab\ncde", 40, {{0, 2}, {3, 6}}, {"ab", "cde"}},
        WrapCase{"tab_break", "ab\tcdef", 50, {{0, 2}, {3, 7}}, {"ab", "cdef"}},
        WrapCase{"space_at_the_line_start_is_no_break", " abcdef", 40, {{0, 4}, {4, 7}}, {" abc", "def"}},
        WrapCase{"emoji_with_skin_tone_is_one_character", "👍🏽👍🏽👍🏽 ok", 40, {{0, 3}, {4, 6}},
                 {"👍🏽👍🏽👍🏽", "ok"}},
        WrapCase{"empty_text_has_no_lines", "", 50, {}, {}},
        WrapCase{"width_of_one_or_less_is_one_range_over_everything", "abc def", 1, {{0, 7}}, {"abc def"}},
        WrapCase{"width_of_one_or_less_also_for_empty_text", "", 0.5, {{0, 0}}, {""}}),
    [](const auto &row) { return std::string(row.param.name); });

// The real measurer's widths grow with the text; a binary search over them
// must still find the longest fitting prefix when widths are uneven.
class UnevenMeasurer final : public TextMeasurer {
public:
    double width(const QString &text) const override
    {
        double total = 0;
        const CharacterText characters(text);
        for (qsizetype i = 0; i < characters.size(); ++i)
            total += characters.at(i) == QLatin1String("W") ? 30 : 5;
        return total;
    }
};

// Dividing by an average width would go wrong here: "WWiiii" is 80 wide over six characters, which
// suggests four in 64, while only two fit.
TEST(Wrap, UnevenWidthsTakeTheLongestFittingPrefix)
{
    // "WW" = 60 fits 64; the next "i" (65) does not.
    EXPECT_EQ(lines("WWiiii", wrapTextRanges(QStringLiteral("WWiiii"), 64, UnevenMeasurer())),
              (std::vector<QString>{"WW", "iiii"}));
}

struct LastLineCase {
    const char *name;
    QString confirmed;
    QString provisional;
    double maxWidth;
    // Nested as {{last line, confirmed characters within that line}, number of wrapped lines}.
    LastLine expected;
};

class LastLines : public ::testing::TestWithParam<LastLineCase> {};

TEST_P(LastLines, LineConfirmedCountAndLineCount)
{
    const auto &c = GetParam();
    EXPECT_EQ(computeLastLine(c.confirmed, c.provisional, FixedWidthMeasurer(), c.maxWidth), c.expected);
}

// The confirmed count is what reaches past the start of the last line, and not below 0. "ab cde"
// confirms 6 characters and the last line starts at 3, which leaves 3; with only "ab" confirmed,
// "hij" starts at 9 and gets 0. In the default-width case 296 holds 29 characters, so the 30th x
// and the y form the last line, with one confirmed.
INSTANTIATE_TEST_SUITE_P(
    FixedWidth, LastLines,
    ::testing::Values(
        LastLineCase{"empty_text_is_an_empty_line_and_no_lines", "", "", 50, {{"", 0}, 0}},
        LastLineCase{"three_confirmed_then_three_provisional", "abc", "def", 100, {{"abcdef", 3}, 1}},
        LastLineCase{"all_provisional", "", "abc", 100, {{"abc", 0}, 1}},
        LastLineCase{"last_line_starts_after_the_confirmed_text", "ab", " cdefg hij", 50, {{"hij", 0}, 3}},
        LastLineCase{"confirmed_text_ends_inside_the_last_line", "ab cde", "fg", 50, {{"cdefg", 3}, 2}},
        LastLineCase{"confirmed_text_covers_the_whole_last_line", "ab cdefg", "", 50, {{"cdefg", 5}, 2}},
        LastLineCase{"confirmed_ends_in_the_space_between_lines", "ab ", "cd", 50, {{"ab cd", 3}, 1}},
        LastLineCase{"chinese_break_after_the_full_width_comma", "你好，世界", "再见", 50, {{"世界再见", 2}, 2}},
        LastLineCase{"default_wrap_width_is_296", QString(30, u'x'), QString(1, u'y'), kTranscriptWrapWidth,
                     {{QStringLiteral("xy"), 1}, 2}}),
    [](const auto &row) { return std::string(row.param.name); });

// The rolling tests rely on this width of 50: a text of up to five characters stays on one line.
LastLine last(const QString &confirmed, const QString &provisional = {})
{
    return computeLastLine(confirmed, provisional, FixedWidthMeasurer(), 50);
}

TEST(RollingLine, RollsOnlyWhenTheLineCountChangesAndTheLineDiffers)
{
    RollingLine rolling;
    rolling.appear(last(""));
    EXPECT_EQ(rolling.lineGeneration(), 0);
    EXPECT_FALSE(rolling.update(last("")));

    // The first words roll in from below (0 lines -> 1).
    EXPECT_TRUE(rolling.update(last("ab")));
    EXPECT_EQ(rolling.lineGeneration(), 1);
    // Growth within the line changes it in place.
    EXPECT_FALSE(rolling.update(last("ab c")));
    EXPECT_EQ(rolling.currentLine(), (LineParts{"ab c", 4}));
    // A second line rolls once...
    EXPECT_TRUE(rolling.update(last("ab cd", "efg")));
    EXPECT_EQ(rolling.lineGeneration(), 2);
    // "ab cdefg" wraps to "ab" and "cdefg". Five characters are confirmed and the last line starts
    // at 3, which leaves 2.
    EXPECT_EQ(rolling.currentLine(), (LineParts{"cdefg", 2}));
    // ...further growth of that line does not...
    EXPECT_FALSE(rolling.update(last("ab cdefg")));
    EXPECT_EQ(rolling.currentLine(), (LineParts{"cdefg", 5}));
    EXPECT_EQ(rolling.lineGeneration(), 2);
    // ...and a revision back to one line rolls again.
    EXPECT_TRUE(rolling.update(last("ab c")));
    EXPECT_EQ(rolling.lineGeneration(), 3);
    EXPECT_EQ(rolling.lastWrappedLineCount(), 1);
}

// appear must take over the line count as well as the text; otherwise the first update would see a
// change from 0 to 2 lines and roll.
TEST(RollingLine, AppearingWithTextShowsItWithoutRolling)
{
    RollingLine rolling;
    rolling.appear(last("ab cdefg"));
    EXPECT_FALSE(rolling.update(last("ab cdefg")));
    EXPECT_EQ(rolling.lineGeneration(), 0);
    EXPECT_EQ(rolling.currentLine(), (LineParts{"cdefg", 5}));
}

// Both texts are one line, so the new one replaces the old in place although no character matches.
TEST(RollingLine, SameCountButDifferentLineDoesNotRoll)
{
    RollingLine rolling;
    rolling.appear(last("abc"));
    EXPECT_FALSE(rolling.update(last("xyz")));
    EXPECT_EQ(rolling.currentLine().line, QStringLiteral("xyz"));
}

std::vector<QString> ids(const std::vector<MorphGlyph> &glyphs)
{
    std::vector<QString> result;
    for (const auto &glyph : glyphs)
        result.push_back(glyph.id);
    return result;
}

// An id is the lower-cased character and its running count, so "Tt" gives t1 and t2 rather than
// two glyphs with the same id.
TEST(MorphGlyphs, IdsCountOccurrencesOfTheLowerCasedCharacter)
{
    EXPECT_EQ(ids(morphGlyphs("tot", 0)), (std::vector<QString>{"t1", "o1", "t2"}));
    EXPECT_EQ(ids(morphGlyphs("Tt", 0)), (std::vector<QString>{"t1", "t2"}));
    EXPECT_EQ(ids(morphGlyphs("好好", 0)), (std::vector<QString>{"好1", "好2"}));
}

TEST(MorphGlyphs, SpaceKeepsItsWidthAndConfirmedCountSplitsTheColours)
{
    const auto glyphs = morphGlyphs("ab cd", 3);
    ASSERT_EQ(glyphs.size(), 5u);
    // The label is a no-break space, while the id keeps the plain space.
    EXPECT_EQ(glyphs[2].label, QStringLiteral("\u00A0"));
    EXPECT_EQ(glyphs[2].id, QStringLiteral(" 1"));
    std::vector<bool> confirmed;
    for (const auto &glyph : glyphs)
        confirmed.push_back(glyph.isConfirmed);
    EXPECT_EQ(confirmed, (std::vector<bool>{true, true, true, false, false}));
}

} // namespace
} // namespace quillo::hud
