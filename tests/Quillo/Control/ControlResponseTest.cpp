// The reply value: byte-exact fixed bodies, error messages escaped as JSON
// strings, and the fixed 500 reply for values the writer cannot write.
#include "quillo/control/ControlResponse.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quillo::control;
using nlohmann::json;

TEST(ControlResponse, FixedBodiesAreByteExact)
{
    // The fixed bodies have a space after the colon, unlike the compact output of json() below, so
    // they are compared as text and not as parsed values.
    EXPECT_EQ(ControlResponse::ok(), (ControlResponse{200, R"({"status": "ok"})", "application/json"}));
    EXPECT_EQ(ControlResponse::notFound(), (ControlResponse{404, R"({"error": "Not found"})", "application/json"}));
    EXPECT_EQ(ControlResponse::error("Invalid JSON body", 400),
              (ControlResponse{400, R"({"error": "Invalid JSON body"})", "application/json"}));
}

// The body is the exact expected reply text. In the raw strings a backslash is a real character,
// so \n there means the two-character JSON escape.
struct EscapeCase {
    const char *name;
    std::string message;
    std::string body;
};

class ControlResponseEscaping : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(ControlResponseEscaping, MessageRoundTripsAsAJsonString)
{
    const auto &c = GetParam();
    const auto reply = ControlResponse::error(c.message, 418);
    EXPECT_EQ(reply.status, 418);
    EXPECT_EQ(reply.body, c.body);
    // With exceptions turned off, a parse failure comes back as a discarded value. The assertion
    // must precede at(), which needs an object.
    const auto parsed = json::parse(reply.body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << reply.body;
    EXPECT_EQ(parsed.at("error"), c.message);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ControlResponseEscaping,
    ::testing::Values(
        EscapeCase{"quotation_mark", R"(Unknown permission type: a"b)", R"({"error": "Unknown permission type: a\"b"})"},
        EscapeCase{"backslash", R"(C:\path)", R"({"error": "C:\\path"})"},
        EscapeCase{"line_feed_and_tab", "a\nb\tc", R"({"error": "a\nb\tc"})"},
        EscapeCase{"other_control_character", std::string("x\x01y"), R"({"error": "x\u0001y"})"},
        EscapeCase{"non_ascii_left_as_is", "Mikrofon für 🌐", R"({"error": "Mikrofon für 🌐"})"},
        EscapeCase{"solidus_left_as_is", "/api/hotwords", R"({"error": "/api/hotwords"})"}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(ControlResponse, IllFormedUtf8InAnErrorMessageStillGivesValidJson)
{
    // The byte 0xFF cannot occur in UTF-8. It is replaced by U+FFFD, whose three bytes EF BF BD
    // are expected below, and the text around it is kept.
    const auto reply = ControlResponse::error("bad \xff byte", 500);
    const auto parsed = json::parse(reply.body, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed.at("error"), "bad \xEF\xBF\xBD byte");
}

TEST(ControlResponse, JsonIsCompactWithTheAskedStatus)
{
    // The outer list of name and value pairs becomes an object, the inner list of three mixed
    // values an array. Compact means no space after a colon or comma, while the space inside "x y"
    // stays.
    const auto reply = ControlResponse::json({{"a", 1}, {"b", {true, nullptr, "x y"}}}, 201);
    EXPECT_EQ(reply.status, 201);
    EXPECT_EQ(reply.contentType, "application/json");
    EXPECT_EQ(reply.body, R"({"a":1,"b":[true,null,"x y"]})");
}

struct UnwritableCase {
    const char *name;
    json value;
};

class ControlResponseUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(ControlResponseUnwritable, GivesTheFixed500WhateverStatusWasAsked)
{
    const auto reply = ControlResponse::json(GetParam().value, 201);
    // The asked 201 is dropped along with the value, so a caller never sees a success status on
    // the failure body.
    EXPECT_EQ(reply, (ControlResponse{500, R"({"error": "JSON encoding failed"})", "application/json"}));
}

// JSON has no form for infinity or NaN, at the top or nested. In the last case 0xC3 opens a
// two-byte sequence but "(" is no continuation byte. Unlike error(), json() does not replace such
// text but gives up the whole reply.
INSTANTIATE_TEST_SUITE_P(
    Values, ControlResponseUnwritable,
    ::testing::Values(UnwritableCase{"infinity", {{"x", std::numeric_limits<double>::infinity()}}},
                      UnwritableCase{"nan_deep_in_an_array", {{"x", {1, {{"y", std::nan("")}}}}}},
                      UnwritableCase{"negative_infinity_at_top", json(-std::numeric_limits<double>::infinity())},
                      UnwritableCase{"ill_formed_utf8_text", {{"name", "\xc3("}}}),
    [](const auto &row) { return std::string(row.param.name); });
