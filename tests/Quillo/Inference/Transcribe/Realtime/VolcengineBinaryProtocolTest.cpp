// Volcengine's binary frames: the client frames byte for byte, the server
// frame parser's checks and its raw DEFLATE payloads (made here with zlib),
// including one that inflates past the cap; the handshake's credential split.
#include <gtest/gtest.h>

#include <zlib.h>

#include <cctype>
#include <map>

#include "quillo/inference/transcribe/realtime/VolcengineBinaryProtocol.h"
#include "quillo/inference/transcribe/realtime/VolcengineHandshake.h"

using namespace quillo;
using namespace quillo::inference::transcribe::realtime;
using Protocol = VolcengineBinaryProtocol;

namespace {

// Test frames are written as hex text because they contain zero bytes, which would end a plain C
// string early; the hex digits themselves never do.
QByteArray bytes(const char *hex)
{
    return QByteArray::fromHex(hex);
}

// Raw DEFLATE (no zlib or gzip wrapper) of `data`; `windowBits` 15 gives the
// zlib-wrapped form instead.
QByteArray deflated(const QByteArray &data, int windowBits = -MAX_WBITS)
{
    // Zero-initialised so that the allocator callbacks are null when deflateInit2 reads them,
    // which makes zlib use its own allocator.
    z_stream stream{};
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns one. A negative windowBits is what makes zlib leave out the
    // header and checksum.
    EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY), Z_OK);
    // deflateBound needs the initialised stream, so it comes after deflateInit2. The buffer it
    // sizes holds the worst case, which lets the single Z_FINISH call below end the stream without
    // a loop.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))), '\0');
    // zlib's input pointer is non-const by default, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    // Cut to the bytes written; the zero padding left from the worst-case size would otherwise be
    // counted in the frame's payload size.
    out.truncate(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return out;
}

// A server frame of type 9 with the compression nibble and the payload.
QByteArray serverFrame(std::uint8_t compression, const QByteArray &payload)
{
    // The high nibble of the second byte is the message type, 9, and the low nibble the flags, 0,
    // so no sequence number comes before the size.
    QByteArray frame = bytes("1190");
    // Compression sits in the low nibble of the third byte: compression 1 gives 0x11.
    frame.append(static_cast<char>(0x10 | compression));
    frame.append('\0');
    // The size counts the payload as sent, so for a compressed payload it is the deflated length,
    // not the inflated one.
    const auto size = static_cast<std::uint32_t>(payload.size());
    // Big-endian, highest byte first: a size of 3200 (0x0c80) is appended as 00 00 0c 80.
    for (int shift = 24; shift >= 0; shift -= 8)
        frame.append(static_cast<char>((size >> shift) & 0xFF));
    return frame + payload;
}

// Each client frame is a four-byte header, a four-byte big-endian size and the payload. In the
// audio frames the second byte is 0x22 when the last-frame argument is true and 0x20 when it is
// false; the full request has 0x10 there and 0x10 again in the third byte.
TEST(VolcengineClientFrameTest, framesAreByteExact)
{
    // An empty final frame still carries its size field, as four zero bytes.
    EXPECT_EQ(Protocol::audioOnlyRequest({}, true).toHex(), "1122000000000000");
    // 3200 bytes is 0x0c80, which fills two bytes of the size field, so a wrong byte order would
    // show.
    const QByteArray audio(3200, '\x5a');
    EXPECT_EQ(Protocol::audioOnlyRequest(audio, false), bytes("1120000000000c80") + audio);
    EXPECT_EQ(Protocol::audioOnlyRequest(bytes("0102"), true).toHex(), "11220000000000020102");
    EXPECT_EQ(Protocol::fullClientRequest(bytes("7b7d")).toHex(), "11101000000000027b7d");
}

// `name` becomes the suffix of the generated test name, so it must be unique in its list and made
// of letters, digits and underscores. The two descriptions are compared word for word with the
// error's two text forms.
struct ParseFailureCase {
    const char *name;
    const char *hex;
    const char *description;
    const char *caseDescription;
};

class VolcengineParseFailureTest : public ::testing::TestWithParam<ParseFailureCase> {};

TEST_P(VolcengineParseFailureTest, refusesTheFrame)
{
    const auto &c = GetParam();
    const auto parsed = Protocol::parseServerFrame(bytes(c.hex));
    // Stops the test here on an unexpected success, because the lines below read the error.
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().describe(), c.description);
    EXPECT_EQ(parsed.error().caseDescription(), c.caseDescription);
}

