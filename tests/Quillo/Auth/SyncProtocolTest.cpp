/*
 * Checks the pieces a sync connection is built from, without opening a socket. They cover deriving
 * the socket address from a backend address, converting between plain JSON and the wire form that
 * wraps 64-bit integers, bytes and special floats, building client messages, parsing server
 * messages, and the retry delay. The message tests rest on the value encoding: timestamps and
 * integers travel as base64 text and come back as numbers. Most tests are tables whose failure
 * output names the row.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "quillo/auth/BackendClient.h"
#include "quillo/auth/ConvexValue.h"
#include "quillo/auth/SyncProtocol.h"

using namespace quillo;
using namespace quillo::auth;
using nlohmann::json;

namespace {

TEST(SyncSocketURLTest, SecureOrLoopbackOnlyAndThePathPrefixKept)
{
    struct Row {
        const char *address;
        const char *socket; // empty: no socket
    };
    const std::vector<Row> rows = {
        {"https://happy-otter-123.convex.cloud", "wss://happy-otter-123.convex.cloud/api/1.17.0/sync"},
        {"https://backend.example.com/prefix/", "wss://backend.example.com/prefix/api/1.17.0/sync"},
        {"https://backend.example.com:8443/a/b?x=1#f", "wss://backend.example.com:8443/a/b/api/1.17.0/sync"},
        {"http://127.0.0.1:3210", "ws://127.0.0.1:3210/api/1.17.0/sync"},
        {"http://localhost:3210", "ws://localhost:3210/api/1.17.0/sync"},
        {"http://[::1]:3210", "ws://[::1]:3210/api/1.17.0/sync"},
        {"wss://backend.example.com", "wss://backend.example.com/api/1.17.0/sync"},
        // an identity token never crosses plain ws to another host
        {"http://backend.example.com", ""},
        {"ws://backend.example.com", ""},
        {"http://192.0.2.7:3210", ""},
        {"ftp://127.0.0.1", ""},
        {"", ""},
    };
    for (const auto &row : rows) {
        const auto socket = syncSocketURL(QUrl(row.address));
        if (std::string(row.socket).empty())
            EXPECT_FALSE(socket.has_value()) << row.address;
        else
            EXPECT_EQ(socket.value_or(QUrl()).toString().toStdString(), row.socket) << row.address;
    }
}

TEST(ConvexValueTest, SixtyFourBitValuesInTheirWireForm)
{
    // 8 little-endian bytes in standard base64
    EXPECT_EQ(encodeConvexU64(0), "AAAAAAAAAAA=");
    EXPECT_EQ(encodeConvexU64(1), "AQAAAAAAAAA=");
    // The lowest byte goes first: the bytes are 08 07 06 05 04 03 02 01, and "CAcG" is the first
    // three.
    EXPECT_EQ(encodeConvexU64(0x0102030405060708ull), "CAcGBQQDAgE=");
    EXPECT_EQ(decodeConvexU64("CAcGBQQDAgE="), 0x0102030405060708ull);
    EXPECT_EQ(decodeConvexU64("AQAAAAAAAAA="), 1u);
    // This is valid base64, so it is the length that gets it refused.
    EXPECT_EQ(decodeConvexU64("AQAAAA=="), std::nullopt) << "4 bytes";
    EXPECT_EQ(decodeConvexU64("not base64!"), std::nullopt);

    // 1900000000 is 0x713FB300, so the bytes are 00 B3 3F 71 followed by four zeros.
    EXPECT_EQ(convexInteger(1900000000), (json{{"$integer", "ALM/cQAAAAA="}}));
    // Two's complement makes -1 eight FF bytes. Ten "/" carry 60 one bits, and "8" carries the
    // last four plus two zero bits of padding.
    EXPECT_EQ(convexInteger(-1), (json{{"$integer", "//////////8="}}));
}

TEST(ConvexValueTest, DecodingTable)
{
    struct Row {
        const char *name;
        json wire;
        json plain;
    };
    // Wrapped integers are found at any depth, here as an object member and inside a list, and
    // come back as ordinary numbers.
    const std::vector<Row> rows = {
        {"plain values stay", json{{"status", "ok"}, {"n", 2.5}, {"list", {1, "a", nullptr, true}}},
         json{{"status", "ok"}, {"n", 2.5}, {"list", {1, "a", nullptr, true}}}},
        {"integers anywhere", json{{"refreshAfter", convexInteger(1900000000)}, {"l", {convexInteger(-5)}}},
         json{{"refreshAfter", 1900000000}, {"l", {-5}}}},
        {"bytes", json{{"$bytes", "AQID"}}, json::binary({1, 2, 3})},
    };
    for (const auto &row : rows) {
        const auto plain = fromConvexJson(row.wire);
        ASSERT_TRUE(plain.has_value()) << row.name << ": " << plain.error();
        EXPECT_EQ(*plain, row.plain) << row.name;
        // If decoding fails, value_or gives JSON null, which equals no row's plain value, so the
        // check fails without reading a missing value.
        EXPECT_EQ(fromConvexJson(toConvexJson(row.plain)).value_or(json()), row.plain) << row.name << " round trip";
    }
    // NaN needs its own check because it does not equal itself, so the table's comparison could
    // not succeed for it.
    const auto nan = fromConvexJson(toConvexJson(json(std::numeric_limits<double>::quiet_NaN())));
    ASSERT_TRUE(nan.has_value());
    EXPECT_TRUE(std::isnan(nan->get<double>()));
    // Infinity is 0x7FF0000000000000: six zero bytes, then F0 7F in little-endian order.
    EXPECT_EQ(toConvexJson(json(std::numeric_limits<double>::infinity())), (json{{"$float", "AAAAAAAA8H8="}}));

    // In turn: a number where text is needed, base64 of just 3 bytes, text that is not base64, a
    // $integer marker sharing its object with another key, and an unknown "$" key. The fourth is
    // nested, so an error deep inside must fail the whole value.
    for (const auto &bad : {json{{"$integer", 5}}, json{{"$integer", "AQAA"}}, json{{"$float", "?"}},
                            json{{"a", {{"$integer", "AQAAAAAAAAA="}, {"b", 1}}}}, json{{"$other", 1}}}) {
        EXPECT_FALSE(fromConvexJson(bad).has_value()) << bad.dump();
    }
}

TEST(SyncClientMessagesTest, ShapesOnTheWire)
{
    // With nothing to report, lastCloseReason is sent as null, while maxObservedTimestamp is left
    // out altogether.
    EXPECT_EQ(syncConnectMessage("0d7f", 0, std::nullopt, std::nullopt),
              (json{{"type", "Connect"}, {"sessionId", "0d7f"}, {"connectionCount", 0}, {"lastCloseReason", nullptr}}));
    EXPECT_EQ(syncConnectMessage("0d7f", 2, std::string("ServerClosed"), 1),
              (json{{"type", "Connect"},
                    {"sessionId", "0d7f"},
                    {"connectionCount", 2},
                    {"lastCloseReason", "ServerClosed"},
                    {"maxObservedTimestamp", "AQAAAAAAAAA="}}));
    EXPECT_EQ(syncAuthenticateMessage(std::string("jwt"), 3),
              (json{{"type", "Authenticate"}, {"tokenType", "User"}, {"value", "jwt"}, {"baseVersion", 3}}));
    // Without a token the type becomes None and there is no value member, not even a null one.
    EXPECT_EQ(syncAuthenticateMessage(std::nullopt, 0),
              (json{{"type", "Authenticate"}, {"tokenType", "None"}, {"baseVersion", 0}}));
    // The caller gives the base version alone; the new one is one higher, here 4 to 5. The
    // modifications keep their order, and the arguments object is wrapped in a list of one.
    EXPECT_EQ(syncModifyQuerySetMessage(
                  4, {SyncQueryAdd{7, "tokens:current", {{"machineId", "m"}}}, SyncQueryRemove{6}}),
              (json{{"type", "ModifyQuerySet"},
                    {"baseVersion", 4},
                    {"newVersion", 5},
                    {"modifications",
                     {{{"type", "Add"}, {"queryId", 7}, {"udfPath", "tokens:current"}, {"args", {{{"machineId", "m"}}}}},
                      {{"type", "Remove"}, {"queryId", 6}}}}}));
    // json::array is spelled out so that the arguments stay a one-element list; nlohmann otherwise
    // guesses between list and object from the shape of the braces.
    EXPECT_EQ(syncActionMessage(9, "tokens:heartbeat", {{"reason", "renew"}}),
              (json{{"type", "Action"},
                    {"requestId", 9},
                    {"udfPath", "tokens:heartbeat"},
                    {"args", json::array({{{"reason", "renew"}}})}}));
}

// Builds a version as the server sends it: the two counters as plain numbers, the timestamp as
// base64 text.
json version(std::uint64_t querySet, std::uint64_t identity, std::uint64_t ts)
{
    return {{"querySet", querySet}, {"identity", identity}, {"ts", encodeConvexU64(ts)}};
}

TEST(SyncServerMessagesTest, WellFormedMessagesAreRead)
{
    const json transition = {
        {"type", "Transition"},
        {"startVersion", version(0, 0, 0)},
        {"endVersion", version(1, 1, 42)},
        {"modifications",
         {{{"type", "QueryUpdated"},
           {"queryId", 0},
           {"value", {{"expiresAt", convexInteger(7)}}},
           {"logLines", json::array()},
           {"journal", nullptr}},
          {{"type", "QueryFailed"}, {"queryId", 1}, {"errorMessage", "boom"}, {"logLines", json::array()}, {"errorData", nullptr}},
          {{"type", "QueryRemoved"}, {"queryId", 2}}}}};
    // Dumping to text first sends the message through the JSON parser, as a received one would be.
    const auto read = parseSyncServerMessage(transition.dump());
    ASSERT_TRUE(read.has_value()) << read.error();
    const auto &t = std::get<SyncTransition>(*read);
    EXPECT_EQ(t.startVersion, (SyncStateVersion{0, 0, 0}));
    EXPECT_EQ(t.endVersion, (SyncStateVersion{1, 1, 42}));
    // The checks below index the list, so a wrong size has to end the test here. std::get also
    // checks the order, as it throws when an entry holds another kind.
    ASSERT_EQ(t.modifications.size(), 3u);
    // The value is already in plain form: the wrapped integer 7 has become the number 7.
    EXPECT_EQ(std::get<SyncQueryUpdated>(t.modifications[0]).value, (json{{"expiresAt", 7}}));
    EXPECT_EQ(std::get<SyncQueryFailed>(t.modifications[1]).errorMessage, "boom");
    EXPECT_EQ(std::get<SyncQueryRemoved>(t.modifications[2]).queryId, 2u);

    const auto ok = parseSyncServerMessage(
        R"({"type":"ActionResponse","requestId":3,"success":true,"result":{"status":"ok"},"logLines":[]})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(std::get<SyncActionResponse>(*ok).result, (json{{"status", "ok"}}));
    // The same result member has two meanings: with success true it is a value, with success false
    // it is the error text.
    const auto failed = parseSyncServerMessage(
        R"({"type":"ActionResponse","requestId":3,"success":false,"result":"Uncaught Error: no","logLines":[]})");
    ASSERT_TRUE(failed.has_value());
    EXPECT_FALSE(std::get<SyncActionResponse>(*failed).success);
    EXPECT_EQ(std::get<SyncActionResponse>(*failed).errorMessage, "Uncaught Error: no");
    EXPECT_TRUE(std::holds_alternative<SyncPing>(*parseSyncServerMessage(R"({"type":"Ping"})")));
    EXPECT_EQ(std::get<SyncAuthError>(*parseSyncServerMessage(R"({"type":"AuthError","error":"bad","baseVersion":0})")).error,
              "bad");
    // An unfamiliar type is not an error; it is passed on under its name.
    EXPECT_EQ(std::get<SyncOtherMessage>(*parseSyncServerMessage(R"({"type":"MutationResponse"})")).type,
              "MutationResponse");
}

TEST(SyncServerMessagesTest, MalformedMessagesGiveAClearError)
{
    struct Row {
        const char *text;
        const char *error;
    };
    // The texts are compared exactly, and their prefixes lead to the fault: message type, then
    // member, then field. When several things are wrong the first is reported: both timestamps in
    // the fifth row are one byte long, yet the error names startVersion. A failed action must
    // carry its result as text, so an object there is refused.
    const std::vector<Row> rows = {
        {"{not json", "the message is not JSON"},
        {"[1,2]", "the message is not an object"},
        {R"({"kind":"Ping"})", "the message has no type"},
        {R"({"type":"Transition","endVersion":{},"modifications":[]})", "Transition: startVersion is not an object"},
        {R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AQ=="},
             "endVersion":{"querySet":0,"identity":0,"ts":"AQ=="},"modifications":[]})",
         "Transition: startVersion: ts is not 8 bytes in base64"},
        {R"({"type":"Transition","startVersion":{"querySet":-1,"identity":0,"ts":"AAAAAAAAAAA="},
             "endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},"modifications":[]})",
         "Transition: startVersion: querySet is not a non-negative integer"},
        {R"({"type":"Transition","startVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},
             "endVersion":{"querySet":0,"identity":0,"ts":"AAAAAAAAAAA="},
             "modifications":[{"type":"QueryUpdated","queryId":0,"value":{"$integer":3}}]})",
         "Transition modification: value: $integer is not text"},
        {R"({"type":"ActionResponse","requestId":"1","success":true,"result":1})",
         "ActionResponse: requestId is not a non-negative integer"},
        {R"({"type":"ActionResponse","requestId":1,"success":"yes","result":1})",
         "ActionResponse: success is not a boolean"},
        {R"({"type":"ActionResponse","requestId":1,"success":false,"result":{}})", "ActionResponse: result is not text"},
        {R"({"type":"FatalError"})", "FatalError: error is not text"},
    };
    for (const auto &row : rows) {
        const auto read = parseSyncServerMessage(row.text);
        // Reading error() next is valid only if parsing failed, so a row that parses ends the
        // test.
        ASSERT_FALSE(read.has_value()) << row.text;
        EXPECT_EQ(read.error(), row.error) << row.text;
    }
}

TEST(BackendClientBackoffTest, DoublesUpToTheCap)
{
    using namespace std::chrono_literals;
    // The delay is the 1s base doubled once per failure, up to 16s: 3 failures give 8s, 4 reach
    // the cap and 5 stay on it. The row with 200 is there because doubling that often would
    // overflow the duration unless it stops at the cap.
    const std::vector<std::pair<unsigned, async::Duration>> rows = {
        {0, 1s}, {1, 2s}, {2, 4s}, {3, 8s}, {4, 16s}, {5, 16s}, {200, 16s}};
    for (const auto &[failures, delay] : rows)
        EXPECT_EQ(BackendClient::backoff(failures, 1s, 16s), delay) << failures;
}

} // namespace
