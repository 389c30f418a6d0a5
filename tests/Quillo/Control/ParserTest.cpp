// The request parser: whole requests from any split of their bytes, bodies
// kept byte for byte, Content-Length and Expect, the size bound, and what
// the end of the peer's sending leaves.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillo/bridge/Overloaded.h"
#include "quillo/control/HttpRequestParser.h"

using namespace quillo;
using namespace quillo::control;

namespace {

using Parser = HttpRequestParser;

// Feeds `bytes` in chunks of `step` bytes (the whole at once for 0).
Parser::Outcome feedInSteps(Parser &parser, const std::string &bytes, std::size_t step)
{
    // Handled apart because the loop below would never advance with a step of 0.
    if (step == 0)
        return parser.feed(bytes);
    Parser::Outcome outcome = Parser::NeedMore{};
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        // substr shortens the last chunk when fewer than step bytes remain.
        outcome = parser.feed(std::string_view(bytes).substr(at, step));
        // Stops at the first settled outcome, so any remaining bytes are not fed.
        if (!std::holds_alternative<Parser::NeedMore>(outcome))
            break;
    }
    return outcome;
}

// The body is optional because the parser tells an empty body from none. A request whose header
// ended with a blank line has an empty one, as in the first case.
struct WholeCase {
    const char *name;
    std::string bytes;
    std::string method;
    std::string target;
    std::optional<std::string> body;
};

class ParserWholeRequest : public ::testing::TestWithParam<WholeCase> {};

TEST_P(ParserWholeRequest, SameRequestWhateverTheSplit)
{
    const auto &c = GetParam();
    // Step 1 puts every CR LF, and the blank line, across separate feeds. Step 0 is the reference
    // with everything in one.
    for (const std::size_t step : {0, 1, 2, 3, 7, 64}) {
        // A new parser for each split, since a settled one keeps returning its first result.
        Parser parser;
        auto outcome = feedInSteps(parser, c.bytes, step);
        const auto *request = std::get_if<HttpRequest>(&outcome);
        ASSERT_NE(request, nullptr) << "step " << step;
        EXPECT_EQ(request->method, c.method) << "step " << step;
        EXPECT_EQ(request->target, c.target) << "step " << step;
        EXPECT_EQ(request->body, c.body) << "step " << step;
    }
}

// In the third case the body counts 3 + 4 + 3 + 2 + 5 = 17 bytes, and its own blank line must not
// be taken for the end of the header. The fourth body is one character but two bytes. Spaces
// around a length are ignored, and a repeated length is accepted when both values agree.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserWholeRequest,
    ::testing::Values(
        WholeCase{"get_without_body", "GET /health HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n", "GET", "/health", ""},
        WholeCase{"runs_of_spaces_and_leading_spaces", "  GET   /api/status?x=1   HTTP/1.1\r\n\r\n", "GET",
                  "/api/status?x=1", ""},
        WholeCase{"body_with_blank_line_and_crlf_pairs",
                  "POST /api/hotwords/import HTTP/1.1\r\nContent-Length: 17\r\n\r\none\r\n\r\ntwo\r\nthree", "POST",
                  "/api/hotwords/import", "one\r\n\r\ntwo\r\nthree"},
        WholeCase{"length_counts_bytes", "PUT /x HTTP/1.1\r\ncontent-length: 2\r\n\r\n\xc3\xa9", "PUT", "/x",
                  "\xc3\xa9"},
        WholeCase{"bytes_past_the_length_are_not_body", "PUT /x HTTP/1.1\r\nContent-Length:  3 \r\n\r\nabcdef", "PUT",
                  "/x", "abc"},
        WholeCase{"same_length_twice", "PUT /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nz", "PUT",
                  "/x", "z"}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ParserBody, WithoutContentLengthTheBodyIsWhatCameWithTheHeader)
{
    Parser parser;
    // Without a length the request settles on the feed that ends the header, so the body depends
    // on how the bytes were split. That is why this is not a case of the table above.
    auto outcome = parser.feed("PUT /api/settings HTTP/1.1\r\n\r\n{\"a\": 1}");
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(outcome));
    EXPECT_EQ(std::get<HttpRequest>(outcome).body, "{\"a\": 1}");
    // The request is settled: later bytes change nothing.
    auto again = parser.feed("more");
    EXPECT_EQ(std::get<HttpRequest>(again).body, "{\"a\": 1}");
}

