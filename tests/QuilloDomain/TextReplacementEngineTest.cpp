// Parsing and applying the text-replacement rule language, and the built-in
// default rules.
#include "quillo/domain/TextReplacement/TextReplacementEngine.h"
#include "quillo/domain/TextReplacement/TextReplacementEngineCache.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace quillo::domain;
using namespace quillo::domain::TextReplacementMessages;

namespace {

// The check for parse errors is an EXPECT because an ASSERT returns without a value and would not
// compile in a function that returns a string. After a failed check the remaining valid rules are
// still applied.
std::string applyRules(std::string_view dsl, std::string_view text)
{
    const TextReplacementEngine engine(dsl);
    EXPECT_TRUE(engine.errors().empty()) << (engine.errors().empty() ? "" : engine.errors()[0].message);
    return engine.apply(text);
}

TEST(DefaultPunctuationRulesTest, ExactSizeAndShape)
{
    const std::string &dsl = TextReplacementEngine::defaultPunctuationDSL();
    // The size is in UTF-8 bytes, not characters, so any edit to the default rules has to update
    // this number along with the line and rule counts below.
    EXPECT_EQ(dsl.size(), 927u);
    // The text does not end in a line break, so 66 breaks make 67 lines.
    EXPECT_EQ(std::count(dsl.begin(), dsl.end(), '\n') + 1, 67);
    EXPECT_NE(dsl.back(), '\n');
    EXPECT_TRUE(dsl.starts_with("# Text replacement rules (order matters)\n# - Literal:  <from> -> <to>\n"
                                "# - Regex:    re:<pattern> -> <replacement>\n"
                                "# - Quoted:   '<from>' -> '<to>'  (preserves spaces)\n#\n"
                                "# Escapes: \\n \\t \\r \\\\ \\u{XXXX} \\ (backslash-space = literal space)\n\n"
                                "# CJK punctuation -> ASCII\n"));
    EXPECT_TRUE(dsl.ends_with("# Regex normalization\nre:(\\w+) 点 (\\w+) -> $1.$2\nre:(\\w+) 杠 (\\w+) -> $1-$2"));

    const TextReplacementEngine engine(dsl);
    EXPECT_TRUE(engine.errors().empty());
    // The terms add up to 49 rules. With no parse errors, the other 18 of the 67 lines are
    // comments or blank.
    EXPECT_EQ(engine.rules().size(), 19u + 15u + 10u + 1u + 2u + 2u);
    // A rule's kind is a variant, and the alternative it holds tells regex rules from the others.
    const auto regexCount = std::count_if(engine.rules().begin(), engine.rules().end(), [](const auto &rule) {
        return std::holds_alternative<TextReplacementEngine::Regex>(rule.kind);
    });
    EXPECT_EQ(regexCount, 4);
}

struct DefaultCase {
    const char *name;
    const char *input;
    const char *expected;
};

class DefaultRulesTest : public ::testing::TestWithParam<DefaultCase> {};
TEST_P(DefaultRulesTest, Apply)
{
    // The engine is static, so the default rules are parsed once and shared by all rows that run
    // in the same process. It is const, so each row sees the same rules.
    static const TextReplacementEngine engine(TextReplacementEngine::defaultPunctuationDSL());
    EXPECT_EQ(engine.apply(GetParam().input), GetParam().expected);
}

// Rule order matters in the hot-word rows: the general join alone would turn "agents 点 md" into
// "agents.md", so the hot-word rule has to run before it. The join patterns require a space on
// both sides of the word, which is why "abc点txt" stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, DefaultRulesTest,
    ::testing::Values(
        DefaultCase{"comma_and_full_stop", "你好，世界。", "你好,世界."},
        DefaultCase{"questions_brackets_quotes", "真的？（是）【注】「引」『单』“双”‘单’！", "真的?(是)[注]\"引\"'单'\"双\"'单'!"},
        DefaultCase{"ellipsis_and_colons", "等等…：；", "等等...:;"},
        DefaultCase{"symbols", "～／＼｜＆＠＃％＊＋＝＜＞—–", "~/\\|&@#%*+=<>--"},
        DefaultCase{"fullwidth_digits", "０１２３４５６７８９", "0123456789"},
        DefaultCase{"ideographic_space", "你好\u3000世界", "你好 世界"},
        DefaultCase{"word_dot_word_joined", "abc 点 txt", "abc.txt"},
        DefaultCase{"word_dash_word_joined", "foo 杠 bar", "foo-bar"},
        DefaultCase{"hot_word_any_case_before_joining", "打开 Cloud 点 MD 文件", "打开 CLAUDE.md 文件"},
        DefaultCase{"second_hot_word", "agents 点 md", "AGENTS.md"},
        DefaultCase{"without_spaces_no_join", "abc点txt", "abc点txt"},
        DefaultCase{"plain_text_unchanged", "hello world", "hello world"}),
    [](const auto &tc) { return std::string(tc.param.name); });

