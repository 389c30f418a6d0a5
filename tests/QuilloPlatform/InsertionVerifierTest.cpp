/*
 * Checks the pure comparison that decides whether an insertion took effect, given a snapshot from
 * before and one from after. Small helpers build snapshots that differ in a single respect, and
 * the table pairs them with the expected verdict. A missing snapshot, a changed process or a field
 * that reveals nothing gives unverified; otherwise a difference in value, selected text or range
 * gives applied, and no difference notApplied.
 */
#include <gtest/gtest.h>

#include "quillo/platform/InsertionVerifier.h"

using namespace quillo::platform;

namespace {

using R = InsertionVerificationResult;
using Snap = std::optional<InsertionVerificationSnapshot>;

// Defaults to process 10, so two snapshots share a process unless a row says otherwise.
InsertionVerificationSnapshot field(std::optional<std::string> value, std::optional<AXTextRange> range = {},
                                    std::optional<std::int32_t> pid = 10)
{
    InsertionVerificationSnapshot s;
    s.pid = pid;
    s.value = std::move(value);
    s.selectedRange = range;
    return s;
}

struct CompareCase {
    // Used as the test's name, so it has to be unique and free of spaces and punctuation.
    const char *name;
    Snap before;
    Snap after;
    R expected;
};

class CompareTest : public ::testing::TestWithParam<CompareCase> {};

TEST_P(CompareTest, Result)
{
    const auto &c = GetParam();
    // The inserted text is "hello", yet no row contains it. The verdict rests on whether something
    // changed, as in "a" becoming "ab".
    EXPECT_EQ(describe(InsertionVerifier::verifyInserted("hello", c.before, c.after)), describe(c.expected));
}

// Only the process is known: value, selected text and range are all unreadable.
InsertionVerificationSnapshot empty(std::optional<std::int32_t> pid = 10) { return field(std::nullopt, {}, pid); }
InsertionVerificationSnapshot withSelection(std::string text)
{
    // The value stays "abc", so two such snapshots differ in their selected text alone.
    auto s = field("abc");
    s.selectedText = std::move(text);
    return s;
}
InsertionVerificationSnapshot renamed(InsertionVerificationSnapshot s)
{
    // Changes just the two properties that the comparison is meant to leave out.
    s.bundleId = "other";
    s.role = "AXTextArea";
    return s;
}

// A change in readability counts as a change, in either direction. The process check needs a
// process in the before snapshot: without one, moving to 11 is no obstacle and "ab" counts as
// applied. The two spellings of "café", one with a single accented character and one with a
// combining accent, are canonically equal in Unicode and so must not look like an insertion.
INSTANTIATE_TEST_SUITE_P(
    Verifier, CompareTest,
    ::testing::Values(
        CompareCase{"no_before", std::nullopt, field("a"), R::unverified},
        CompareCase{"no_after", field("a"), std::nullopt, R::unverified},
        CompareCase{"process_changed", field("a"), field("ab", {}, 11), R::unverified},
        CompareCase{"before_without_pid_is_not_compared", field("a", {}, std::nullopt), field("ab", {}, 11),
                    R::applied},
        CompareCase{"unobservable_before_and_after", empty(), empty(), R::unverified},
        CompareCase{"unobservable_before_range_after", empty(), field(std::nullopt, AXTextRange{0, 0}), R::applied},
        CompareCase{"value_changed", field("a"), field("ab"), R::applied},
        CompareCase{"readable_value_becomes_unreadable", field("a", AXTextRange{1, 0}),
                    field(std::nullopt, AXTextRange{1, 0}), R::applied},
        CompareCase{"unreadable_value_becomes_readable", field(std::nullopt, AXTextRange{1, 0}),
                    field("a", AXTextRange{1, 0}), R::applied},
        CompareCase{"selected_text_changed", withSelection("b"), withSelection(""), R::applied},
        CompareCase{"range_moved", field("a", AXTextRange{1, 0}), field("a", AXTextRange{2, 0}), R::applied},
        CompareCase{"range_length_changed", field("a", AXTextRange{0, 1}), field("a", AXTextRange{0, 0}),
                    R::applied},
        CompareCase{"range_disappeared", field("a", AXTextRange{0, 1}), field("a"), R::applied},
        CompareCase{"nothing_changed", field("a", AXTextRange{1, 0}), field("a", AXTextRange{1, 0}), R::notApplied},
        CompareCase{"canonically_equivalent_values_are_equal", field("caf\u00e9"), field("cafe\u0301"),
                    R::notApplied},
        CompareCase{"identifier_and_role_are_ignored", field("a"), renamed(field("a")), R::notApplied}),
    [](const auto &row) { return std::string(row.param.name); });

} // namespace
