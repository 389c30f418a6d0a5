// The converter from OpenFst binary files: label shift, widened weights, stable
// input-label sort, non-final states, start state, symbol tables, and refusals.
#include <quillo/fstconvert/LibfstWriter.h>
#include <quillo/fstconvert/OpenFstReader.h>

#include <libfst/fst.h>

#include "support/FstImage.h"
#include "support/OpenFstTools.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

using namespace quillo::fstconvert;
using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

// Reads in binary mode, so no byte is translated. A file that cannot be opened gives an empty
// vector rather than an error, and the caller's own checks have to notice it.
std::vector<std::byte> readBytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::vector<std::byte> bytes(s.size());
    std::memcpy(bytes.data(), s.data(), s.size());
    return bytes;
}

// Sources are compiled by OpenFst's own tool, so the reader meets real files and not bytes built
// from the same assumptions. From there they go through readOpenFst, writeLibfstImage and the
// loader.
class ConvertTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder folder;
    OpenFstTools tools;

    // Compiles OpenFst text with fstcompile and returns the binary file's bytes.
    std::vector<std::byte> compileText(const std::string &text, const std::vector<std::string> &flags = {})
    {
        const auto source = folder / "in.txt";
        const auto binary = folder / "in.fst";
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the tool starts.
        std::ofstream(source) << text;
        std::vector<std::string> args = flags;
        args.push_back(source.string());
        args.push_back(binary.string());
        const ToolRun run = runTool(tools.compile, args, folder.path());
        // A failed run is reported with the tool's error output, but does not stop the test here.
        EXPECT_EQ(run.exitCode, 0) << run.errors;
        return readBytes(binary);
    }

    // Returns null after recording a failure, so callers assert on the result before using it.
    // Passing the image through Fst::fromImage also holds the writer to all the loader's rules,
    // such as sorted arcs.
    std::unique_ptr<Fst> convert(const std::vector<std::byte> &bytes)
    {
        auto read = readOpenFst(bytes);
        if (auto *failed = std::get_if<ReadFailure>(&read)) {
            ADD_FAILURE() << message(*failed);
            return nullptr;
        }
        LoadFailure refused;
        auto fst = Fst::fromImage(writeLibfstImage(std::get<SourceFst>(read)), &refused);
        EXPECT_TRUE(fst) << message(refused);
        return fst;
    }

    // Only the reader runs here, so a refusal has to come before anything is written. The
    // Truncated returned after an unexpected success is a filler; the expectation above it has
    // already failed the test.
    ReadError refusalOf(const std::vector<std::byte> &bytes)
    {
        auto read = readOpenFst(bytes);
        EXPECT_TRUE(std::holds_alternative<ReadFailure>(read));
        return std::holds_alternative<ReadFailure>(read) ? std::get<ReadFailure>(read).error : ReadError::Truncated;
    }
};

// By default fstcompile renumbers states in order of appearance, which would turn state 2 into 0.
// The flag keeps the written numbers, so the start differs from 0 and a converter that ignored it
// would be caught.
TEST_F(ConvertTest, ShiftsLabelsWidensWeightsAndSortsArcsStably)
{
    // State 2 is the start (the first line's source). Its arcs, in stored order:
    // a:x -> 0, eps:y -> 1, a:z -> 1, 0x01:eps -> 0.
    const auto fst = convert(compileText("2 0 97 120 0.1\n"
                                         "2 1 0 121 0.5\n"
                                         "2 1 97 122 -1.25\n"
                                         "2 0 1 0 2\n"
                                         "0 1 98 98\n"
                                         "1 0.75\n",
                                         {"--keep_state_numbering"}));
    ASSERT_TRUE(fst);
    EXPECT_EQ(fst->numStates(), 3u);
    EXPECT_EQ(fst->numArcs(), 5u);
    EXPECT_EQ(fst->start(), 2u);

    const StateRecord start = fst->state(2);
    ASSERT_EQ(start.numArcs, 4u);
    struct Expected {
        Label ilabel, olabel;
        double weight;
        StateId next;
    };
    // Weights are compared exactly: 0.1f widened is about 0.1000000015, so a plain 0.1 here would
    // not match.
    const Expected expected[] = {
        {0, 122, 0.5, 1},                 // epsilon stays 0, y (121) becomes 122, first by input
        {2, 0, 2.0, 0},                   // byte 1 becomes 2 and sorts before the a arcs
        {98, 121, double(0.1f), 0},       // the two a arcs keep their stored order
        {98, 123, -1.25, 1},
    };
    for (std::uint32_t k = 0; k < 4; ++k) {
        // arc() counts through the table of the whole transducer, so the state's firstArc has to
        // be added.
        const ArcRecord arc = fst->arc(start.firstArc + k);
        EXPECT_EQ(arc.ilabel, expected[k].ilabel) << k;
        EXPECT_EQ(arc.olabel, expected[k].olabel) << k;
        EXPECT_EQ(arc.weight, expected[k].weight) << k; // exactly the float, widened
        EXPECT_EQ(arc.nextstate, expected[k].next) << k;
    }
    EXPECT_EQ(fst->state(0).final, kWeightZero) << "non-final states get +infinity";
    EXPECT_EQ(fst->state(2).final, kWeightZero);
    EXPECT_EQ(fst->state(1).final, 0.75);
    EXPECT_EQ(fst->arc(fst->state(0).firstArc).ilabel, 99u);
}