// With a sequence flag the smallest frame is twelve bytes: header, sequence number and size, four
// each. The seven-, eight- and eleven-byte rows stop inside the sequence number, right after it,
// and one byte short of a full size. In the row with flags 3, the 7 is the sequence number and the
// 5 after it the size, against two bytes left. Compression 1 is a known method, yet bytes that do
// not inflate, or no bytes at all, give the same error as an unknown one.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineParseFailureTest,
    ::testing::Values(
        ParseFailureCase{"three_bytes", "119000", "Volcengine binary frame too short", "frameTooShort"},
        ParseFailureCase{"header_only_has_no_size", "11900000", "Volcengine binary frame too short", "frameTooShort"},
        ParseFailureCase{"sequence_flag_with_seven_bytes", "11910000000000", "Volcengine binary frame too short",
                         "frameTooShort"},
        ParseFailureCase{"sequence_flag_with_eight_bytes_has_no_size", "1191000000000001",
                         "Volcengine binary frame too short", "frameTooShort"},
        ParseFailureCase{"sequence_flag_with_eleven_bytes_has_no_size", "1191000000000001000000",
                         "Volcengine binary frame too short", "frameTooShort"},
        ParseFailureCase{"size_larger_than_the_rest", "900000000000000a01020304",
                         "Volcengine payload size mismatch: expected 10, got 4",
                         "payloadSizeMismatch(expected: 10, actual: 4)"},
        ParseFailureCase{"size_with_the_top_bit_is_large_not_negative", "9000000080000000010203",
                         "Volcengine payload size mismatch: expected 2147483648, got 3",
                         "payloadSizeMismatch(expected: 2147483648, actual: 3)"},
        ParseFailureCase{"size_after_the_sequence_number", "1193000000000007000000050102",
                         "Volcengine payload size mismatch: expected 5, got 2",
                         "payloadSizeMismatch(expected: 5, actual: 2)"},
        ParseFailureCase{"compression_two", "119012000000000141", "Volcengine unsupported compression method: 2",
                         "unsupportedCompression(2)"},
        ParseFailureCase{"compression_fifteen", "11901f000000000141", "Volcengine unsupported compression method: 15",
                         "unsupportedCompression(15)"},
        ParseFailureCase{"compression_one_with_bytes_that_are_not_deflate", "1190110000000004ffffffff",
                         "Volcengine unsupported compression method: 1", "unsupportedCompression(1)"},
        ParseFailureCase{"compression_one_with_an_empty_payload", "1190110000000000",
                         "Volcengine unsupported compression method: 1", "unsupportedCompression(1)"}),
    [](const auto &row) { return std::string(row.param.name); });

// `sequence` is nullopt when the flags announce no sequence number, which is distinct from a
// number that happens to be 0.
struct ParseCase {
    const char *name;
    const char *hex;
    std::uint8_t messageType;
    std::uint8_t flags;
    std::optional<std::int32_t> sequence;
    const char *payloadHex;
};

class VolcengineParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(VolcengineParseTest, readsTheFrame)
{
    const auto &c = GetParam();
    const auto parsed = Protocol::parseServerFrame(bytes(c.hex));
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a successful parse.
    ASSERT_TRUE(parsed) << parsed.error().describe();
    EXPECT_EQ(parsed->messageType, c.messageType);
    EXPECT_EQ(parsed->flags, c.flags);
    EXPECT_EQ(parsed->sequence, c.sequence);
    // toHex() gives lower-case digits, so the expected payloads must be written in lower case.
    EXPECT_EQ(parsed->payload.toHex(), c.payloadHex);
}

// The lowest flag bit decides whether a sequence number is present: flags 1 and 3 have one, 0 and
// 2 do not. The size may be smaller than what follows, as in the first row, where size 2 takes
// 7b7d and leaves 7e; only a size larger than the rest is refused. The smallest sequence is
// written as -2147483647 - 1 because 2147483648 does not fit a 32-bit int literal.
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineParseTest,
    ::testing::Values(
        ParseCase{"trailing_byte_is_ignored", "11900000000000027b7d7e", 9, 0, std::nullopt, "7b7d"},
        ParseCase{"sequence_number_then_size", "11930000000000070000000141", 9, 3, 7, "41"},
        // Byte 0 is never read: a type nibble there is not the message type.
        ParseCase{"type_nibble_in_byte_zero_is_ignored", "90000000000000027b7d7e", 0, 0, std::nullopt, "7b7d"},
        ParseCase{"sequence_all_ones_is_minus_one", "11910000ffffffff0000000141", 9, 1, -1, "41"},
        ParseCase{"negative_sequence_sign_extends", "119100008000000000000000", 9, 1, -2147483647 - 1, ""},
        ParseCase{"other_version_serialisation_and_reserved_bytes_are_accepted", "22f0f0ee0000000141", 15, 0,
                  std::nullopt, "41"},
        ParseCase{"error_type_with_last_flag", "11f2100000000000", 15, 2, std::nullopt, ""},
        ParseCase{"unknown_type_still_parses", "11b0000000000000", 11, 0, std::nullopt, ""}),
    [](const auto &row) { return std::string(row.param.name); });

