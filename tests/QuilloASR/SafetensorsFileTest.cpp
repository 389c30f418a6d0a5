/*
 * Checks reading of the safetensors layout: an 8-byte little-endian header length, a JSON header,
 * then the tensor data. One test sends a file from the writer through disk and back, another opens
 * a path that does not exist, and a table of damaged byte images goes straight to the in-memory
 * parser. Failures come back as error values with a kind and a message, so the tests look at both
 * instead of catching exceptions.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "quillo/asr/SafetensorsFile.h"
#include "quillo/testing/TempFolder.h"

using namespace quillo::asr;

namespace {

// The span borrows the string's storage, so the string must outlive whatever reads the bytes.
std::span<const std::byte> asBytes(const std::string &s)
{
    return {reinterpret_cast<const std::byte *>(s.data()), s.size()};
}

// A file with the given header text and `dataBytes` bytes of payload.
std::string withHeader(const std::string &header, std::size_t dataBytes)
{
    // Filled byte by byte, lowest first, so the result does not depend on the machine's byte
    // order: the header "[]" gives 2 followed by seven zeros.
    std::string out(8, '\0');
    const std::uint64_t n = header.size();
    for (int i = 0; i < 8; ++i)
        out[static_cast<std::size_t>(i)] = static_cast<char>((n >> (8 * i)) & 0xff);
    return out + header + std::string(dataBytes, '\x01');
}

std::string goodFile()
{
    SafetensorsWriter w;
    const float values[6] = {1, 2, 3, 4, 5, 6};
    const std::uint8_t codes[3] = {7, 8, 9};
    // Added before "a.scales" on purpose, so that the reader's order by name differs from the
    // order of adding.
    w.add("b.weight", SafetensorsDType::F32, {2, 3}, {reinterpret_cast<const std::byte *>(values), sizeof values});
    w.add("a.scales", SafetensorsDType::U8, {3}, {reinterpret_cast<const std::byte *>(codes), sizeof codes});
    w.setMetadata("format", "mlx");
    // Serialized while the local arrays are still alive, since the spans given to the writer point
    // into them.
    return w.serialize();
}

} // namespace

TEST(SafetensorsFile, ReadsWhatTheWriterWrites)
{
    quillo::testing::TempFolder dir;
    {
        // The inner block closes the stream, which flushes the bytes to disk before the file is
        // opened for reading.
        std::ofstream out(dir / "m.safetensors", std::ios::binary);
        out << goodFile();
    }
    auto file = SafetensorsFile::open(dir / "m.safetensors");
    ASSERT_TRUE(file) << file.error().description();
    ASSERT_EQ(file->tensors().size(), 2u);
    EXPECT_EQ(file->tensors()[0].name, "a.scales"); // sorted by name
    const SafetensorsTensor *b = file->find("b.weight");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->shape, (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(b->elementCount(), 6);
    float last = 0;
    // Byte 20 is where the sixth 4-byte float starts. The bytes are copied out because file data
    // need not be aligned for a float.
    std::memcpy(&last, b->data.data() + 20, 4);
    EXPECT_EQ(last, 6.0f);
    EXPECT_EQ(file->metadata().at("format"), "mlx");
    EXPECT_EQ(file->find("missing"), nullptr);
}

TEST(SafetensorsFile, MissingFileIsAnOpenError)
{
    quillo::testing::TempFolder dir;
    auto file = SafetensorsFile::open(dir / "none.safetensors");
    ASSERT_FALSE(file);
    // A kind of its own, so callers can tell an absent file from a damaged one, which gives
    // ModelLoadFailed.
    EXPECT_EQ(file.error().kind, Qwen3ASRErrorKind::FileOpenFailed);
}

struct BadFileCase {
    const char *name;
    std::string bytes;
    // Just a fragment of the message, so that the rest of the wording may change.
    const char *messagePart;
};

class MalformedSafetensorsTest : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(MalformedSafetensorsTest, ClearError)
{
    // A reference, which keeps the bytes in the parameter alive while the parsed result may still
    // point at them.
    const auto &c = GetParam();
    auto file = SafetensorsFile::fromBytes(asBytes(c.bytes), "m.safetensors");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().kind, Qwen3ASRErrorKind::ModelLoadFailed);
    const std::string text = file.error().description();
    // rfind with position 0 can match just at the start, so this is a prefix test; the file name
    // in it is the label passed to fromBytes.
    EXPECT_EQ(text.rfind("Model load failed: Failed to load weights: m.safetensors: ", 0), 0u) << text;
    EXPECT_NE(text.find(c.messagePart), std::string::npos) << text;
}

// Most rows break one rule and keep the rest valid. Twenty bytes leave 12 for a header that claims
// more. F16 [4] needs 4 * 2 = 8 bytes but its range spans 16. The dimensions 4294967296 *
// 4294967296 make 2^64, which wraps to 0 in 64 bits, so the product has to be checked before it is
// used. The overlapping tensors have correct sizes of 8 bytes each but share bytes 4 to 7.
INSTANTIATE_TEST_SUITE_P(
    Table, MalformedSafetensorsTest,
    ::testing::Values(
        BadFileCase{"empty_file", "", "shorter than its 8-byte header length"},
        BadFileCase{"truncated_length", std::string(5, '\0'), "shorter than its 8-byte header length"},
        BadFileCase{"truncated_header", goodFile().substr(0, 20), "runs past the end"},
        BadFileCase{"truncated_data", goodFile().substr(0, goodFile().size() - 4), "past the end of the data"},
        BadFileCase{"header_not_json", withHeader("{not json", 0), "not a JSON object"},
        BadFileCase{"header_is_array", withHeader("[]", 0), "not a JSON object"},
        BadFileCase{"offsets_past_end",
                    withHeader(R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8000]}})", 8), "past the end"},
        BadFileCase{"offsets_reversed",
                    withHeader(R"({"w":{"dtype":"F32","shape":[0],"data_offsets":[8,4]}})", 8), "end before they begin"},
        BadFileCase{"wrong_dtype_size",
                    withHeader(R"({"w":{"dtype":"F16","shape":[4],"data_offsets":[0,16]}})", 16),
                    "holds 16 bytes, but F16 [4] needs 8"},
        BadFileCase{"unknown_dtype", withHeader(R"({"w":{"dtype":"F12","shape":[1],"data_offsets":[0,2]}})", 2),
                    "unknown dtype"},
        BadFileCase{"negative_dimension",
                    withHeader(R"({"w":{"dtype":"U8","shape":[-1],"data_offsets":[0,1]}})", 1), "non-negative"},
        BadFileCase{"shape_overflows",
                    withHeader(R"({"w":{"dtype":"F32","shape":[4294967296,4294967296],"data_offsets":[0,8]}})", 8),
                    "larger than the file"},
        BadFileCase{"missing_offsets", withHeader(R"({"w":{"dtype":"F32","shape":[1]}})", 4),
                    "lacks dtype, shape or data_offsets"},
        BadFileCase{"overlapping_tensors",
                    withHeader(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
                               R"("b":{"dtype":"F32","shape":[2],"data_offsets":[4,12]}})",
                               12),
                    "overlap"}),
    [](const auto &i) { return std::string(i.param.name); });
