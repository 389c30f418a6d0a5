/*
 * Pins down the small value types that carry token failures and events: how raw error codes are
 * recognised, which block reason each code leads to, what text an error shows, and when two values
 * are equal. The two large tables run as parameterised tests, one row per case, and the remaining
 * tests compare values directly. The types share no state, so the tests can run in any order.
 */
#include "quillo/auth/CloudTokenError.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "quillo/auth/CloudTokenFetchError.h"
#include "quillo/auth/CloudTokenFetchReason.h"
#include "quillo/auth/CloudTokenStreamEvent.h"
#include "quillo/auth/ProvisionErrorCode.h"

using namespace quillo;
using namespace quillo::auth;

namespace {

// One input with the code and text it must give. The name becomes part of the test's name, so it
// has to be unique in the table and use only letters, digits and underscores.
struct RawCodeCase {
    const char *name;
    std::optional<std::string> raw;
    ProvisionErrorCode code;
    const char *text;
};

// gtest finds this overload by argument-dependent lookup and prints the row's name in messages in
// place of its raw bytes.
void PrintTo(const RawCodeCase &row, std::ostream *os) { *os << row.name; }

class ProvisionErrorCodeTest : public ::testing::TestWithParam<RawCodeCase> {};

TEST_P(ProvisionErrorCodeTest, FromRawCode)
{
    const auto &c = GetParam();
    const auto code = ProvisionErrorCode::fromRawCode(c.raw);
    EXPECT_EQ(code, c.code);
    EXPECT_EQ(code.text(), c.text);
}

// Matching trims the outer white space, Unicode spaces included, and ignores case, so "
// Invalid_TOKEN\n" gives invalid_token. Text that still matches no code is kept exactly as it
// came, with its spaces and capitals: " Invalid-Token\n" stays whole because of the hyphen. No
// text and empty text remain different values, the first reading "unknown" and the second "".
INSTANTIATE_TEST_SUITE_P(
    Codes, ProvisionErrorCodeTest,
    ::testing::Values(
        RawCodeCase{"no_text_is_unknown_without_one", std::nullopt, ProvisionErrorCode::unknown(), "unknown"},
        RawCodeCase{"invalid_token", "invalid_token", ProvisionErrorCode::invalidToken(), "invalid_token"},
        RawCodeCase{"mixed_case_with_space_and_line_break", " Invalid_TOKEN\n", ProvisionErrorCode::invalidToken(),
                    "invalid_token"},
        RawCodeCase{"ideographic_space_is_trimmed", "\u3000machine_id_required\t",
                    ProvisionErrorCode::machineIDRequired(), "machine_id_required"},
        RawCodeCase{"provider_unavailable_in_capitals", "PROVIDER_UNAVAILABLE\r\n",
                    ProvisionErrorCode::providerUnavailable(), "provider_unavailable"},
        RawCodeCase{"hyphen_is_another_code_kept_unchanged", " Invalid-Token\n",
                    ProvisionErrorCode::unknown(" Invalid-Token\n"), " Invalid-Token\n"},
        RawCodeCase{"inner_space_is_not_trimmed", "invalid _token", ProvisionErrorCode::unknown("invalid _token"),
                    "invalid _token"},
        RawCodeCase{"empty_text_is_carried", "", ProvisionErrorCode::unknown(""), ""}),
    [](const auto &param) { return std::string(param.param.name); });

// Unlike the known codes, unknown texts are compared with their case, and a missing text is not
// equal to a present one.
TEST(ProvisionErrorCodeTest, UnknownCodesAreEqualByTheirText)
{
    EXPECT_EQ(ProvisionErrorCode::unknown("x"), ProvisionErrorCode::unknown("x"));
    EXPECT_NE(ProvisionErrorCode::unknown("x"), ProvisionErrorCode::unknown("X"));
    EXPECT_NE(ProvisionErrorCode::unknown("x"), ProvisionErrorCode::unknown());
    EXPECT_NE(ProvisionErrorCode::unknown(), ProvisionErrorCode::providerUnavailable());
}

// Only invalid_token and machine_id_required have a block reason of their own. An unknown code
// passes its text on untouched, and provider_unavailable falls back to the unknown reason with its
// code text as the detail.
TEST(ProvisionErrorCodeTest, BlockReasonOfEachCode)
{
    using app::CloudAccessBlockReason;
    EXPECT_EQ(cloudAccessBlockReason(ProvisionErrorCode::unknown()), CloudAccessBlockReason::unknown());
    EXPECT_EQ(cloudAccessBlockReason(ProvisionErrorCode::unknown(" Quota\n")),
              CloudAccessBlockReason::unknown(" Quota\n"));
    EXPECT_EQ(cloudAccessBlockReason(ProvisionErrorCode::invalidToken()), CloudAccessBlockReason::invalidToken());
    EXPECT_EQ(cloudAccessBlockReason(ProvisionErrorCode::machineIDRequired()),
              CloudAccessBlockReason::machineIDRequired());
    EXPECT_EQ(cloudAccessBlockReason(ProvisionErrorCode::providerUnavailable()),
              CloudAccessBlockReason::unknown("provider_unavailable"));
}

// One error with the full text it must show; the name serves as the test's name, as in the table
// above.
struct DescriptionCase {
    const char *name;
    CloudTokenError error;
    const char *description;
};

void PrintTo(const DescriptionCase &row, std::ostream *os) { *os << row.name; }

class CloudTokenErrorTest : public ::testing::TestWithParam<DescriptionCase> {};

TEST_P(CloudTokenErrorTest, Description)
{
    EXPECT_EQ(GetParam().error.description(), GetParam().description);
}

// Keeps a missing message (nullopt) and an empty one ("") apart on the way in, so the table can
// show that both read the same.
CloudTokenError failed(ProvisionErrorCode code, std::optional<std::string> message)
{
    return CloudTokenError::provisionFailed(ProvisionFailureDetails{std::move(code), std::move(message)});
}

// The code text stands in parentheses, and a colon with the message follows only if the message is
// present and not empty. A single blank counts as a message, so that row ends in two spaces: one
// after the colon and one from the message itself. The three errors without details have fixed
// texts.
INSTANTIATE_TEST_SUITE_P(
    Errors, CloudTokenErrorTest,
    ::testing::Values(
        DescriptionCase{"failed_without_message", failed(ProvisionErrorCode::machineIDRequired(), std::nullopt),
                        "Cloud token provisioning failed (machine_id_required)"},
        DescriptionCase{"failed_with_empty_message", failed(ProvisionErrorCode::machineIDRequired(), ""),
                        "Cloud token provisioning failed (machine_id_required)"},
        DescriptionCase{"failed_with_message", failed(ProvisionErrorCode::machineIDRequired(), "Send the device id"),
                        "Cloud token provisioning failed (machine_id_required): Send the device id"},
        DescriptionCase{"blank_message_is_still_a_message", failed(ProvisionErrorCode::invalidToken(), " "),
                        "Cloud token provisioning failed (invalid_token):  "},
        DescriptionCase{"unknown_without_text", failed(ProvisionErrorCode::unknown(), std::nullopt),
                        "Cloud token provisioning failed (unknown)"},
        DescriptionCase{"unknown_code_as_it_arrived", failed(ProvisionErrorCode::unknown("Quota_Hit"), "Later"),
                        "Cloud token provisioning failed (Quota_Hit): Later"},
        DescriptionCase{"not_configured", CloudTokenError::notConfigured(), "Cloud token backend not configured"},
        DescriptionCase{"machine_id_unavailable", CloudTokenError::machineIDUnavailable(),
                        "Hardware machine ID is unavailable"},
        DescriptionCase{"invalid_response", CloudTokenError::invalidResponse(),
                        "Cloud token backend returned an invalid response"}),
    [](const auto &param) { return std::string(param.param.name); });

// A fetch error is built from either a general async error or a token error. Only the cancelled
// async error counts as a cancellation, while describe works on both kinds.
TEST(CloudTokenFetchErrorTest, TellsCancellationFromOtherFailures)
{
    const CloudTokenFetchError cancelled = async::Error::cancelled();
    const CloudTokenFetchError network = async::Error{"quillo.auth", 3, async::ErrorKind::Network, "Host unreachable"};
    const CloudTokenFetchError token = CloudTokenError::notConfigured();
    EXPECT_TRUE(isCancelled(cancelled));
    EXPECT_FALSE(isCancelled(network));
    EXPECT_FALSE(isCancelled(token));
    EXPECT_EQ(describe(network), "Host unreachable");
    EXPECT_EQ(describe(token), "Cloud token backend not configured");
}

// The literals stand apart from the enumerator names, so a change to the text sent for a reason
// fails here.
TEST(CloudTokenFetchReasonTest, WireStrings)
{
    EXPECT_EQ(rawValue(CloudTokenFetchReason::startup), "startup");
    EXPECT_EQ(rawValue(CloudTokenFetchReason::renew), "renew");
    EXPECT_EQ(rawValue(CloudTokenFetchReason::offline), "offline");
}

// The payload takes part in the comparison: setting refreshAfter to 5 on one of two ready
// observations is enough to make their events differ.
TEST(CloudTokenStreamEventTest, EqualWhenCaseAndPayloadAre)
{
    ProvisionObservationEnvelope ready;
    ready.status = ProvisionObservationEnvelope::Status::ready;
    ProvisionObservationEnvelope readyLater = ready;
    readyLater.refreshAfter = 5;
    EXPECT_EQ(CloudTokenStreamEvent::observation(ready), CloudTokenStreamEvent::observation(ready));
    EXPECT_NE(CloudTokenStreamEvent::observation(ready), CloudTokenStreamEvent::observation(readyLater));
    EXPECT_EQ(CloudTokenStreamEvent::connection(CloudTokenConnectionState::connected),
              CloudTokenStreamEvent::connection(CloudTokenConnectionState::connected));
    EXPECT_NE(CloudTokenStreamEvent::connection(CloudTokenConnectionState::connected),
              CloudTokenStreamEvent::connection(CloudTokenConnectionState::connecting));
}

} // namespace