TEST_F(ConvertTest, SkipsSymbolTables)
{
    // The keep flags below embed both tables in the binary file, and the reader must step over
    // them to reach the states. The labels still come out as the numbers plus one, 97 as 98. The
    // final line without a weight means 0.
    const auto symbols = folder / "syms.txt";
    std::ofstream(symbols) << "<eps> 0\na 97\nb 98\n";
    const auto fst = convert(compileText("0 1 a b 0.5\n1\n",
                                         {"--isymbols=" + symbols.string(), "--osymbols=" + symbols.string(),
                                          "--keep_isymbols", "--keep_osymbols"}));
    ASSERT_TRUE(fst);
    const ArcRecord arc = fst->arc(0);
    EXPECT_EQ(arc.ilabel, 98u);
    EXPECT_EQ(arc.olabel, 99u);
    EXPECT_EQ(fst->state(1).final, 0.0);
}

TEST_F(ConvertTest, KeepsAMissingStartAsNone)
{
    // Empty text compiles to a transducer with no states, whose start OpenFst stores as -1.
    const auto fst = convert(compileText(""));
    ASSERT_TRUE(fst);
    EXPECT_EQ(fst->numStates(), 0u);
    EXPECT_EQ(fst->start(), kNoState);
}

TEST_F(ConvertTest, RefusesOtherTransducerAndArcTypes)
{
    // The text is valid in both cases; only the type named in the header differs, and each kind
    // has its own reason.
    const auto logArcs = compileText("0 1 97 97 0.5\n1\n", {"--arc_type=log"});
    EXPECT_EQ(refusalOf(logArcs), ReadError::UnsupportedArcType);
    const auto constFst = compileText("0 1 97 97 0.5\n1\n", {"--fst_type=const"});
    EXPECT_EQ(refusalOf(constFst), ReadError::UnsupportedFstType);
}

// Byte offsets in a compiled "0 1 97 98 0.5\n1\n" file without symbol tables:
// header 66 bytes, then state 0 (final 4, count 8, one arc of 16), then state 1.
constexpr std::size_t kFirstArc = 66 + 12;

TEST_F(ConvertTest, RefusesBrokenFiles)
{
    const auto good = compileText("0 1 97 98 0.5\n1\n");
    // The patches below write at fixed offsets, so the test stops here if the layout is not the
    // expected 106 bytes.
    ASSERT_EQ(good.size(), 66u + 12 + 16 + 12);
    ASSERT_TRUE(convert(good));

    // Changes one field in a fresh copy, so each case has a single fault. The type of the value
    // decides how many bytes are overwritten, which is why every call spells it out.
    auto patched = [&](std::size_t at, auto value) {
        auto bytes = good;
        std::memcpy(bytes.data() + at, &value, sizeof value);
        return bytes;
    };
    auto truncated = good;
    truncated.pop_back();
    EXPECT_EQ(refusalOf(truncated), ReadError::Truncated);
    EXPECT_EQ(refusalOf({good.begin(), good.begin() + 3}), ReadError::Truncated);
    EXPECT_EQ(refusalOf(patched(0, std::int32_t(0x12345678))), ReadError::BadMagic);
    // The magic number takes 4 bytes, then come the names "vector" (4 + 6) and "standard" (4 + 8)
    // with their lengths, which puts the version at 26. Flags (4) and properties (8) follow, then
    // the start at 42 and the state count at 50.
    EXPECT_EQ(refusalOf(patched(26, std::int32_t(9))), ReadError::UnsupportedVersion);
    // The file has states 0 and 1, so 2 is the first start out of range.
    EXPECT_EQ(refusalOf(patched(42, std::int64_t(2))), ReadError::StartOutOfRange);
    EXPECT_EQ(refusalOf(patched(50, std::int64_t(-3))), ReadError::NegativeCount);
    // 2^40 states do not fit in a 32-bit state number, whatever the file size. The 1000 of the
    // next case would fit, but the file ends after two states.
    EXPECT_EQ(refusalOf(patched(50, std::int64_t(1) << 40)), ReadError::TooManyStates);
    EXPECT_EQ(refusalOf(patched(50, std::int64_t(1000))), ReadError::Truncated);
    // Counting back from the first arc, the arc count lies at -8 and the final weight of state 0
    // at -12. Within the arc, the input label is at 0, the weight at 8 and the next state at 12.
    EXPECT_EQ(refusalOf(patched(kFirstArc - 8, std::int64_t(1) << 50)), ReadError::Truncated);
    EXPECT_EQ(refusalOf(patched(kFirstArc, std::int32_t(-1))), ReadError::NegativeLabel);
    EXPECT_EQ(refusalOf(patched(kFirstArc + 8, std::numeric_limits<float>::quiet_NaN())), ReadError::NanWeight);
    EXPECT_EQ(refusalOf(patched(kFirstArc + 12, std::int32_t(2))), ReadError::NextStateOutOfRange);
    EXPECT_EQ(refusalOf(patched(kFirstArc - 12, std::numeric_limits<float>::quiet_NaN())), ReadError::NanWeight);
}

#ifdef QUILLO_SHARED_ITN_DIR
// The committed assets are exactly what the converter makes of the sources.
TEST_F(ConvertTest, ReproducesTheShippedItnTransducersByteForByte)
{
    // A deliberate change to the written image has to come with regenerated .libfst.fst files, or
    // this comparison fails.
    for (const std::string name : {"zh_itn_tagger", "zh_itn_verbalizer"}) {
        const auto source = readBytes(std::filesystem::path(QUILLO_SHARED_ITN_DIR) / (name + ".fst"));
        const auto shipped = readBytes(std::filesystem::path(QUILLO_ITN_BUILD_DIR) / (name + ".libfst.fst"));
        auto read = readOpenFst(source);
        ASSERT_TRUE(std::holds_alternative<SourceFst>(read)) << name;
        EXPECT_TRUE(writeLibfstImage(std::get<SourceFst>(read)) == shipped) << name;
    }
}
#endif

} // namespace