// The text mixes multi-byte UTF-8 with ASCII, and the parsed payload must equal the original
// bytes, not the deflated ones that the frame's size counts.
TEST(VolcengineDeflateTest, rawDeflatePayloadIsInflated)
{
    const QByteArray json = R"({"result":{"text":"你好 world","utterances":[]}})";
    const auto parsed = Protocol::parseServerFrame(serverFrame(1, deflated(json)));
    ASSERT_TRUE(parsed) << parsed.error().describe();
    EXPECT_EQ(parsed->payload, json);
}

// The cap is inclusive. Together with the row that goes one byte past it below, this pins the
// limit to the exact byte.
TEST(VolcengineDeflateTest, payloadOfExactlyTheCapInflates)
{
    const QByteArray large(Protocol::kMaxInflatedPayloadBytes, 'a');
    const auto parsed = Protocol::parseServerFrame(serverFrame(1, deflated(large)));
    ASSERT_TRUE(parsed) << parsed.error().describe();
    EXPECT_EQ(parsed->payload.size(), Protocol::kMaxInflatedPayloadBytes);
}

// The payload is a function, not a value, so the large buffers are built only when their own test
// runs and not while the cases are being registered.
struct DeflateFailureCase {
    const char *name;
    QByteArray (*payload)();
};

class VolcengineDeflateFailureTest : public ::testing::TestWithParam<DeflateFailureCase> {};

// Output that is too large and input that is malformed are reported alike, as
// unsupportedCompression(1), so a caller cannot tell them apart by the error.
TEST_P(VolcengineDeflateFailureTest, failsAsAnInflationFailure)
{
    const auto parsed = Protocol::parseServerFrame(serverFrame(1, GetParam().payload()));
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error(), Protocol::ProtocolError::unsupportedCompression(1));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineDeflateFailureTest,
    ::testing::Values(
        // A few kilobytes on the wire that would take 17 MiB of memory.
        DeflateFailureCase{"inflates_past_the_cap",
                           [] { return deflated(QByteArray(Protocol::kMaxInflatedPayloadBytes + 1024 * 1024, '\0')); }},
        DeflateFailureCase{"one_byte_past_the_cap",
                           [] { return deflated(QByteArray(Protocol::kMaxInflatedPayloadBytes + 1, 'b')); }},
        DeflateFailureCase{"zlib_wrapper_is_not_raw_deflate", [] { return deflated("hello hello hello", MAX_WBITS); }},
        DeflateFailureCase{"stream_cut_short",
                           [] {
                               // The 200 repeated bytes make the text compress well. Its first
                               // half is a valid beginning with no end of stream, so the parser
                               // has to insist on reaching the end instead of returning what it
                               // has inflated so far.
                               auto whole = deflated(QByteArray("a fairly long text that compresses") + QByteArray(200, 'x'));
                               return whole.left(whole.size() / 2);
                           }}),
    [](const auto &row) { return std::string(row.param.name); });

// A missing credential and an empty one are separate inputs. On the expected side, nullopt means
// that the header is not sent at all.
struct CredentialCase {
    const char *name;
    std::optional<std::string> credential;
    std::optional<std::string> appKey;
    std::optional<std::string> accessKey;
};

class VolcengineCredentialTest : public ::testing::TestWithParam<CredentialCase> {};

