// The tagger's token text re-rendered in the verbaliser's member order.
#include "quillo/domain/ITN/ITNTokenParser.h"

#include <gtest/gtest.h>

using namespace quillo::domain;

namespace {

// The name becomes part of the gtest test name, so each row needs a unique one made of letters,
// digits and underscores only. The three pointers refer to string literals, which live as long as
// the program.
struct ReorderCase {
    const char *name;
    const char *input;
    const char *expected;
};

class ReorderTest : public ::testing::TestWithParam<ReorderCase> {};

TEST_P(ReorderTest, Renders)
{
    EXPECT_EQ(ITNTokenParser::reorder(GetParam().input), GetParam().expected);
}

// Kinds with a fixed member order are written in that order, and absent members leave no gap.
// Insertion order applies to other kinds, or when preserve_order is exactly "true"; with "yes" the
// fixed order applies and preserve_order itself is dropped as an unknown member. Only spaces are
// skipped between parts: in the tab row the name ends at the tab, and the rest of the text is read
// as a value under an empty key.
INSTANTIATE_TEST_SUITE_P(
    Tokens, ReorderTest,
    ::testing::Values(
        ReorderCase{"money_members_put_in_currency_value_decimal_order",
                    R"(money { value: "12" currency: "¥" decimal: "5" })",
                    R"(money { currency: "¥" value: "12" decimal: "5" })"},
        ReorderCase{"date_with_year_and_day_only_keeps_those_two", R"(date { day: "10" year: "2023" })",
                    R"(date { year: "2023" day: "10" })"},
        ReorderCase{"date_full_order", R"(date { day: "3" month: "05" year: "2024" })",
                    R"(date { year: "2024" month: "05" day: "3" })"},
        ReorderCase{"fraction_order", R"(fraction { denominator: "3" numerator: "2" sign: "-" })",
                    R"(fraction { sign: "-" numerator: "2" denominator: "3" })"},
        ReorderCase{"measure_order", R"(measure { value: "5kg" denominator: "x" numerator: "y" })",
                    R"(measure { numerator: "y" denominator: "x" value: "5kg" })"},
        ReorderCase{"time_order_with_noon", R"(time { noon: "下午" minute: "20" hour: "3" })",
                    R"(time { hour: "3" minute: "20" noon: "下午" })"},
        ReorderCase{"preserve_order_true_keeps_insertion_order_and_renders_it",
                    R"(time { minute: "20" hour: "3" preserve_order: "true" })",
                    R"(time { minute: "20" hour: "3" preserve_order: "true" })"},
        ReorderCase{"preserve_order_other_value_uses_canonical_order_and_drops_it",
                    R"(time { minute: "20" hour: "3" preserve_order: "yes" })", R"(time { hour: "3" minute: "20" })"},
        ReorderCase{"canonical_order_drops_unknown_members", R"(money { value: "3" extra: "x" })",
                    R"(money { value: "3" })"},
        ReorderCase{"kind_without_order_keeps_insertion_order", R"(cardinal { b: "2" a: "1" })",
                    R"(cardinal { b: "2" a: "1" })"},
        ReorderCase{"key_read_twice_renders_twice_with_later_value", R"(char { x: "1" x: "2" })",
                    R"(char { x: "2" x: "2" })"},
        ReorderCase{"key_read_twice_with_canonical_order_renders_once", R"(date { year: "1" year: "2" })",
                    R"(date { year: "2" })"},
        ReorderCase{"value_with_spaces_braces_and_colons_read_whole", R"(char { value: "a } b: {c" })",
                    R"(char { value: "a } b: {c" })"},
        ReorderCase{"empty_input_gives_empty", "", ""},
        ReorderCase{"spaces_only_gives_empty", "    ", ""},
        ReorderCase{"no_braces_is_one_token_without_members", "hello", "hello { }"},
        ReorderCase{"token_without_members", "char { }", "char { }"},
        ReorderCase{"tokens_joined_by_exactly_one_space",
                    R"(  char { value: "今" }     date { day: "1" year: "2" }  )",
                    R"(char { value: "今" } date { year: "2" day: "1" })"},
        ReorderCase{"tab_is_an_ordinary_character", "a\t{ }", "a { : \"\t{ }\" }"},
        ReorderCase{"value_running_to_the_end", R"(char { value: "abc)", R"(char { value: "abc" })"},
        ReorderCase{"missing_colon_and_quote_still_reads_value", R"(char { value x" })", R"(char { value: "x" })"}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(ITNTokenParserTest, ParseKeepsInsertionOrderAndLaterValue)
{
    const auto tokens = ITNTokenParser::parse(R"(money { value: "1" currency: "$" value: "2" })");
    // ASSERT stops the test here when nothing was parsed, since the lines below index the first
    // token.
    ASSERT_EQ(tokens.size(), 1u);
    EXPECT_EQ(tokens[0].name, "money");
    // Each read of a key is recorded, repeats included, while the member map keeps one entry per
    // key. This is why `char { x: "1" x: "2" }` renders x twice, both times with "2", when
    // insertion order is used.
    EXPECT_EQ(tokens[0].insertionOrder, (std::vector<std::string>{"value", "currency", "value"}));
    EXPECT_EQ(tokens[0].members.at("value"), "2");
}

TEST(ITNTokenParserTest, MalformedTextTerminates)
{
    // Every step consumes a scalar; these would loop forever otherwise.
    for (const char *text : {"}}}}", "{{{{", ": : :", "\"\"\"", "a { } } } b", "{ \"x", "}{}{ key"})
        EXPECT_NO_FATAL_FAILURE((void)ITNTokenParser::reorder(text)) << text;
    // Each stray brace is consumed as a token with an empty name, which renders as " { }". Two of
    // them joined by one space give the two spaces in the middle.
    EXPECT_EQ(ITNTokenParser::reorder("}}"), " { }  { }");
}

} // namespace
