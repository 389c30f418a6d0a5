// The recogniser context: 130-character header, one line per term, and the
// budget counted in user-perceived characters.
#include "quillo/domain/Hotword/HotwordPromptBuilder.h"

#include "quillo/bridge/Unicode.h"

#include <gtest/gtest.h>

using namespace quillo::domain;

namespace {

// A std::string copy of the class constant, so the table below can build each expected context
// with plain concatenation.
const std::string kHeader(HotwordPromptBuilder::kHeader);

TEST(HotwordPromptBuilderTest, HeaderIs130Characters)
{
    // The budget rows sit right at this length (129, 130, then 130 plus one line), so if the
    // header text changes, this test points to the cause before the rows below it do.
    EXPECT_EQ(quillo::unicode::graphemeCount(kHeader), 130u);
}

// The rows fill this struct by position, so a new or moved field means editing each row.
struct BudgetCase {
    // Becomes the last part of the test name, so it must be unique in the table and hold just
    // ASCII letters, digits and underscores.
    const char *name;
    std::vector<std::string> terms;
    long long budget;
    std::string context;
    std::vector<std::string> included;
    std::size_t truncated;
    std::size_t normalized;
    // Differs from the budget passed in when that is negative: -5 is reported as 0.
    long long reportedBudget;
};

class BudgetTest : public ::testing::TestWithParam<BudgetCase> {};
TEST_P(BudgetTest, Build)
{
    const auto &c = GetParam();
    const auto result = HotwordPromptBuilder::buildContext(c.terms, c.budget);
    EXPECT_EQ(result.context, c.context);
    EXPECT_EQ(result.includedTerms, c.included);
    EXPECT_EQ(result.truncatedCount, c.truncated);
    EXPECT_EQ(result.normalizedTermCount, c.normalized);
    EXPECT_EQ(result.characterBudget, c.reportedBudget);
    // Counted on the expected context, so a row whose header does not fit must report 0
    // characters.
    EXPECT_EQ(result.characterCount, quillo::unicode::graphemeCount(c.context));
    // Blank terms and duplicates leave before this sum; what remains is either included or
    // truncated, with nothing lost between the two.
    EXPECT_EQ(result.includedTerms.size() + result.truncatedCount, result.normalizedTermCount);
}

// A line costs its term plus three characters: "- " and the line feed. So "abc" needs 130 + 6 =
// 136, and 135 leaves the header alone. With 136, "abcdefgh" would need 141 and is refused; "a"
// would need just 134 but is left out too, because filling stops at the first miss. Four Chinese
// characters give 137 whatever their byte length, and the joined emoji family gives 134.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, BudgetTest,
    ::testing::Values(
        BudgetCase{"no_terms", {}, 8192, "", {}, 0, 0, 8192},
        BudgetCase{"blank_terms_only", {" ", "\n\t", ""}, 8192, "", {}, 0, 0, 8192},
        BudgetCase{"budget_129_header_does_not_fit", {"abc"}, 129, "", {}, 1, 1, 129},
        BudgetCase{"budget_130_header_alone", {"abc"}, 130, kHeader, {}, 1, 1, 130},
        BudgetCase{"budget_136_fits_exactly", {"abc"}, 136, kHeader + "- abc\n", {"abc"}, 0, 1, 136},
        BudgetCase{"budget_135_one_short", {"abc"}, 135, kHeader, {}, 1, 1, 135},
        BudgetCase{"long_then_short_both_left_out", {"abcdefgh", "a"}, 136, kHeader, {}, 2, 2, 136},
        BudgetCase{"graphemes_not_bytes", {"通义千问"}, 137, kHeader + "- 通义千问\n", {"通义千问"}, 0, 1, 137},
        BudgetCase{"emoji_family_is_one_character",
                   {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}, 134,
                   kHeader + "- \U0001F468\u200D\U0001F469\u200D\U0001F467\n",
                   {"\U0001F468\u200D\U0001F469\u200D\U0001F467"}, 0, 1, 134},
        BudgetCase{"duplicates_by_surrounding_spaces_count_once", {"  Quillo ", "Quillo", "x"}, 8192,
                   kHeader + "- Quillo\n- x\n", {"Quillo", "x"}, 0, 2, 8192},
        BudgetCase{"canonically_equal_terms_count_once", {"caf\u00E9", "cafe\u0301"}, 8192, kHeader + "- caf\u00E9\n",
                   {"caf\u00E9"}, 0, 1, 8192},
        BudgetCase{"negative_budget", {"abc"}, -5, "", {}, 1, 1, 0},
        BudgetCase{"zero_budget", {"abc"}, 0, "", {}, 1, 1, 0}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(HotwordPromptBuilderTest, FillsTheDefaultBudgetAndStopsAtTheFirstMiss)
{
    // The lines add up to far more than 8192 characters, so truncation is certain.
    std::vector<std::string> terms;
    for (int i = 0; i < 2000; ++i)
        terms.push_back("term" + std::to_string(i)); // lines of 8 to 11 characters
    const auto result = HotwordPromptBuilder::buildContext(terms, HotwordPromptBuilder::kDefaultCharacterBudget);
    EXPECT_LE(result.characterCount, 8192u);
    // The longest line has 11 characters. A gap of 11 or more would have had room for any next
    // line, so stopping there would be too early.
    EXPECT_GT(result.characterCount, 8192u - 11u);
    EXPECT_GT(result.truncatedCount, 0u);
    // The next term really would not have fitted.
    const std::string next = "- " + terms[result.includedTerms.size()] + "\n";
    // Included terms are a prefix of the input, so their count is the index of the first one left
    // out. The terms are ASCII, which makes size() in bytes equal to the character count.
    EXPECT_GT(result.characterCount + next.size(), 8192u);
}

} // namespace