struct ParseErrorCase {
    int line;
    std::string_view message;
};

TEST(TextReplacementParseTest, ErrorTableWithLineNumbers)
{
    const std::string dsl = "# comment\n"                // 1
                            "\n"                         // 2
                            "no separator here\n"        // 3
                            " -> x\n"                    // 4
                            "'' -> x\n"                  // 5
                            "\\u{} -> x\n"               // 6
                            "\\u{D800} -> x\n"           // 7
                            "\\u{110000} -> x\n"         // 8
                            "\\u{41 -> x\n"              // 9
                            "a -> \\u{zz}\n"             // 10
                            "re:   -> x\n"               // 11
                            "re:(abc -> x\n"             // 12
                            "ok -> fine\n"               // 13
                            "// comment\n"               // 14
                            "  \t# indented comment\n"   // 15
                            "\uFF03 -> #\n"              // 16: a rule, not a comment
                            "\\u{+1F600} -> smile\n"     // 17
                            "\\u{FFFFFFFFF} -> x";       // 18: more than 32 bits
    const TextReplacementEngine engine(dsl);
    const std::vector<ParseErrorCase> expected = {
        {3, kMissingSeparator},     {4, kMissingLeftSide},      {5, kMissingLeftSide},
        {6, kInvalidUnicodeEscape}, {7, kInvalidUnicodeEscape}, {8, kInvalidUnicodeEscape},
        {9, kInvalidUnicodeEscape}, {10, kInvalidUnicodeEscape}, {11, kEmptyRegex},
        {12, kInvalidRegexPrefix},  {18, kInvalidUnicodeEscape},
    };
    // The loop indexes both lists together, so a differing count has to stop the test first.
    ASSERT_EQ(engine.errors().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(engine.errors()[i].line, expected[i].line) << i;
        // A regex error carries further detail after its fixed prefix, so only the prefix is
        // compared here; the whole message is checked once after the loop.
        if (expected[i].message == kInvalidRegexPrefix)
            EXPECT_TRUE(engine.errors()[i].message.starts_with(kInvalidRegexPrefix)) << engine.errors()[i].message;
        else
            EXPECT_EQ(engine.errors()[i].message, expected[i].message) << i;
    }
    EXPECT_EQ(engine.errors()[9].message, "Invalid regex: The pattern has unbalanced parentheses (at character 5).");
    ASSERT_EQ(engine.rules().size(), 3u);
    EXPECT_EQ(engine.apply("ok＃\U0001F600"), "fine#smile");
}

TEST(TextReplacementParseTest, BlankAndCommentOnlyTextsGiveNothing)
{
    // Lines holding only spaces or tabs count as blank, not as rules without a separator.
    for (const char *dsl : {"", "\n\n", "# a\n// b\n   \n\t"}) {
        const TextReplacementEngine engine(dsl);
        EXPECT_TRUE(engine.rules().empty());
        EXPECT_TRUE(engine.errors().empty());
        EXPECT_EQ(engine.apply("text 文本"), "text 文本");
    }
}

TEST(TextReplacementParseTest, LineBreaksCountOnce)
{
    // CR LF is one break, a lone CR is one; NEL, LS, PS, VT and FF end lines too.
    const struct {
        const char *dsl;
        int line;
    } cases[] = {
        {"a -> b\r\nbroken", 2}, {"a -> b\rbroken", 2},       {"\r\n\r\nbroken", 3},
        {"\n\nbroken", 3},       {"x -> y\u0085z -> w\u2028broken", 3}, {"x -> y\u2029\v\fbroken", 4},
    };
    for (const auto &c : cases) {
        const TextReplacementEngine engine(c.dsl);
        // Exactly one error also shows that the pieces before "broken" were read as valid rules or
        // blank lines. A failed ASSERT ends the test, so the rows after it are not tried.
        ASSERT_EQ(engine.errors().size(), 1u) << c.dsl;
        EXPECT_EQ(engine.errors()[0].line, c.line) << c.dsl;
        EXPECT_EQ(engine.errors()[0].message, kMissingSeparator);
    }
}

struct ApplyCase {
    const char *name;
    const char *dsl;
    const char *input;
    const char *expected;
};

class ApplyTest : public ::testing::TestWithParam<ApplyCase> {};
TEST_P(ApplyTest, Apply)
{
    EXPECT_EQ(applyRules(GetParam().dsl, GetParam().input), GetParam().expected);
}

