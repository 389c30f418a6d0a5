/*
 * Checks how a JSON reply is decoded into an envelope, and how that envelope is then read as a
 * result, as failure details or as a lease snapshot. Input meant to be accepted mostly goes
 * through decoded(), which records a test failure when decoding fails but still hands back an
 * envelope. Input meant to be rejected calls the decoder directly and inspects the error. The
 * tables feed parameterised tests, one run per row, with the row's name in the test name. The last
 * test covers the separate JSON form of a result, written and read back.
 */
#include "quillo/auth/ProvisionObservationEnvelope.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

using namespace quillo;
using namespace quillo::auth;
using Status = ProvisionObservationEnvelope::Status;

namespace {

// EXPECT_TRUE does not stop the caller, so on failure a default envelope is returned and the
// caller's checks still run. A row that expects std::nullopt therefore cannot pass quietly when
// its JSON fails to decode.
ProvisionObservationEnvelope decoded(std::string_view text)
{
    auto envelope = ProvisionObservationEnvelope::decodeText(text);
    EXPECT_TRUE(envelope.has_value()) << text << ": " << (envelope ? "" : envelope.error().description);
    return envelope.value_or(ProvisionObservationEnvelope{});
}

TEST(ProvisionObservationEnvelopeTest, DecodesEveryMember)
{
    // The second token entry has an extra scope member, which must be passed over.
    // 9223372036854775807 is the largest signed 64-bit value, and the lease of -5 shows that
    // negative times are accepted.
    const auto envelope = decoded(R"({"status": "ok",
        "tokens": {"dashscope": {"token": "t-1", "expiresAt": 1700000100},
                   "volcengine": {"token": "t-2", "expiresAt": 9223372036854775807, "scope": "asr"}},
        "refreshAfter": 9007199254740993, "error": "none", "message": "fine",
        "leaseExpiresAt": -5, "retryAfter": 30})");
    EXPECT_EQ(envelope.status, Status::ok);
    // ASSERT ends the test here, before the next check would dereference an absent map.
    ASSERT_TRUE(envelope.tokens);
    EXPECT_EQ(*envelope.tokens, (ProviderTokenMap{{"dashscope", {"t-1", 1700000100}},
                                                  {"volcengine", {"t-2", 9223372036854775807}}}));
    EXPECT_EQ(envelope.refreshAfter, 9007199254740993); // 2^53 + 1 survives: no trip through a double
    EXPECT_EQ(envelope.error, "none");
    EXPECT_EQ(envelope.message, "fine");
    EXPECT_EQ(envelope.leaseExpiresAt, -5);
    EXPECT_EQ(envelope.retryAfter, 30);
}

TEST(ProvisionObservationEnvelopeTest, EveryStatusNameDecodesToItsCase)
{
    // The list is written by hand, so a new status has to be added here to be covered. The JSON is
    // built with rawValue, which makes this a round trip from case to name and back.
    for (const auto status : {Status::idle, Status::ok, Status::error, Status::pending, Status::ready,
                              Status::blocked, Status::expired, Status::offlineTransient}) {
        const auto text = std::string(R"({"status": ")") + std::string(rawValue(status)) + "\"}";
        EXPECT_EQ(decoded(text).status, status) << text;
    }
    // The loop would still pass if rawValue and the decoder shared a misspelling; this pins one
    // name to its literal text.
    EXPECT_EQ(rawValue(Status::offlineTransient), "offlineTransient");
}

TEST(ProvisionObservationEnvelopeTest, NullsCountAsAbsentAndUnknownKeysAreIgnored)
{
    // The capitalised keys hold values of the wrong type, so matching keys without regard to case
    // would show up here as a failed decode or a changed member.
    const auto envelope = decoded(R"({"status": "pending", "tokens": null, "refreshAfter": null, "error": null,
        "message": null, "leaseExpiresAt": null, "retryAfter": null,
        "Tokens": 5, "RefreshAfter": "soon", "extra": {"nested": [1, 2]}})");
    // Comparing whole envelopes, with just the status set, checks in one step that the null
    // members were left absent.
    ProvisionObservationEnvelope expected;
    expected.status = Status::pending;
    EXPECT_EQ(envelope, expected);
}

