/*
 * Fixes how the cloud access values compare, which snapshot each state reports, when the token
 * refresh loop should run and the exact texts shown to the user. Plain tests build values through
 * their factory functions and compare them. The table-driven suites each join a row struct, a
 * fixture parameterised on it, one test body and a list of rows, so a new case usually needs only
 * a new row.
 */
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quillo/app/CloudAccessBootstrapState.h"
#include "quillo/app/CloudAccessPresentationMapper.h"
#include "quillo/app/CloudAccessState.h"
#include "quillo/app/CloudProviderAccessState.h"
#include "quillo/app/CloudTokenLifecyclePlanner.h"

using namespace quillo::app;

namespace {

// One row of the decision table: two inputs and the expected action. The name becomes part of the
// test's name, so it must be unique in its suite and hold only letters, digits and underscores.
struct LifecycleCase {
    const char *name;
    bool transcribe;
    bool compose;
    CloudTokenLifecycleAction action;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a failing row would be printed as raw bytes.
void PrintTo(const LifecycleCase &row, std::ostream *os) { *os << row.name; }

class CloudTokenLifecyclePlannerTest : public ::testing::TestWithParam<LifecycleCase> {};

TEST_P(CloudTokenLifecyclePlannerTest, Decide)
{
    const auto &c = GetParam();
    EXPECT_EQ(CloudTokenLifecyclePlanner::decide(c.transcribe, c.compose), c.action);
}

// The rows cover all four combinations of the two flags: either one is enough to start, and only
// false with false stops the loop.
INSTANTIATE_TEST_SUITE_P(
    Cases, CloudTokenLifecyclePlannerTest,
    ::testing::Values(LifecycleCase{"transcribe_only_starts", true, false, CloudTokenLifecycleAction::startIfIdle},
                      LifecycleCase{"compose_only_starts", false, true, CloudTokenLifecycleAction::startIfIdle},
                      LifecycleCase{"both_start", true, true, CloudTokenLifecycleAction::startIfIdle},
                      LifecycleCase{"neither_stops", false, false, CloudTokenLifecycleAction::stopRefreshLoop}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(CloudAccessValuesTest, UnknownReasonsDifferByTheirCode)
{
    // Both states share this snapshot, so only the reason can make them differ.
    const CloudAccessSnapshot snapshot{std::nullopt, 100};
    const auto withoutCode = CloudAccessState::blocked(CloudAccessBlockReason::unknown(), snapshot);
    const auto withCode = CloudAccessState::blocked(CloudAccessBlockReason::unknown("quota"), snapshot);
    EXPECT_NE(withoutCode, withCode);
    EXPECT_EQ(withCode, CloudAccessState::blocked(CloudAccessBlockReason::unknown("quota"), snapshot));
    // Codes are compared with case, so "quota" and "Quota" are two reasons.
    EXPECT_NE(CloudAccessBlockReason::unknown("quota"), CloudAccessBlockReason::unknown("Quota"));
    // The kind of reason counts as well as the code: an unknown reason without a code is still not
    // an invalid token.
    EXPECT_NE(CloudAccessBlockReason::unknown(), CloudAccessBlockReason::invalidToken());
}

TEST(CloudAccessValuesTest, SnapshotsCompareBothFieldsAndAbsenceIsItsOwnValue)
{
    const CloudAccessSnapshot first{42, 100};
    // The extra parentheses are needed because braces don't shield a comma from the preprocessor,
    // which would otherwise see three macro arguments.
    EXPECT_NE(first, (CloudAccessSnapshot{42, 101})); // same lease, refreshed a second later
    EXPECT_NE(first, (CloudAccessSnapshot{std::nullopt, 100}));
    EXPECT_NE(CloudAccessState::expired(std::nullopt), CloudAccessState::expired(first));
    EXPECT_EQ(CloudAccessState::expired(std::nullopt), CloudAccessState::expired(std::nullopt));
    // The snapshot is the same on both sides, so the issue alone has to tell them apart.
    EXPECT_NE(CloudAccessState::unavailable(CloudAccessBootstrapIssue::missingToken, first),
              CloudAccessState::unavailable(CloudAccessBootstrapIssue::invalidResponse, first));
    // A success that brought no snapshot must stay distinct from one that did, even inside a
    // completed state.
    EXPECT_NE(CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(std::nullopt)),
              CloudAccessBootstrapState::completed(CloudAccessBootstrapOutcome::success(first)));
    // Being available without a snapshot is a state of its own and must not collapse into
    // preparing.
    EXPECT_NE(CloudProviderAccessState::available(std::nullopt), CloudProviderAccessState::preparing());
}

TEST(CloudAccessValuesTest, StartsIdleAndNamesTheSnapshotItCarries)
{
    const CloudAccessSnapshot snapshot{7, 100};
    EXPECT_EQ(CloudAccessState(), CloudAccessState::idle());
    EXPECT_EQ(CloudAccessBootstrapState(), CloudAccessBootstrapState::idle());
    EXPECT_EQ(CloudAccessState::ready(snapshot).snapshot(), snapshot);
    EXPECT_EQ(CloudAccessState::blocked(CloudAccessBlockReason::invalidToken(), snapshot).snapshot(), snapshot);
    EXPECT_EQ(CloudAccessState::unavailable(CloudAccessBootstrapIssue::notConfigured, snapshot).snapshot(), snapshot);
    // An expired state without a snapshot and an idle one both report nullopt here, so an absent
    // snapshot doesn't tell a caller which state it has.
    EXPECT_EQ(CloudAccessState::expired(std::nullopt).snapshot(), std::nullopt);
    EXPECT_EQ(CloudAccessState::idle().snapshot(), std::nullopt);
}

// One bootstrap issue with the exact title and message expected for it.
struct UnavailableCase {
    const char *name;
    CloudAccessBootstrapIssue issue;
    const char *title;
    const char *message;
};

void PrintTo(const UnavailableCase &row, std::ostream *os) { *os << row.name; }

class UnavailableTextTest : public ::testing::TestWithParam<UnavailableCase> {};

TEST_P(UnavailableTextTest, Texts)
{
    const auto &c = GetParam();
    const auto text = CloudAccessPresentationMapper::unavailable(c.issue);
    EXPECT_EQ(text.title, c.title);
    EXPECT_EQ(text.message, c.message);
}

// Shared by the three rows for transient failure, invalid response and unavailable provider, which
// must read the same to the user.
constexpr const char *kTemporaryTitle = "Cloud engine is temporarily unavailable.";
constexpr const char *kCheckNetwork = "Check network status and try again in a moment.";

// Nothing here walks the enumeration, so a new issue goes untested until it gets a row.
INSTANTIATE_TEST_SUITE_P(
    Issues, UnavailableTextTest,
    ::testing::Values(
        UnavailableCase{"missing_token", CloudAccessBootstrapIssue::missingToken, "Cloud engine isn't ready yet.",
                        "Token is still unavailable. Please try again in a moment."},
        UnavailableCase{"transient_failure", CloudAccessBootstrapIssue::transientFailure, kTemporaryTitle,
                        kCheckNetwork},
        UnavailableCase{"invalid_response_shares_the_transient_text", CloudAccessBootstrapIssue::invalidResponse,
                        kTemporaryTitle, kCheckNetwork},
        UnavailableCase{"provider_unavailable_shares_the_transient_text",
                        CloudAccessBootstrapIssue::providerUnavailable, kTemporaryTitle, kCheckNetwork},
        UnavailableCase{"invalid_token", CloudAccessBootstrapIssue::invalidToken, "Cloud session needs refresh.",
                        "Please retry in a moment or sign in again if the problem continues."},
        UnavailableCase{"not_configured", CloudAccessBootstrapIssue::notConfigured, "Cloud engine isn't configured.",
                        "Open Quillo settings and verify the cloud backend configuration."}),
    [](const auto &param) { return std::string(param.param.name); });

// Like the rows above, but the reason is a value that may carry a code, not a plain enumerator.
struct BlockedCase {
    const char *name;
    CloudAccessBlockReason reason;
    const char *title;
    const char *message;
};

void PrintTo(const BlockedCase &row, std::ostream *os) { *os << row.name; }

class BlockedPresentationTest : public ::testing::TestWithParam<BlockedCase> {};

TEST_P(BlockedPresentationTest, PresentationDependsOnTheReasonAlone)
{
    const auto &c = GetParam();
    // The fields are checked one by one without a snapshot, then the whole presentation is
    // compared with one built from a snapshot, so that lease and time can't leak into the text.
    // The button title and action are the same for each row and therefore stand here, not in the
    // table.
    const auto withoutSnapshot = CloudAccessPresentationMapper::blocked(c.reason, std::nullopt);
    EXPECT_EQ(withoutSnapshot.title, c.title);
    EXPECT_EQ(withoutSnapshot.message, c.message);
    EXPECT_EQ(withoutSnapshot.actionTitle, "Open Settings");
    EXPECT_EQ(withoutSnapshot.action, CloudAccessBlockedAction::settings);
    EXPECT_EQ(CloudAccessPresentationMapper::blocked(c.reason, CloudAccessSnapshot{99, 1234}), withoutSnapshot);
}

// The last two rows expect identical text with and without a code, so the code never reaches the
// user. The code "provider_unavailable" must not pick up the text of the bootstrap issue with a
// similar name either.
INSTANTIATE_TEST_SUITE_P(
    Reasons, BlockedPresentationTest,
    ::testing::Values(
        // The ellipsis is the one character U+2026, not three dots.
        BlockedCase{"invalid_token", CloudAccessBlockReason::invalidToken(), "Session expired.",
                    "Session expired. Re-authenticating\xE2\x80\xA6"},
        BlockedCase{"machine_id_required", CloudAccessBlockReason::machineIDRequired(), "Device ID unavailable.",
                    "Machine identifier is unavailable. Open Settings to retry."},
        BlockedCase{"unknown_without_code", CloudAccessBlockReason::unknown(), "Cloud access blocked.",
                    "Cloud access is blocked by server policy."},
        BlockedCase{"unknown_code_is_not_shown", CloudAccessBlockReason::unknown("provider_unavailable"),
                    "Cloud access blocked.", "Cloud access is blocked by server policy."}),
    [](const auto &param) { return std::string(param.param.name); });

} // namespace
