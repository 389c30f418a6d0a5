// The text-replacement page's validation texts as tables: the quoted line,
// the error count and the detail, and the bar for whole rule texts.
#include "quillo/mainui/dashboard/pages/TextReplacementsPageTexts.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/mainui/dashboard/pages/PageTextLines.h"

namespace quillo::mainui::dashboard::pages {
namespace {

// Exactly forty characters, the longest line that is quoted whole. One character more, as in
// forty_one_cut, and the quote keeps the first forty and ends in an ellipsis.
const std::string k40 = "0123456789012345678901234567890123456789";

struct DslLineCase {
    const char *name;
    std::string text;
    // Counted from 1, so 0 and negative numbers name no line.
    int line;
    // Empty when there is nothing to quote, whether the line doesn't exist or is blank after
    // trimming. The two cases can't be told apart from the result.
    std::optional<std::string> expected;
};

class TextReplacementsDslLineTest : public ::testing::TestWithParam<DslLineCase> {};

TEST_P(TextReplacementsDslLineTest, QuotesTheLine)
{
    const auto &row = GetParam();
    EXPECT_EQ(dslLine(row.text, row.line), row.expected);
}

// Trimming comes before the length check: cut_after_trimming has 45 characters in its text, but 40
// remain once the spaces and tabs are gone, so no ellipsis is added. Only spaces and tabs are
// trimmed; the no-break space and the ideographic space stay in the quote. The last argument turns
// each row's name into the test's suffix, so names must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, TextReplacementsDslLineTest,
    ::testing::Values(
        DslLineCase{"first", "a -> b\nbad\nc -> d", 1, "a -> b"},
        DslLineCase{"middle", "a -> b\nbad\nc -> d", 2, "bad"},
        DslLineCase{"last", "a -> b\nbad\nc -> d", 3, "c -> d"},
        DslLineCase{"forty_whole", "x\n" + k40, 2, k40},
        DslLineCase{"forty_one_cut", k40 + "Z", 1, k40 + "\u2026"},
        // Characters, not bytes: forty two-byte letters stay whole.
        DslLineCase{"forty_wide_whole", [] { std::string s; for (int i = 0; i < 40; ++i) s += "\u00E9"; return s; }(), 1,
                    [] { std::string s; for (int i = 0; i < 40; ++i) s += "\u00E9"; return s; }()},
        DslLineCase{"cut_after_trimming", "  \t" + k40 + "\t ", 1, k40},
        DslLineCase{"spaces_and_tabs_trimmed", " \t bad line\t  ", 1, "bad line"},
        DslLineCase{"other_white_space_kept", "\u00A0bad\u3000", 1, "\u00A0bad\u3000"},
        DslLineCase{"zero", "bad", 0, std::nullopt},
        DslLineCase{"negative", "bad", -1, std::nullopt},
        DslLineCase{"past_the_end", "a\nb", 3, std::nullopt},
        DslLineCase{"trailing_newline_gives_an_empty_line", "a\n", 2, std::nullopt},
        DslLineCase{"blank", "a\n \t \nb", 2, std::nullopt},
        DslLineCase{"empty_text", "", 1, std::nullopt},
        // CR LF is two separators here, with an empty line between.
        DslLineCase{"crlf_first", "a\r\nbad\r\n", 1, "a"},
        DslLineCase{"crlf_empty_between", "a\r\nbad\r\n", 2, std::nullopt},
        DslLineCase{"crlf_second_line_is_third", "a\r\nbad\r\n", 3, "bad"},
        DslLineCase{"vertical_tab", "a\vbad", 2, "bad"},
        DslLineCase{"form_feed", "a\fbad", 2, "bad"},
        DslLineCase{"carriage_return", "a\rbad", 2, "bad"},
        DslLineCase{"next_line", "a\u0085bad", 2, "bad"},
        DslLineCase{"line_separator", "a\u2028bad", 2, "bad"},
        DslLineCase{"paragraph_separator", "a\u2029bad", 2, "bad"}),
    [](const auto &testCase) { return std::string(testCase.param.name); });

// A text with n separators gives n + 1 pieces, so line numbers can be used as positions in the
// result. Separators are compared as whole characters: U+2027 shares its first two UTF-8 bytes
// with the separators U+2028 and U+2029, and must not split the text.
TEST(TextReplacementsPageTextsTest, SplitKeepsEveryEmptyLine)
{
    // Even the empty text has one line, an empty one; the result is not an empty list.
    EXPECT_EQ(splitAtNewlines(""), (std::vector<std::string_view>{""}));
    EXPECT_EQ(splitAtNewlines("\n"), (std::vector<std::string_view>{"", ""}));
    // Three separators in a row, CR, LF and U+2029, leave two empty pieces between the letters.
    EXPECT_EQ(splitAtNewlines("a\r\n\u2029b"), (std::vector<std::string_view>{"a", "", "", "b"}));
    // A multi-byte character that merely shares a byte with a separator stays.
    EXPECT_EQ(splitAtNewlines("\u00C2\u2027"), (std::vector<std::string_view>{"\u00C2\u2027"}));
}

TEST(TextReplacementsPageTextsTest, ErrorCountIsSingularOnlyForOne)
{
    EXPECT_EQ(ruleErrorCountText(0), "0 errors");
    EXPECT_EQ(ruleErrorCountText(1), "1 error");
    EXPECT_EQ(ruleErrorCountText(2), "2 errors");
    // Eleven ends in the digit 1 but takes the plural, so the choice must rest on the whole number
    // and not on its last digit.
    EXPECT_EQ(ruleErrorCountText(11), "11 errors");
}

TEST(TextReplacementsPageTextsTest, DetailQuotesTheLineOrShowsTheMessageAlone)
{
    EXPECT_EQ(ruleErrorDetailText(std::string("bad"), "Missing left-hand side."),
              "\"bad\" \u2014 Missing left-hand side.");
    // Without a quoted line the quotation marks and the dash go too, so no empty pair of quotes
    // appears before the message.
    EXPECT_EQ(ruleErrorDetailText(std::nullopt, "Missing left-hand side."), "Missing left-hand side.");
}

TEST(TextReplacementsPageTextsTest, ValidationCountsAllAndDetailsTheFirstFault)
{
    using namespace domain::TextReplacementMessages;
    // No faults gives an empty result, not one with a count of zero. Comment lines and an empty
    // text count as no fault.
    EXPECT_FALSE(validateRules("a -> b\n# comment\n"));
    EXPECT_FALSE(validateRules(""));
    EXPECT_FALSE(validateRules(domain::TextReplacementEngine::defaultPunctuationDSL()));

    const auto one = validateRules("a -> b\nbroken line\n");
    // An assertion that stops the test, since the lines below dereference the result.
    ASSERT_TRUE(one);
    EXPECT_EQ(one->errorCount, 1u);
    EXPECT_EQ(one->countText, "1 error");
    EXPECT_EQ(one->detailText, "\"broken line\" \u2014 " + std::string(kMissingSeparator));

    const auto two = validateRules("\t first bad\nok -> fine\n -> x\n");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->errorCount, 2u);
    EXPECT_EQ(two->countText, "2 errors");
    EXPECT_EQ(two->detailText, "\"first bad\" \u2014 " + std::string(kMissingSeparator));

    // The line has a separator and text before it, so the fault is the empty pattern after the re:
    // prefix, which has a message of its own.
    const auto regex = validateRules("re: -> x");
    ASSERT_TRUE(regex);
    EXPECT_EQ(regex->detailText, "\"re: -> x\" \u2014 " + std::string(kEmptyRegex));
}

TEST(TextReplacementsPageTextsTest, WithCrLfTheQuoteOfALaterLineComesFromTheWrongPlace)
{
    using namespace domain::TextReplacementMessages;
    // The engine counts the bad line as line 2; the quote takes the empty
    // piece between CR and LF, so the message stands alone.
    const auto second = validateRules("a -> b\r\nbroken\r\n");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->countText, "1 error");
    EXPECT_EQ(second->detailText, std::string(kMissingSeparator));
    // Line 3 for the engine is the second rule of the split text: an earlier line.
    const auto third = validateRules("a -> b\r\nc -> d\r\nbroken\r\n");
    ASSERT_TRUE(third);
    EXPECT_EQ(third->countText, "1 error");
    EXPECT_EQ(third->detailText, "\"c -> d\" \u2014 " + std::string(kMissingSeparator));
}

} // namespace
} // namespace quillo::mainui::dashboard::pages
