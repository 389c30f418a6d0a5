/*
 * Pins down how a cloud access state and a signed-in flag turn into the status shown for a cloud
 * engine, and how account phases and session snapshots compare. The status rules are a table: each
 * row holds the two inputs and the full expected presentation, and one parameterized test body
 * runs them through the projector. Small builders supply the parts that warning and danger rows
 * share, so a row spells out just its label or detail. The comparison test needs no projector and
 * works on values alone.
 */
#include "quillo/mainui/dashboard/viewmodels/AccessSessionProjector.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quillo/mainui/dashboard/viewmodels/AccessSessionSnapshot.h"

using namespace quillo;
using namespace quillo::mainui::dashboard::viewmodels;
using app::CloudAccessBlockReason;
using app::CloudAccessBootstrapIssue;
using app::CloudAccessSnapshot;
using app::CloudProviderAccessState;
using app::CloudStatusTone;

namespace {

struct PresentationCase {
    const char *name;
    std::optional<CloudProviderAccessState> access;
    bool signedIn;
    CloudEngineStatusPresentation expected;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// PresentationCase. Without it a failing row would be printed as raw bytes instead of its name.
void PrintTo(const PresentationCase &row, std::ostream *os) { *os << row.name; }

class CloudEngineStatusPresentationTest : public ::testing::TestWithParam<PresentationCase> {};

TEST_P(CloudEngineStatusPresentationTest, Row)
{
    const auto &c = GetParam();
    EXPECT_EQ(AccessSessionProjector::cloudEngineStatusPresentation(c.access, c.signedIn), c.expected);
}

const CloudAccessSnapshot kSnapshot{10, 20};
// The three neutral presentations carry no detail and have the third field false; the warning and
// danger ones built below set it to true and do carry a detail.
const CloudEngineStatusPresentation kPreparing{"Preparing", CloudStatusTone::neutral, false, std::nullopt};
const CloudEngineStatusPresentation kNotSignedIn{"Not signed in", CloudStatusTone::neutral, false, std::nullopt};
const CloudEngineStatusPresentation kAvailable{"Available", CloudStatusTone::neutral, false, std::nullopt};

CloudEngineStatusPresentation unavailable(const char *detail)
{
    return {"Unavailable", CloudStatusTone::warning, true, detail};
}

CloudEngineStatusPresentation blocked(const char *label, const char *detail)
{
    return {label, CloudStatusTone::danger, true, detail};
}

// Rows made here are signed in and hold a snapshot. The signed-out unavailable case without a
// snapshot is written out in the table, to show that neither input changes the result.
PresentationCase unavailableRow(const char *name, CloudAccessBootstrapIssue issue, const char *detail)
{
    return {name, CloudProviderAccessState::unavailable(issue, kSnapshot), true, unavailable(detail)};
}

// Shared by the transient, invalid response and provider unavailable rows, which differ in their
// issue but not in what the user reads.
constexpr const char *kCheckNetwork = "Check network status and try again in a moment.";

// The signed-in flag decides the outcome while access is absent or preparing: signed in gives
// Preparing, signed out gives Not signed in. Available stays Available when signed out. The lambda
// at the end turns the row name into the test name suffix, so a new name must be unique and use
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, CloudEngineStatusPresentationTest,
    ::testing::Values(
        PresentationCase{"absent_signed_in", std::nullopt, true, kPreparing},
        PresentationCase{"absent_signed_out", std::nullopt, false, kNotSignedIn},
        PresentationCase{"preparing_signed_in", CloudProviderAccessState::preparing(), true, kPreparing},
        PresentationCase{"preparing_signed_out", CloudProviderAccessState::preparing(), false, kNotSignedIn},
        PresentationCase{"available_signed_in", CloudProviderAccessState::available(kSnapshot), true, kAvailable},
        PresentationCase{"available_signed_out_without_snapshot", CloudProviderAccessState::available(std::nullopt),
                         false, kAvailable},
        unavailableRow("unavailable_missing_token", CloudAccessBootstrapIssue::missingToken,
                       "Token is still unavailable. Please try again in a moment."),
        unavailableRow("unavailable_transient", CloudAccessBootstrapIssue::transientFailure, kCheckNetwork),
        unavailableRow("unavailable_invalid_token", CloudAccessBootstrapIssue::invalidToken,
                       "Please retry in a moment or sign in again if the problem continues."),
        unavailableRow("unavailable_not_configured", CloudAccessBootstrapIssue::notConfigured,
                       "Open Quillo settings and verify the cloud backend configuration."),
        unavailableRow("unavailable_invalid_response", CloudAccessBootstrapIssue::invalidResponse, kCheckNetwork),
        unavailableRow("unavailable_provider", CloudAccessBootstrapIssue::providerUnavailable, kCheckNetwork),
        PresentationCase{"unavailable_signed_out_is_still_blocked",
                         CloudProviderAccessState::unavailable(CloudAccessBootstrapIssue::notConfigured, std::nullopt),
                         false, unavailable("Open Quillo settings and verify the cloud backend configuration.")},
        PresentationCase{"blocked_invalid_token",
                         CloudProviderAccessState::blocked(CloudAccessBlockReason::invalidToken(), kSnapshot), true,
                         blocked("Session expired", "Session expired. Re-authenticating\xE2\x80\xA6")},
        PresentationCase{"blocked_machine_id",
                         CloudProviderAccessState::blocked(CloudAccessBlockReason::machineIDRequired(), std::nullopt),
                         false,
                         blocked("Device ID required", "Machine identifier is unavailable. Open Settings to retry.")},
        PresentationCase{"blocked_unknown_without_code",
                         CloudProviderAccessState::blocked(CloudAccessBlockReason::unknown(), kSnapshot), true,
                         blocked("Blocked", "Cloud access is blocked by server policy.")},
        PresentationCase{"blocked_unknown_code_is_not_shown",
                         CloudProviderAccessState::blocked(CloudAccessBlockReason::unknown("provider_unavailable"),
                                                           kSnapshot),
                         true, blocked("Blocked", "Cloud access is blocked by server policy.")}),
    [](const auto &param) { return std::string(param.param.name); });

// Two signed-in phases are equal when the whole user is, not just the id. All three users here
// share the id u1, yet a changed name or a dropped email makes the phases differ, so a profile
// edit counts as a change.
TEST(AccessSessionSnapshotTest, SignedInPhasesCompareTheWholeUser)
{
    using Phase = AccessSessionSnapshot::AccountPhase;
    const auth::AuthUser user{"u1", "a@example.com", "Ada"};
    auto renamed = user;
    renamed.name = "Ada L.";
    auto withoutEmail = user;
    withoutEmail.email.reset();
    EXPECT_EQ(Phase::signedIn(user), Phase::signedIn(user));
    EXPECT_NE(Phase::signedIn(user), Phase::signedIn(renamed));
    EXPECT_NE(Phase::signedIn(user), Phase::signedIn(withoutEmail));
    EXPECT_NE(Phase::failed(), Phase::signedOut());
    // A default-constructed phase is the signed-out one, so an unset snapshot does not look signed
    // in.
    EXPECT_EQ(Phase(), Phase::signedOut());
    EXPECT_TRUE(Phase::signedIn(user).isSignedIn());
    EXPECT_FALSE(Phase::restoringSession().isSignedIn());

    const AccessSessionSnapshot snapshot{Phase::signedIn(user), kPreparing};
    // The extra parentheses keep the macro from splitting the braced initializer at its comma.
    EXPECT_EQ(snapshot, (AccessSessionSnapshot{Phase::signedIn(user), kPreparing}));
    EXPECT_NE(snapshot, (AccessSessionSnapshot{Phase::signedIn(user), kAvailable}));
    EXPECT_NE(snapshot, (AccessSessionSnapshot{Phase::signingIn(), kPreparing}));
}

} // namespace