TEST(ProvisionObservationEnvelopeTest, AnEmptyTokensObjectDiffersFromAnAbsentOne)
{
    const auto empty = decoded(R"({"status": "ok", "tokens": {}})");
    ASSERT_TRUE(empty.tokens);
    EXPECT_TRUE(empty.tokens->empty());
    EXPECT_FALSE(decoded(R"({"status": "ok"})").tokens);
    // Equality has to keep the two apart because provisionResult does: with a refreshAfter, an
    // empty map gives a result and an absent one gives none.
    EXPECT_NE(empty, decoded(R"({"status": "ok"})"));
}

struct RejectedCase {
    const char *name;
    const char *json;
};

// gtest finds this by argument-dependent lookup, so it must stay in the namespace of RejectedCase.
// Without it a failure would print the raw bytes of the struct, which are just pointers.
void PrintTo(const RejectedCase &row, std::ostream *os) { *os << row.name; }

class RejectedReplyTest : public ::testing::TestWithParam<RejectedCase> {};

TEST_P(RejectedReplyTest, DoesNotDecode)
{
    const auto envelope = ProvisionObservationEnvelope::decodeText(GetParam().json);
    // Must be an ASSERT, because the next line reads error(), which exists only when decoding
    // failed.
    ASSERT_FALSE(envelope.has_value());
    EXPECT_FALSE(envelope.error().description.empty());
}

// Rows differ from a valid reply in one respect, so a failure points at one rule.
// 9223372036854775808 is one past the signed 64-bit maximum and must not wrap to a negative
// number. 1e3 is a whole number, but nlohmann parses it as floating point, so it is refused like
// 1.5. In token_entry_null the entry "a" is good, yet the bad "b" fails the whole reply. The names
// become part of test names, so they must be unique and use letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Replies, RejectedReplyTest,
    ::testing::Values(
        RejectedCase{"missing_status", R"({"tokens": {}, "refreshAfter": 1})"},
        RejectedCase{"null_status", R"({"status": null})"},
        RejectedCase{"status_in_capitals", R"({"status": "OK"})"},
        RejectedCase{"status_capitalised", R"({"status": "Ready"})"},
        RejectedCase{"status_with_space", R"({"status": "ok "})"},
        RejectedCase{"status_in_snake_case", R"({"status": "offline_transient"})"},
        RejectedCase{"status_key_in_capitals", R"({"Status": "ok"})"},
        RejectedCase{"status_not_text", R"({"status": 1})"},
        RejectedCase{"tokens_array", R"({"status": "ok", "tokens": []})"},
        RejectedCase{"tokens_text", R"({"status": "ok", "tokens": "dashscope"})"},
        RejectedCase{"refresh_after_text", R"({"status": "ok", "refreshAfter": "1700000000"})"},
        RejectedCase{"refresh_after_fraction", R"({"status": "ok", "refreshAfter": 1.5})"},
        RejectedCase{"refresh_after_exponent", R"({"status": "ok", "refreshAfter": 1e3})"},
        RejectedCase{"refresh_after_beyond_int64", R"({"status": "ok", "refreshAfter": 9223372036854775808})"},
        RejectedCase{"refresh_after_boolean", R"({"status": "ok", "refreshAfter": true})"},
        RejectedCase{"error_not_text", R"({"status": "error", "error": 401})"},
        RejectedCase{"message_not_text", R"({"status": "error", "message": false})"},
        RejectedCase{"lease_not_integer", R"({"status": "ok", "leaseExpiresAt": "never"})"},
        RejectedCase{"retry_after_object", R"({"status": "ok", "retryAfter": {}})"},
        RejectedCase{"token_entry_null", R"({"status": "ok", "tokens": {"a": {"token": "x", "expiresAt": 1}, "b": null}})"},
        RejectedCase{"token_entry_array", R"({"status": "ok", "tokens": {"a": []}})"},
        RejectedCase{"token_without_expiry", R"({"status": "ok", "tokens": {"a": {"token": "x"}}})"},
        RejectedCase{"token_expiry_null", R"({"status": "ok", "tokens": {"a": {"token": "x", "expiresAt": null}}})"},
        RejectedCase{"token_expiry_text", R"({"status": "ok", "tokens": {"a": {"token": "x", "expiresAt": "1"}}})"},
        RejectedCase{"token_text_number", R"({"status": "ok", "tokens": {"a": {"token": 7, "expiresAt": 1}}})"},
        RejectedCase{"token_text_missing", R"({"status": "ok", "tokens": {"a": {"expiresAt": 1}}})"},
        RejectedCase{"not_an_object", R"(["status", "ok"])"},
        RejectedCase{"not_json", R"({"status": "ok")"},
        RejectedCase{"empty_text", ""}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ProvisionObservationEnvelopeTest, DecodingErrorsNeverCarryTokenText)
{
    // The fault sits in expiresAt, right beside a well-formed token, so an error that quoted the
    // whole entry would be caught. The literal itself must be valid JSON, since parse throws
    // otherwise.
    const auto envelope = ProvisionObservationEnvelope::decode(nlohmann::json::parse(
        R"({"status": "ok", "tokens": {"dashscope": {"token": "sk-secret-value", "expiresAt": "x"}}})"));
    ASSERT_FALSE(envelope.has_value());
    EXPECT_EQ(envelope.error().description.find("sk-secret-value"), std::string::npos);
}