TEST(ParserBody, TextKeepsEveryByteOfTheRequest)
{
    Parser parser;
    const std::string bytes = "POST /p HTTP/1.1\r\nContent-Length: 4\r\n\r\nbody";
    auto outcome = parser.feed(bytes + "extra");
    const auto &request = std::get<HttpRequest>(outcome);
    // The kept text ends where the announced body ends, so "extra" is not part of it.
    EXPECT_EQ(request.text, bytes);
    ASSERT_EQ(request.headers.size(), 1u);
    // Stored names keep the spelling they were sent with, while headerValues ignores case when it
    // looks them up.
    EXPECT_EQ(request.headers[0].first, "Content-Length");
    EXPECT_EQ(request.headerValues("CONTENT-length"), std::vector<std::string_view>{"4"});
}

TEST(ParserContinue, AskedOnceWhenTheBodyIsStillToCome)
{
    Parser parser;
    // The value is matched without regard to case: this test sends "100-Continue", the next one
    // "100-continue".
    auto head = parser.feed("POST /p HTTP/1.1\r\nExpect: 100-Continue\r\nContent-Length: 3\r\n\r\n");
    ASSERT_TRUE(std::holds_alternative<Parser::NeedMore>(head));
    EXPECT_TRUE(std::get<Parser::NeedMore>(head).sendContinue);
    auto part = parser.feed("a");
    // The body is still incomplete here, but the go-ahead is asked for only once, so a caller can
    // act on the flag each time it is set.
    EXPECT_FALSE(std::get<Parser::NeedMore>(part).sendContinue);
    auto rest = parser.feed("bc");
    EXPECT_EQ(std::get<HttpRequest>(rest).body, "abc");
}

TEST(ParserContinue, NotAskedWhenTheBodyCameWithTheHeader)
{
    Parser parser;
    auto outcome = parser.feed("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 1\r\n\r\nx");
    EXPECT_TRUE(std::holds_alternative<HttpRequest>(outcome));
}

struct RefusedCase {
    const char *name;
    std::string bytes;
    int status;
};

class ParserRefused : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(ParserRefused, RefusedAsSoonAsItShows)
{
    const auto &c = GetParam();
    Parser parser;
    auto outcome = parser.feed(c.bytes);
    ASSERT_TRUE(std::holds_alternative<Parser::Refused>(outcome));
    EXPECT_EQ(std::get<Parser::Refused>(outcome).status, c.status);
    // A refusal is final: a well-formed request fed afterwards does not revive the parser.
    EXPECT_TRUE(std::holds_alternative<Parser::Refused>(parser.feed("GET / HTTP/1.1\r\n\r\n")));
}

// A length that is too large is refused from the header alone, before any body byte. The
// twenty-digit one exceeds 18446744073709551615, the largest 64-bit value, and counts as
// malformed, hence 400 and not 413. The oversized header never ends its line, so its size has to
// be checked while the header is still incomplete.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParserRefused,
    ::testing::Values(
        RefusedCase{"method_alone", "GET\r\n", 400}, RefusedCase{"blank_request_line", "   \r\n", 400},
        RefusedCase{"length_not_a_number", "PUT /x HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        RefusedCase{"negative_length", "PUT /x HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        RefusedCase{"two_lengths_that_differ", "PUT /x HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
                    400},
        RefusedCase{"announced_too_large", "PUT /x HTTP/1.1\r\nContent-Length: 65537\r\n\r\n", 413},
        RefusedCase{"huge_length", "PUT /x HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n", 400},
        RefusedCase{"header_too_large", "GET /x HTTP/1.1\r\nX: " + std::string(70000, 'a'), 413},
        RefusedCase{"body_without_length_too_large", "PUT /x HTTP/1.1\r\n\r\n" + std::string(65536, 'a'), 413}),
    [](const auto &param) { return std::string(param.param.name); });

