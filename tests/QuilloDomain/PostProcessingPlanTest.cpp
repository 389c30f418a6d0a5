// The ITN plan, the replacement plan with its once-per-key error log, and the
// outcome reducer after local ITN.
#include "quillo/domain/ITN/PostProcessingITNOutcome.h"
#include "quillo/domain/PostProcessing/PostProcessingPlan.h"

#include <gtest/gtest.h>

using namespace quillo::domain;

namespace {

// The four flags stand in the parameter order of resolvePostProcessingPlan, followed by the two
// fields of the expected plan. The rows are filled by position and all four flags are bool, so
// swapping two of them would still compile.
struct PlanCase {
    const char *name;
    bool itnEnabled, providerSupportsITN, providerAppliedITN, localITNReady;
    ITNPolicy policy;
    bool runLocal;
};

class ResolvePlanTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(ResolvePlanTest, Plan)
{
    const auto &c = GetParam();
    const auto plan = resolvePostProcessingPlan(c.itnEnabled, c.providerSupportsITN, c.providerAppliedITN, c.localITNReady);
    // Comparing whole plans checks the policy and the run-local flag together.
    EXPECT_EQ(plan, (PostProcessingPlan{c.policy, c.runLocal}));
}

// The rows fix an order of precedence. A disabled ITN gives off whatever the other flags say;
// next, a provider that already applied ITN gives providerOnly, even with local ITN ready. After
// that, provider support and local readiness decide together: neither gives off, one alone gives
// its own policy, and both give providerThenLocal. Local ITN runs only under localOnly and
// providerThenLocal.
INSTANTIATE_TEST_SUITE_P(
    Table, ResolvePlanTest,
    ::testing::Values(PlanCase{"disabled_wins_over_everything", false, true, true, true, ITNPolicy::off, false},
                      PlanCase{"disabled_even_when_provider_applied", false, false, true, false, ITNPolicy::off, false},
                      PlanCase{"disabled_with_local_ready", false, false, false, true, ITNPolicy::off, false},
                      PlanCase{"provider_applied_wins_over_local_ready", true, false, true, true, ITNPolicy::providerOnly,
                               false},
                      PlanCase{"provider_applied_without_local", true, true, true, false, ITNPolicy::providerOnly, false},
                      PlanCase{"nothing_available", true, false, false, false, ITNPolicy::off, false},
                      PlanCase{"provider_supports_local_missing", true, true, false, false, ITNPolicy::providerOnly, false},
                      PlanCase{"local_only", true, false, false, true, ITNPolicy::localOnly, true},
                      PlanCase{"provider_then_local", true, true, false, true, ITNPolicy::providerThenLocal, true}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(PostProcessingPlanTest, PolicyNames)
{
    EXPECT_EQ(name(ITNPolicy::off), "off");
    EXPECT_EQ(name(ITNPolicy::providerOnly), "providerOnly");
    EXPECT_EQ(name(ITNPolicy::localOnly), "localOnly");
    EXPECT_EQ(name(ITNPolicy::providerThenLocal), "providerThenLocal");
}

TEST(PostProcessingPlanTest, ReplacementExecutionPlanAndKey)
{
    using namespace PostProcessingTextReplacementPlanner;
    // The key is built from the enabled flag and the rule text alone, so it is the same in this
    // and the next check although the third argument differs. The plan's own flag is true only
    // when both the first and the third argument are true and the rule text is not empty, as far
    // as these rows go.
    EXPECT_EQ(executionPlan(true, "a -> b", false), (PostProcessingTextReplacementPlan{false, "enabled:true|dsl:a -> b"}));
    EXPECT_EQ(executionPlan(true, "a -> b", true), (PostProcessingTextReplacementPlan{true, "enabled:true|dsl:a -> b"}));
    EXPECT_EQ(executionPlan(false, "x", true), (PostProcessingTextReplacementPlan{false, "enabled:false|dsl:x"}));
    // Empty rule text still yields a well-formed key, with nothing after the last colon.
    EXPECT_EQ(executionPlan(true, "", true).cacheKey, "enabled:true|dsl:");
}

TEST(PostProcessingPlanTest, ParseErrorsAreLoggedOncePerKey)
{
    using namespace PostProcessingTextReplacementPlanner;
    // Five errors are more than the message quotes, so both the total and the cut-off show up in
    // it.
    std::vector<TextReplacementParseError> five;
    for (int line : {3, 7, 9, 11, 12})
        five.push_back({line, "Missing left-hand side."});

    const auto first = parseErrorLogPlan(five, "k1", std::nullopt);
    EXPECT_TRUE(first.shouldLog);
    EXPECT_EQ(first.nextLastLoggedKey, "k1");
    EXPECT_EQ(first.message, "TextReplacement: parse errors (5) L3: Missing left-hand side. | L7: Missing left-hand "
                             "side. | L9: Missing left-hand side.");

    // Feeding back the key returned by the first call is what silences the second one. The planner
    // is given its memory as an argument, so a caller has to store nextLastLoggedKey between
    // calls.
    const auto again = parseErrorLogPlan(five, "k1", first.nextLastLoggedKey);
    EXPECT_EQ(again, (PostProcessingParseErrorLogPlan{false, "k1", std::nullopt}));

    // Another key logs again even though the errors are the same, because the comparison is on the
    // key and not on the errors.
    const auto changed = parseErrorLogPlan(five, "k2", std::string("k1"));
    EXPECT_TRUE(changed.shouldLog);
    EXPECT_EQ(changed.nextLastLoggedKey, "k2");

    // Clean rule text keeps the stored key (possibly none).
    EXPECT_EQ(parseErrorLogPlan({}, "k3", std::string("k1")), (PostProcessingParseErrorLogPlan{false, "k1", std::nullopt}));
    EXPECT_EQ(parseErrorLogPlan({}, "k3", std::nullopt), (PostProcessingParseErrorLogPlan{false, std::nullopt, std::nullopt}));
}

TEST(PostProcessingPlanTest, ParseErrorPreview)
{
    using namespace PostProcessingTextReplacementPlanner;
    const std::vector<TextReplacementParseError> two = {{3, "A."}, {7, "B."}};
    EXPECT_EQ(parseErrorPreview(two, 3), "L3: A. | L7: B.");
    EXPECT_EQ(parseErrorPreview(two, 1), "L3: A.");
    // A limit of zero gives an empty preview, the same as having no errors at all.
    EXPECT_EQ(parseErrorPreview(two, 0), "");
    EXPECT_EQ(parseErrorPreview({}, 3), "");
    EXPECT_EQ(parseErrorLogPlan(two, "k", std::nullopt).message, "TextReplacement: parse errors (2) L3: A. | L7: B.");
}

// loggedBefore is the flag carried in from an earlier run. The expected outcome starts with the
// chosen text and the new value of that flag; by the rows below, the third field is set when the
// hint is due and the fourth when ITN failed.
struct OutcomeCase {
    const char *name;
    ITNStatus status;
    bool loggedBefore;
    PostProcessingITNOutcome expected;
};

class OutcomeTest : public ::testing::TestWithParam<OutcomeCase> {};

TEST_P(OutcomeTest, Reduce)
{
    const auto &c = GetParam();
    // The two texts differ, so the outcome shows which of them was picked.
    EXPECT_EQ(PostProcessingITNOutcomeReducer::reduceAfterLocalITN(c.status, "applied", "fallback", c.loggedBefore),
              c.expected);
}

// Only applied takes the ITN text; every other status here takes the fallback. Missing assets set
// the flag and ask for the hint only if the flag was clear, so a second run in a row stays quiet.
// Applied and skipped clear the flag, which lets a later loss be reported again, while a failure
// passes it through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, OutcomeTest,
    ::testing::Values(
        OutcomeCase{"applied_clears_flag", ITNStatus::applied, true, {"applied", false, false, false}},
        OutcomeCase{"skipped_clears_flag", ITNStatus::skippedLanguage, true, {"fallback", false, false, false}},
        OutcomeCase{"missing_first_time_logs_hint", ITNStatus::missingAssets, false, {"fallback", true, true, false}},
        OutcomeCase{"missing_again_stays_quiet", ITNStatus::missingAssets, true, {"fallback", true, false, false}},
        OutcomeCase{"failed_keeps_flag_set", ITNStatus::failed, true, {"fallback", true, false, true}},
        OutcomeCase{"failed_keeps_flag_clear", ITNStatus::failed, false, {"fallback", false, false, true}}),
    [](const auto &tc) { return std::string(tc.param.name); });

TEST(PostProcessingPlanTest, MissingFlagResetWithoutLocalITN)
{
    using PostProcessingITNOutcomeReducer::shouldResetMissingLoggedWithoutLocalITN;
    // providerOnly resets the flag even with the second argument false, whereas off resets it only
    // when that argument is true.
    EXPECT_TRUE(shouldResetMissingLoggedWithoutLocalITN(ITNPolicy::providerOnly, false));
    EXPECT_TRUE(shouldResetMissingLoggedWithoutLocalITN(ITNPolicy::off, true));
    EXPECT_FALSE(shouldResetMissingLoggedWithoutLocalITN(ITNPolicy::off, false));
    EXPECT_FALSE(shouldResetMissingLoggedWithoutLocalITN(ITNPolicy::localOnly, false));
}

} // namespace
