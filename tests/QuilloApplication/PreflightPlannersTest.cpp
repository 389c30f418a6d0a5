/*
 * Checks the decisions taken before a transcription may start. PreflightChecker turns missing
 * permissions, the chosen provider and its cloud access into one outcome.
 * TranscriptionPreflightPlanner puts a lifecycle gate in front of that and adds an action where
 * something can be tried at once, and PreflightOutcomePlanner translates an outcome into what the
 * user sees. Each stage has its own table of rows. Many rows set up two problems together, because
 * the order in which the rules are tested is part of the contract.
 */
#include "quillo/app/PreflightChecker.h"
#include "quillo/app/PreflightOutcomePlanner.h"
#include "quillo/app/TranscriptionPreflightPlanner.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace quillo;
using namespace quillo::app;
using P = StartupPermission;
using Outcome = PreflightChecker::Outcome;
using Access = CloudProviderAccessState;
using Action = TranscriptionPreflightPlannerAction;

// The parse result is dereferenced without a check, so the literal has to remain a well-formed
// UUID.
const Uuid kProvider = *Uuid::parse("11111111-2222-3333-4444-555555555555");
const MLXCompatibilityStatus kCompatible = MLXCompatibilityStatus::Compatible{};
const MLXCompatibilityStatus kNoMetal = MLXCompatibilityStatus::NoMetal{};
// Available memory comes first and required memory second: 4ull << 30 is 4 GiB and 8ull << 30 is 8
// GiB, which the message below shows as "at least 8 GB RAM (current: 4 GB)". The ull suffix is
// needed because the shifted values don't fit in a 32-bit int.
const MLXCompatibilityStatus kLowMemory = MLXCompatibilityStatus::InsufficientMemory{4ull << 30, 8ull << 30};
// The tests check that this value arrives unchanged in the outcome; they don't evaluate the
// numbers in it.
const CloudAccessSnapshot kSnapshot{1700000000, 1699990000};

// Filled by position, with four bools in a row: built-in, needs setup, model ready, cached token.
// The parameters here come in a different order from the fields, so check both when changing
// either. By default the machine is compatible and no setup is needed, which leaves `ready` to
// decide.
StartupProviderSnapshot builtin(bool ready, MLXCompatibilityStatus status = kCompatible, bool setup = false)
{
    return {kProvider, "qwen3-asr-0.6b-4bit", true, setup, ready, false, std::move(status)};
}

// The status is an incompatible one on purpose. If the checker looked at it for a cloud provider,
// the rows that expect Ready would turn into BuiltinIncompatible.
StartupProviderSnapshot cloud(bool setup = false, bool token = false)
{
    // Nothing about the device may matter for a cloud provider.
    return {kProvider, "paraformer", false, setup, false, token, kNoMetal};
}