// A line is split at its first "->", and "=>" counts only when there is no "->". The split comes
// before quotes are looked at, so "'a->b' -> c" has the left side "'a" and the right side "b' ->
// c". One space after the arrow is dropped and the rest of the right side is kept, so two spaces
// leave one. Matching respects canonical equivalence: a rule for é also finds e plus a combining
// accent, but a rule for plain e does not match inside that pair.
INSTANTIATE_TEST_SUITE_P(
    Table, ApplyTest,
    ::testing::Values(
        ApplyCase{"double_arrow_when_no_arrow", "a => b", "aa", "bb"},
        ApplyCase{"first_arrow_wins_and_rest_belongs_to_right", "a -> b => c", "a", "b => c"},
        ApplyCase{"quotes_do_not_protect_the_arrow", "'a->b' -> c", "'a", "b' -> c"},
        ApplyCase{"two_spaces_after_arrow_keep_one", "a ->  b", "a", " b"},
        ApplyCase{"trailing_spaces_of_right_side_stay", "a -> b  ", "a", "b  "},
        ApplyCase{"quoted_right_keeps_spaces", "a -> '  b  '", "a", "  b  "},
        ApplyCase{"quoted_left_keeps_inner_spaces", "'  a  ' -> x", "1  a  2 a", "1x2 a"},
        ApplyCase{"unquoted_left_is_trimmed", "   a \t -> x", "a", "x"},
        ApplyCase{"mismatched_quotes_stay", "'a\" -> x", "'a\"", "x"},
        ApplyCase{"single_quote_character_stays", "' -> x", "it's", "itxs"},
        ApplyCase{"line_ending_after_arrow_deletes", "嗯 ->", "嗯，好的嗯", "，好的"},
        ApplyCase{"unicode_escape_matches", "\\u{41}b -> X", "Ab", "X"},
        ApplyCase{"u_without_brace_is_literal", "\\u41 -> X", "\\u41", "X"},
        ApplyCase{"escapes_on_right_side", "a -> 1\\n2\\t3\\\\4\\ 5", "a", "1\n2\t3\\4 5"},
        ApplyCase{"backslash_space_on_left", "a\\ b -> c", "a b", "c"},
        ApplyCase{"unknown_escape_kept", "a -> \\q", "a", "\\q"},
        ApplyCase{"trailing_backslash_kept", "a -> b\\", "a", "b\\"},
        ApplyCase{"regex_digit_class", "re:\\d+ -> N", "a12b3", "aNbN"},
        ApplyCase{"regex_doubled_backslash_same_pattern", "re:\\\\d+ -> N", "a12b3", "aNbN"},
        ApplyCase{"regex_whole_match_template", "re:\\d+ -> [$0]", "a12", "a[12]"},
        ApplyCase{"regex_escaped_dollar_in_template", "re:x -> \\$1", "x", "$1"},
        ApplyCase{"regex_inline_case_flag", "re:(?i)hello -> hi", "HeLLo", "hi"},
        ApplyCase{"literal_is_case_sensitive", "Hello -> Hi", "hello Hello", "hello Hi"},
        ApplyCase{"rules_run_in_order", "a -> b\nb -> c", "a", "c"},
        ApplyCase{"non_overlapping_from_the_start", "aa -> b", "aaa", "ba"},
        ApplyCase{"canonically_equivalent_forms_match", "\u00E9 -> e", "cafe\u0301!", "cafe!"},
        ApplyCase{"no_match_inside_a_combined_character", "e -> E", "cafe\u0301", "cafe\u0301"},
        ApplyCase{"regex_matches_chinese_word_characters", "re:(\\w+) 点 (\\w+) -> $1.$2", "文件 点 txt", "文件.txt"}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(TextReplacementApplyTest, PathologicalRegexGivesUpAndLaterRulesStillRun)
{
    const TextReplacementEngine engine("re:(a+)+$ -> x\nb -> c");
    ASSERT_TRUE(engine.errors().empty());
    // The "!" after the run of a's keeps "$" from matching, so the regex can only fail after
    // trying the ways to split the run. The final "b" shows that the second rule still ran.
    const std::string input = std::string(40, 'a') + "!b";
    // Without the time limit this backtracks 2^40 ways and the test times out.
    EXPECT_EQ(engine.apply(input), std::string(40, 'a') + "!c");
}

TEST(TextReplacementApplyTest, DeepRecursionHitsTheStackLimitAndLeavesTextAlone)
{
    const TextReplacementEngine engine("re:(a|aa)*c -> x");
    // Parentheses choose the constructor that repeats a character; braces would be taken as a list
    // of characters. The input has no "c", so the pattern cannot match in any case: what counts is
    // that apply returns, with the text intact, despite the deep nesting.
    const std::string input(200000, 'a');
    EXPECT_EQ(engine.apply(input), input);
}

TEST(TextReplacementEngineCacheTest, ParsesOncePerKey)
{
    TextReplacementEngineCache cache;
    EXPECT_EQ(cache.engine(false, "a -> b"), nullptr);
    const auto first = cache.engine(true, "a -> b");
    ASSERT_NE(first, nullptr);
    // Equal pointers show that the same engine was handed back, which equal results could not
    // prove.
    EXPECT_EQ(cache.engine(true, "a -> b"), first);
    const auto second = cache.engine(true, "a -> c");
    EXPECT_NE(second, first);
    EXPECT_EQ(second->apply("a"), "c");
}

} // namespace