TEST(ParserLimit, ExactlyTheLimitIsServed)
{
    const std::string prefix = "PUT /x HTTP/1.1\r\nContent-Length: ";
    // Five digits of length, then the blank line.
    const std::size_t bodySize = Parser::kMaxRequestBytes - prefix.size() - 5 - 4;
    const std::string head = prefix + std::to_string(bodySize) + "\r\n\r\n";
    // Guards the assumption of five digits: if the limit changed so that the length had another
    // number of digits, the sum would no longer match.
    ASSERT_EQ(head.size() + bodySize, Parser::kMaxRequestBytes);
    Parser parser;
    auto outcome = parser.feed(head + std::string(bodySize, 'b'));
    ASSERT_TRUE(std::holds_alternative<HttpRequest>(outcome));
    Parser over;
    // One byte more in the announced length is refused without the body being sent.
    const std::string longer = prefix + std::to_string(bodySize + 1) + "\r\n\r\n";
    EXPECT_EQ(std::get<Parser::Refused>(over.feed(longer)).status, 413);
}

TEST(ParserFinish, WhatTheEndOfSendingLeaves)
{
    {
        Parser parser;
        // Nothing was ever sent, so there is no request to refuse.
        EXPECT_TRUE(std::holds_alternative<Parser::Abandoned>(parser.finish()));
    }
    {
        // The request line and one CR LF, no blank line: a request without a body.
        Parser parser;
        EXPECT_TRUE(std::holds_alternative<Parser::NeedMore>(parser.feed("GET /health HTTP/1.1\r\nHost: h\r\n")));
        auto outcome = parser.finish();
        const auto &request = std::get<HttpRequest>(outcome);
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.target, "/health");
        EXPECT_EQ(request.headerValues("host"), std::vector<std::string_view>{"h"});
        // No blank line came, so there is no body at all, unlike the empty one of a finished
        // header.
        EXPECT_EQ(request.body, std::nullopt);
    }
    {
        Parser parser;
        (void)parser.feed("GET");
        // Unlike an empty connection, a started request line without a target gets an answer.
        EXPECT_EQ(std::get<Parser::Refused>(parser.finish()).status, 400);
    }
    {
        // The header ended but the announced body did not come: nothing to answer.
        Parser parser;
        (void)parser.feed("PUT /x HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
        EXPECT_TRUE(std::holds_alternative<Parser::Abandoned>(parser.finish()));
    }
    {
        // A settled request stays what it was.
        Parser parser;
        (void)parser.feed("GET /a HTTP/1.1\r\n\r\n");
        EXPECT_EQ(std::get<HttpRequest>(parser.finish()).target, "/a");
    }
}

TEST(ParserRequestLine, SplitsAtRunsOfSpaces)
{
    // Leading spaces are skipped and a run of spaces separates like a single one. The protocol
    // version is not part of the result.
    EXPECT_EQ(parseRequestLine(" GET  /a  HTTP/1.1"), (std::pair<std::string, std::string>{"GET", "/a"}));
    EXPECT_EQ(parseRequestLine("GET /a\r\nHost: x"), (std::pair<std::string, std::string>{"GET", "/a"}));
    EXPECT_EQ(parseRequestLine("GET"), std::nullopt);
    // Only the text before the first CR LF counts, so the "/a" on the second line cannot serve as
    // the missing target.
    EXPECT_EQ(parseRequestLine("GET\r\n/a b"), std::nullopt);
    EXPECT_EQ(parseRequestLine(""), std::nullopt);
}

} // namespace