struct ResultCase {
    const char *name;
    const char *json;
    // std::nullopt means the envelope decodes but offers no result.
    std::optional<ProvisionResult> result;
};

void PrintTo(const ResultCase &row, std::ostream *os) { *os << row.name; }

class ProvisionResultViewTest : public ::testing::TestWithParam<ResultCase> {};

TEST_P(ProvisionResultViewTest, Result)
{
    EXPECT_EQ(decoded(GetParam().json).provisionResult(), GetParam().result);
}

// Shared by the ok and ready rows, which must give the same result from the same members: one
// token expiring at 500, with a refresh after 400.
const ProvisionResult kOneToken{{{"dashscope", {"t", 500}}}, 400};

// A result needs status ok or ready together with both tokens and refreshAfter. The pending,
// expired and error rows carry both members, so the status alone is what withholds the result.
INSTANTIATE_TEST_SUITE_P(
    Observations, ProvisionResultViewTest,
    ::testing::Values(
        ResultCase{"ok_with_tokens", R"({"status": "ok", "tokens": {"dashscope": {"token": "t", "expiresAt": 500}}, "refreshAfter": 400})", kOneToken},
        ResultCase{"ready_with_tokens", R"({"status": "ready", "tokens": {"dashscope": {"token": "t", "expiresAt": 500}}, "refreshAfter": 400})", kOneToken},
        ResultCase{"ok_with_empty_tokens_is_a_result", R"({"status": "ok", "tokens": {}, "refreshAfter": 400})", ProvisionResult{{}, 400}},
        ResultCase{"ok_without_refresh_after", R"({"status": "ok", "tokens": {}})", std::nullopt},
        ResultCase{"ready_without_tokens", R"({"status": "ready", "refreshAfter": 400})", std::nullopt},
        ResultCase{"pending_with_everything", R"({"status": "pending", "tokens": {}, "refreshAfter": 400})", std::nullopt},
        ResultCase{"expired_with_everything", R"({"status": "expired", "tokens": {}, "refreshAfter": 400})", std::nullopt},
        ResultCase{"error_with_everything", R"({"status": "error", "tokens": {}, "refreshAfter": 400})", std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

struct FailureCase {
    const char *name;
    const char *json;
    // std::nullopt means the status is not a failure, which differs from a failure whose code is
    // unknown.
    std::optional<ProvisionFailureDetails> details;
};

void PrintTo(const FailureCase &row, std::ostream *os) { *os << row.name; }

class ProvisionFailureViewTest : public ::testing::TestWithParam<FailureCase> {};

TEST_P(ProvisionFailureViewTest, Details)
{
    EXPECT_EQ(decoded(GetParam().json).provisionFailureDetails(), GetParam().details);
}

// Blocked, error and offlineTransient give details; the other five statuses give none even with an
// error code present. " Invalid_Token" still maps to invalidToken despite its leading space and
// capitals, while the message keeps its spaces. An unrecognised code keeps its text, as
// "Rate-Limited" does.
INSTANTIATE_TEST_SUITE_P(
    Observations, ProvisionFailureViewTest,
    ::testing::Values(
        FailureCase{"blocked_alone_is_unknown_without_text", R"({"status": "blocked"})",
                    ProvisionFailureDetails{ProvisionErrorCode::unknown(), std::nullopt}},
        FailureCase{"error_with_code_and_message", R"({"status": "error", "error": " Invalid_Token", "message": " Try later "})",
                    ProvisionFailureDetails{ProvisionErrorCode::invalidToken(), " Try later "}},
        FailureCase{"offline_with_unknown_code", R"({"status": "offlineTransient", "error": "Rate-Limited"})",
                    ProvisionFailureDetails{ProvisionErrorCode::unknown("Rate-Limited"), std::nullopt}},
        FailureCase{"pending_ignores_error", R"({"status": "pending", "error": "invalid_token"})", std::nullopt},
        FailureCase{"idle_ignores_error", R"({"status": "idle", "error": "invalid_token"})", std::nullopt},
        FailureCase{"expired_ignores_error", R"({"status": "expired", "error": "invalid_token"})", std::nullopt},
        FailureCase{"ok_ignores_error", R"({"status": "ok", "error": "invalid_token"})", std::nullopt},
        FailureCase{"ready_ignores_error", R"({"status": "ready", "error": "invalid_token"})", std::nullopt}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ProvisionObservationEnvelopeTest, SnapshotCarriesTheLeaseAndTheGivenTimeWhateverTheStatus)
{
    EXPECT_EQ(decoded(R"({"status": "blocked", "leaseExpiresAt": 77})").snapshot(1000),
              (app::CloudAccessSnapshot{77, 1000}));
    // A missing lease stays std::nullopt in the snapshot and does not turn into zero.
    EXPECT_EQ(decoded(R"({"status": "ok"})").snapshot(1001), (app::CloudAccessSnapshot{std::nullopt, 1001}));
}

TEST(ProvisionResultJsonTest, RoundTripsAndRequiresBothMembers)
{
    const ProvisionResult result{{{"dashscope", {"a", 9223372036854775807}}, {"openai", {"b", -1}}}, 1700000000};
    const auto json = toJson(result);
    // Exact text can be compared because nlohmann::json keeps object keys sorted: refreshAfter
    // before tokens, and expiresAt before token.
    EXPECT_EQ(json.dump(), R"({"refreshAfter":1700000000,"tokens":{"dashscope":{"expiresAt":9223372036854775807,"token":"a"},"openai":{"expiresAt":-1,"token":"b"}}})");
    EXPECT_EQ(provisionResultFromJson(json), result);
    EXPECT_EQ(provisionResultFromJson(nlohmann::json::parse(R"({"tokens": {}, "refreshAfter": 5})")),
              (ProvisionResult{{}, 5}));
    // Here null is as bad as a missing member, unlike in the envelope, where both members are
    // optional.
    for (const char *text : {R"({"tokens": {}})", R"({"refreshAfter": 5})", R"({"tokens": null, "refreshAfter": 5})",
                             R"({"tokens": {}, "refreshAfter": null})", R"({"tokens": {"a": 1}, "refreshAfter": 5})",
                             R"({"tokens": {}, "refreshAfter": 5.5})", "[]"})
        EXPECT_FALSE(provisionResultFromJson(nlohmann::json::parse(text)).has_value()) << text;
}

} // namespace