// An absent provider means none is selected, and an absent access means no state is known yet.
// Both are valid inputs with an outcome of their own.
struct EvaluateCase {
    const char *name;
    std::vector<P> missing;
    std::optional<StartupProviderSnapshot> provider;
    std::optional<Access> access;
    Outcome expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as the
// row type. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const EvaluateCase &row, std::ostream *os) { *os << row.name; }

class PreflightCheckerTest : public ::testing::TestWithParam<EvaluateCase> {};

TEST_P(PreflightCheckerTest, FirstBlockingRuleWins)
{
    const auto &c = GetParam();
    const auto outcome = PreflightChecker::evaluate(c.missing, c.provider, c.access);
    // The description names the outcome that was actually produced, which makes a failing row
    // readable.
    EXPECT_EQ(outcome, c.expected) << outcome.debugDescription();
}

// The rules run in a fixed order: permissions, no provider, provider setup, then machine and model
// for a built-in provider or access state for a cloud one. The row with a ready model on a
// low-memory machine thus gives BuiltinIncompatible, and a built-in provider ignores blocked cloud
// access. For cloud providers the access state decides and not the cached token: available without
// a token is Ready, while a token without a state is still CloudAccessPreparing. New rules need a
// row against their neighbours in this order.
INSTANTIATE_TEST_SUITE_P(
    Rules, PreflightCheckerTest,
    ::testing::Values(
        EvaluateCase{"permissions_win_over_a_missing_provider", {P::inputMonitoring, P::microphone}, std::nullopt,
                     std::nullopt, Outcome::NeedsPermissions{{P::inputMonitoring, P::microphone}}},
        EvaluateCase{"permissions_win_over_setup_and_blocked_access", {P::accessibility}, cloud(true),
                     Access::blocked(CloudAccessBlockReason::invalidToken(), kSnapshot),
                     Outcome::NeedsPermissions{{P::accessibility}}},
        EvaluateCase{"no_provider", {}, std::nullopt, Access::available(kSnapshot), Outcome::NeedsProvider{}},
        EvaluateCase{"cloud_provider_needing_setup", {}, cloud(true), Access::available(std::nullopt),
                     Outcome::NeedsProviderSetup{kProvider}},
        EvaluateCase{"setup_wins_over_a_ready_builtin_model", {}, builtin(true, kCompatible, true), std::nullopt,
                     Outcome::NeedsProviderSetup{kProvider}},
        EvaluateCase{"setup_wins_over_an_incompatible_machine", {}, builtin(false, kNoMetal, true), std::nullopt,
                     Outcome::NeedsProviderSetup{kProvider}},
        EvaluateCase{"incompatible_wins_over_an_installed_model", {}, builtin(true, kLowMemory), std::nullopt,
                     Outcome::BuiltinIncompatible{kLowMemory}},
        EvaluateCase{"builtin_without_its_model", {}, builtin(false), std::nullopt, Outcome::NeedsBuiltinModelSetup{}},
        EvaluateCase{"builtin_ready_ignores_blocked_cloud_access", {}, builtin(true),
                     Access::blocked(CloudAccessBlockReason::machineIDRequired(), kSnapshot), Outcome::Ready{}},
        EvaluateCase{"cloud_available_without_a_cached_token", {}, cloud(false, false), Access::available(kSnapshot),
                     Outcome::Ready{}},
        EvaluateCase{"cloud_blocked_passes_reason_and_snapshot", {}, cloud(),
                     Access::blocked(CloudAccessBlockReason::unknown("quota"), kSnapshot),
                     Outcome::CloudAccessBlocked{CloudAccessBlockReason::unknown("quota"), kSnapshot}},
        EvaluateCase{"cloud_unavailable_passes_issue_and_snapshot", {}, cloud(),
                     Access::unavailable(CloudAccessBootstrapIssue::invalidResponse, std::nullopt),
                     Outcome::CloudAccessUnavailable{CloudAccessBootstrapIssue::invalidResponse, std::nullopt}},
        EvaluateCase{"cloud_preparing", {}, cloud(), Access::preparing(), Outcome::CloudAccessPreparing{}},
        EvaluateCase{"cloud_without_an_access_state_is_preparing", {}, cloud(false, true), std::nullopt,
                     Outcome::CloudAccessPreparing{}}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(PreflightCheckerTest, UnavailableSnapshotIsCarriedUnchanged)
{
    const auto outcome = PreflightChecker::evaluate(
        {}, cloud(), Access::unavailable(CloudAccessBootstrapIssue::missingToken, kSnapshot));
    // Has to be an ASSERT: the next line dereferences the pointer returned by as(), so the test
    // must stop if the outcome is a different case.
    ASSERT_TRUE(outcome.is<Outcome::CloudAccessUnavailable>());
    EXPECT_EQ(outcome.as<Outcome::CloudAccessUnavailable>()->snapshot, kSnapshot);
}

// The decide() table: the gate, the checker's outcome and the one action.
struct DecideCase {
    const char *name;
    // An absent gate differs from one that allows only in what is echoed back; both let the
    // evaluation go on.
    std::optional<ProviderLifecycleGateDecision> gate;
    std::vector<P> missing;
    std::optional<StartupProviderSnapshot> provider;
    std::optional<Access> access;
    CloudAccessActivity activity;
    TranscriptionPreflightPlannerOutcome outcome;
    // Compared as a whole, so an empty list states that the planner must not ask for any action.
    std::vector<Action> actions;
};

void PrintTo(const DecideCase &row, std::ostream *os) { *os << row.name; }

// A gate that blocks without a detail message; another row uses one with a message, and both give
// the same outcome.
const auto kSwitching = ProviderLifecycleGateDecision::block("Provider is switching, please wait.", std::nullopt);

// Wraps a checker outcome as the planner reports it, to keep the rows apart from lifecycleBlocked,
// which holds no checker outcome.
TranscriptionPreflightPlannerOutcome preflight(Outcome outcome)
{
    return TranscriptionPreflightPlannerOutcome::preflight(std::move(outcome));
}

class TranscriptionPreflightPlannerTest : public ::testing::TestWithParam<DecideCase> {};

TEST_P(TranscriptionPreflightPlannerTest, Decide)
{
    const auto &c = GetParam();
    // The input is filled by position, in the same order as the row: gate, permissions, provider,
    // access, activity.
    const auto decision = TranscriptionPreflightPlanner::decide({c.gate, c.missing, c.provider, c.access, c.activity});
    EXPECT_EQ(decision.outcome, c.outcome);
    EXPECT_EQ(decision.actions, c.actions);
    // The gate decision is echoed whatever it was.
    EXPECT_EQ(decision.lifecycleGateDecision, c.gate);
    // The left operand guards the access to the optional, so an absent gate counts as not blocked.
    EXPECT_EQ(decision.isLifecycleBlocked(), c.gate && c.gate->isBlock());
}

// A blocking gate ends the decision at once, so even missing permissions go unreported. An action
// appears in two situations: a missing provider or one that needs setup tries a fallback, and
// preparing access refreshes the token, but only while the activity is idle. With bootstrapping or
// renewing under way the same outcome has no action, which avoids starting a second request beside
// the running one. The remaining outcomes leave the next step to the user or to a later attempt.
INSTANTIATE_TEST_SUITE_P(
    Rows, TranscriptionPreflightPlannerTest,
    ::testing::Values(
        DecideCase{"blocking_gate_wins_over_missing_permissions", kSwitching, {P::microphone}, std::nullopt,
                   std::nullopt, CloudAccessActivity::idle, TranscriptionPreflightPlannerOutcome::lifecycleBlocked(),
                   {}},
        DecideCase{"blocking_gate_wins_over_preparing_access", ProviderLifecycleGateDecision::block("Provider switch failed", "Cloud: bad"),
                   {}, cloud(), std::nullopt, CloudAccessActivity::idle,
                   TranscriptionPreflightPlannerOutcome::lifecycleBlocked(), {}},
        DecideCase{"allowing_gate_evaluates_permissions", ProviderLifecycleGateDecision::allow(), {P::microphone},
                   cloud(), std::nullopt, CloudAccessActivity::idle, preflight(Outcome::NeedsPermissions{{P::microphone}}),
                   {}},
        DecideCase{"absent_gate_evaluates_like_allow", std::nullopt, {P::microphone}, cloud(), std::nullopt,
                   CloudAccessActivity::idle, preflight(Outcome::NeedsPermissions{{P::microphone}}), {}},
        DecideCase{"preparing_while_idle_refreshes_the_token", ProviderLifecycleGateDecision::allow(), {}, cloud(),
                   std::nullopt, CloudAccessActivity::idle, preflight(Outcome::CloudAccessPreparing{}),
                   {Action::refreshCloudToken}},
        DecideCase{"preparing_while_bootstrapping_waits", ProviderLifecycleGateDecision::allow(), {}, cloud(),
                   Access::preparing(), CloudAccessActivity::bootstrapping, preflight(Outcome::CloudAccessPreparing{}),
                   {}},
        DecideCase{"preparing_while_renewing_waits", ProviderLifecycleGateDecision::allow(), {}, cloud(), std::nullopt,
                   CloudAccessActivity::renewing, preflight(Outcome::CloudAccessPreparing{}), {}},
        DecideCase{"no_provider_tries_a_fallback", std::nullopt, {}, std::nullopt, std::nullopt,
                   CloudAccessActivity::idle, preflight(Outcome::NeedsProvider{}), {Action::attemptProviderFallback}},
        DecideCase{"setup_tries_a_fallback", ProviderLifecycleGateDecision::allow(), {}, cloud(true), std::nullopt,
                   CloudAccessActivity::idle, preflight(Outcome::NeedsProviderSetup{kProvider}),
                   {Action::attemptProviderFallback}},
        DecideCase{"missing_model_has_no_action", std::nullopt, {}, builtin(false), std::nullopt,
                   CloudAccessActivity::idle, preflight(Outcome::NeedsBuiltinModelSetup{}), {}},
        DecideCase{"incompatible_has_no_action", std::nullopt, {}, builtin(false, kNoMetal), std::nullopt,
                   CloudAccessActivity::idle, preflight(Outcome::BuiltinIncompatible{kNoMetal}), {}},
        DecideCase{"unavailable_has_no_action", std::nullopt, {}, cloud(),
                   Access::unavailable(CloudAccessBootstrapIssue::missingToken, std::nullopt),
                   CloudAccessActivity::idle,
                   preflight(Outcome::CloudAccessUnavailable{CloudAccessBootstrapIssue::missingToken, std::nullopt}),
                   {}},
        DecideCase{"blocked_has_no_action", std::nullopt, {}, cloud(),
                   Access::blocked(CloudAccessBlockReason::invalidToken(), std::nullopt), CloudAccessActivity::idle,
                   preflight(Outcome::CloudAccessBlocked{CloudAccessBlockReason::invalidToken(), std::nullopt}), {}},
        DecideCase{"ready_has_no_action", ProviderLifecycleGateDecision::allow(), {}, cloud(),
                   Access::available(std::nullopt), CloudAccessActivity::idle, preflight(Outcome::Ready{}), {}}),
    [](const auto &row) { return std::string(row.param.name); });

// The plan() table: every outcome's row.
struct PlanCase {
    // Doubles as the name of the generated test, so it is limited to letters, digits and
    // underscores and must not repeat within the table.
    const char *name;
    Outcome outcome;
    PreflightOutcomePlan expected;
};

void PrintTo(const PlanCase &row, std::ostream *os) { *os << row.name; }

// A block plan with the fields every row has; the others are set by `extra`.
PreflightOutcomePlan block(std::optional<MainUIRoute> route, std::string title,
                           std::optional<std::string> message = std::nullopt,
                           const std::function<void(PreflightOutcomePlan::Block &)> &extra = {})
{
    // Fields not set here keep their defaults, and the comparison covers them too. A row therefore
    // also fails if the planner sets a prompt or a flag that the row doesn't mention.
    PreflightOutcomePlan::Block b;
    b.route = route;
    b.transientTitle = std::move(title);
    b.transientMessage = std::move(message);
    // Calling an empty std::function throws, so rows without extras must skip the call. It runs
    // last and can therefore override the fields set above.
    if (extra)
        extra(b);
    return {std::move(b)};
}

// The rows for blocked access differ only in title and message. They all lead to the settings
// route and offer the same prompt, so a change to either belongs here and not in the rows.
PreflightOutcomePlan cloudBlock(std::string title, std::string message)
{
    return block(MainUIRoute::settings, std::move(title), std::move(message), [](auto &b) {
        // The button's label and its action are separate fields and have to be set together, or
        // the prompt would be incomplete.
        b.promptActionTitle = "Open Settings";
        b.promptAction = PreflightPromptAction::openSettings;
    });
}

// Unavailable access gets neither a route nor a prompt, just a text for the user, even where the
// message mentions the settings.
PreflightOutcomePlan unavailableBlock(std::string title, std::string message)
{
    return block(std::nullopt, std::move(title), std::move(message));
}

class PreflightOutcomePlannerTest : public ::testing::TestWithParam<PlanCase> {};

TEST_P(PreflightOutcomePlannerTest, Plan)
{
    const auto &c = GetParam();
    const auto plan = PreflightOutcomePlanner::plan(c.outcome);
    EXPECT_EQ(plan, c.expected);
    // A proceeding plan has no block and gives a null pointer here. The title check thus covers
    // the blocking rows, each of which needs something to show.
    if (const auto *b = plan.block()) {
        EXPECT_FALSE(b->transientTitle.empty());
    }
}

using Issue = CloudAccessBootstrapIssue;

INSTANTIATE_TEST_SUITE_P(
    Rows, PreflightOutcomePlannerTest,
    ::testing::Values(
        PlanCase{"ready_proceeds", Outcome::Ready{}, PreflightOutcomePlan::proceed()},
        PlanCase{"permissions", Outcome::NeedsPermissions{{P::microphone}},
                 block(MainUIRoute::onboarding, "Setup required. Open Quillo to continue.")},
        PlanCase{"provider_setup", Outcome::NeedsProviderSetup{kProvider},
                 block(MainUIRoute::onboarding, "Provider setup required. Open Quillo to continue.")},
        PlanCase{"no_provider", Outcome::NeedsProvider{},
                 block(MainUIRoute::onboarding, "Select a transcription provider in Quillo.")},
        PlanCase{"builtin_model_setup_logs_diagnostics", Outcome::NeedsBuiltinModelSetup{},
                 block(MainUIRoute::transcribe, "Download a voice model in Quillo to continue.", std::nullopt,
                       [](auto &b) { b.shouldLogBuiltinModelSetupDiagnostics = true; })},
        PlanCase{"incompatible_has_no_route_and_carries_the_status", Outcome::BuiltinIncompatible{kLowMemory},
                 block(std::nullopt, "Requires at least 8 GB RAM (current: 4 GB).", std::nullopt,
                       [](auto &b) { b.incompatibleStatus = kLowMemory; })},
        PlanCase{"incompatible_without_backend", Outcome::BuiltinIncompatible{kNoMetal},
                 block(std::nullopt, kNoMetal.userMessage(), std::nullopt, [](auto &b) { b.incompatibleStatus = kNoMetal; })},
        PlanCase{"preparing", Outcome::CloudAccessPreparing{},
                 block(std::nullopt, "Preparing cloud access\u2026", "Please try again in a moment.")},
        PlanCase{"unavailable_missing_token", Outcome::CloudAccessUnavailable{Issue::missingToken, std::nullopt},
                 unavailableBlock("Cloud engine isn't ready yet.",
                                  "Token is still unavailable. Please try again in a moment.")},
        PlanCase{"unavailable_transient_failure", Outcome::CloudAccessUnavailable{Issue::transientFailure, kSnapshot},
                 unavailableBlock("Cloud engine is temporarily unavailable.",
                                  "Check network status and try again in a moment.")},
        PlanCase{"unavailable_invalid_response_reads_as_transient",
                 Outcome::CloudAccessUnavailable{Issue::invalidResponse, std::nullopt},
                 unavailableBlock("Cloud engine is temporarily unavailable.",
                                  "Check network status and try again in a moment.")},
        PlanCase{"unavailable_provider_unavailable_reads_as_transient",
                 Outcome::CloudAccessUnavailable{Issue::providerUnavailable, std::nullopt},
                 unavailableBlock("Cloud engine is temporarily unavailable.",
                                  "Check network status and try again in a moment.")},
        PlanCase{"unavailable_invalid_token", Outcome::CloudAccessUnavailable{Issue::invalidToken, std::nullopt},
                 unavailableBlock("Cloud session needs refresh.",
                                  "Please retry in a moment or sign in again if the problem continues.")},
        PlanCase{"unavailable_not_configured", Outcome::CloudAccessUnavailable{Issue::notConfigured, std::nullopt},
                 unavailableBlock("Cloud engine isn't configured.",
                                  "Open Quillo settings and verify the cloud backend configuration.")},
        PlanCase{"blocked_invalid_token",
                 Outcome::CloudAccessBlocked{CloudAccessBlockReason::invalidToken(), kSnapshot},
                 cloudBlock("Session expired.", "Session expired. Re-authenticating\u2026")},
        PlanCase{"blocked_machine_id", Outcome::CloudAccessBlocked{CloudAccessBlockReason::machineIDRequired(), std::nullopt},
                 cloudBlock("Device ID unavailable.", "Machine identifier is unavailable. Open Settings to retry.")},
        PlanCase{"blocked_unknown_any_code", Outcome::CloudAccessBlocked{CloudAccessBlockReason::unknown("E42"), std::nullopt},
                 cloudBlock("Cloud access blocked.", "Cloud access is blocked by server policy.")},
        PlanCase{"blocked_unknown_without_code", Outcome::CloudAccessBlocked{CloudAccessBlockReason::unknown(), std::nullopt},
                 cloudBlock("Cloud access blocked.", "Cloud access is blocked by server policy.")}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(PreflightOutcomeTest, DescriptionsNameTheCase)
{
    // The case is wrapped in Outcome first, because the description belongs to the outcome type
    // and not to the single case.
    EXPECT_EQ(Outcome(Outcome::Ready{}).debugDescription(), "ready");
    EXPECT_EQ(Outcome(Outcome::NeedsPermissions{{P::microphone, P::inputMonitoring}}).debugDescription(),
              "needsPermissions([microphone, inputMonitoring])");
    // The code is quoted inside the description, so an outcome that reads alike for users can
    // still be told apart in diagnostic text.
    EXPECT_EQ(Outcome(Outcome::CloudAccessBlocked{CloudAccessBlockReason::unknown("E1"), std::nullopt}).debugDescription(),
              "cloudAccessBlocked(unknown(code: \"E1\"))");
}

} // namespace