TEST_P(VolcengineCredentialTest, splitsIntoTheKeyHeaders)
{
    const auto &c = GetParam();
    const auto keys = VolcengineHandshake::splitCredential(c.credential);
    EXPECT_EQ(keys.appKey, c.appKey);
    EXPECT_EQ(keys.accessKey, c.accessKey);

    // makeRequest takes the whole credential, so this checks that the headers it adds agree with
    // the split above.
    const auto request = VolcengineHandshake::makeRequest(QUrl("wss://speech.example/api/v3/sauc/bigmodel"), c.credential,
                                                          "CONNECT-ID");
    std::map<std::string, std::string> headers;
    for (const auto &[name, value] : request.headers)
        headers[name.toStdString()] = value.toStdString();
    // A key that is absent must leave its header out, not send it with an empty value.
    EXPECT_EQ(headers.count("X-Api-App-Key"), c.appKey ? 1u : 0u);
    EXPECT_EQ(headers.count("X-Api-Access-Key"), c.accessKey ? 1u : 0u);
    // at() throws when the header is missing, which fails the test just as a wrong value does.
    EXPECT_EQ(headers.at("X-Api-Resource-Id"), "volc.bigasr.sauc.duration");
    EXPECT_EQ(headers.at("X-Api-Connect-Id"), "CONNECT-ID");
    EXPECT_EQ(request.timeout, std::chrono::seconds(60));
}

// Leading colons are skipped, then the first colon after some text divides the two keys, and later
// colons stay in the access key: "::app:acc" gives app and acc, "app::acc" gives app and ":acc".
// When that does not leave two pieces, the credential is sent unchanged as the access key, its
// colons included, as with ":acc456" and "app123:".
INSTANTIATE_TEST_SUITE_P(
    Cases, VolcengineCredentialTest,
    ::testing::Values(
        CredentialCase{"app_and_access_key", "app123:acc456", "app123", "acc456"},
        CredentialCase{"second_colon_stays_in_the_access_key", "app:acc:ess", "app", "acc:ess"},
        CredentialCase{"double_colon_keeps_the_second_in_the_access_key", "app::acc", "app", ":acc"},
        CredentialCase{"only_colon_at_the_start_is_a_whole_access_key", ":acc456", std::nullopt, ":acc456"},
        CredentialCase{"only_colon_at_the_end_is_a_whole_access_key", "app123:", std::nullopt, "app123:"},
        CredentialCase{"leading_colon_dropped_before_two_pieces", ":app:acc", "app", "acc"},
        CredentialCase{"leading_colons_dropped_before_two_pieces", "::app:acc", "app", "acc"},
        CredentialCase{"no_colon_is_the_access_key", "token-only", std::nullopt, "token-only"},
        CredentialCase{"colons_only_are_sent_whole", "::", std::nullopt, "::"},
        CredentialCase{"empty_sends_neither", "", std::nullopt, std::nullopt},
        CredentialCase{"missing_sends_neither", std::nullopt, std::nullopt, std::nullopt}),
    [](const auto &row) { return std::string(row.param.name); });

TEST(VolcengineHandshakeTest, connectIdIsAFreshUpperCaseUuid)
{
    const auto first = VolcengineHandshake::makeConnectId();
    const auto second = VolcengineHandshake::makeConnectId();
    EXPECT_NE(first, second);
    // X stands for one hex digit and the dashes for themselves: 36 characters in groups of
    // 8-4-4-4-12, with no braces around them.
    const std::string pattern = "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX";
    // Must stop the test on a mismatch, since the loop indexes `first` by the pattern's length.
    ASSERT_EQ(first.size(), pattern.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        // Lower-case a to f is refused. The cast to unsigned char below is needed because isdigit
        // is undefined for negative char values.
        if (pattern[i] == '-')
            EXPECT_EQ(first[i], '-');
        else
            EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(first[i])) || (first[i] >= 'A' && first[i] <= 'F'))
                << first;
    }
}

TEST(VolcengineHandshakeTest, keyHeadersGoOnlyOverWssOrToThisMachine)
{
    const std::optional<std::string> key = "app:acc";
    EXPECT_TRUE(VolcengineHandshake::mayCarryCredential(QUrl("wss://speech.example/api/v3/sauc/bigmodel"), key));
    EXPECT_TRUE(VolcengineHandshake::mayCarryCredential(QUrl("ws://127.0.0.1:9/api"), key));
    EXPECT_TRUE(VolcengineHandshake::mayCarryCredential(QUrl("ws://localhost:9/api"), key));
    EXPECT_FALSE(VolcengineHandshake::mayCarryCredential(QUrl("ws://speech.example/api"), key));
    // Without a credential there is nothing to expose, so plain ws to a remote host is allowed. An
    // empty string counts as no credential, in line with the split, which yields neither key for
    // it.
    EXPECT_TRUE(VolcengineHandshake::mayCarryCredential(QUrl("ws://speech.example/api"), std::nullopt));
    EXPECT_TRUE(VolcengineHandshake::mayCarryCredential(QUrl("ws://speech.example/api"), std::string()));
}

} // namespace
