// Which .libfst.fst files the loader accepts, and why it refuses the others.
#include <libfst/c-api.h>
#include <libfst/fst.h>

#include "support/FstImage.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

// Three states: 0 -(eps:x)-> 1, 0 -(a:b)-> 1, 0 -(b:b)-> 2, 1 -(c:c)-> 2, state 2 final.
RawImage validImage()
{
    // The arcs of state 0 are listed out of label order here, yet the image holds them sorted by
    // input label: arc 0 is the epsilon arc, arcs 1 and 2 have labels 98 and 99, and arc 3 belongs
    // to state 1. The edits in the case table rely on these positions. A label is a byte value
    // plus one, so 99 is 'b', and 0 is left for epsilon.
    return rawImageOf({
        {kWeightZero, {{0.5, 98, 98, 1}, {0.25, 0, 121, 1}, {1.0, 99, 99, 2}}},
        {kWeightZero, {{0.0, 100, 100, 2}}},
        {0.0, {}},
    });
}

// One row of the table: a single edit to an otherwise valid image, and the outcome it must lead
// to.
struct LoadCase {
    const char *name;
    // Works on the records before they are turned into bytes. Clearing a table also brings its
    // count in the header to zero, while setting numStates or numArcs changes the count alone and
    // leaves the table as it was.
    std::function<void(RawImage &)> edit;
    std::optional<LoadError> refusal; // nothing: the file loads
    // A state number for errors in arc ranges, sort order and final weights, an arc number for
    // errors in next states and arc weights. A row without it leaves the reported index unchecked.
    std::optional<std::uint64_t> index = std::nullopt;
};

// GoogleTest finds this by argument-dependent lookup and prints the name when a case fails,
// instead of the raw bytes of the struct.
void PrintTo(const LoadCase &c, std::ostream *out)
{
    *out << c.name;
}

// The arc table comes last in an image without trailing bytes, so the byte dropped here belongs to
// the last arc.
std::vector<std::byte> truncatedByOne(const RawImage &image)
{
    auto bytes = bytesOf(image);
    bytes.pop_back();
    return bytes;
}

class LoadTable : public ::testing::TestWithParam<LoadCase> {};

// Each file goes through both Fst::load, which gives the reason, and the C function, which only
// gives -1. The two must agree on whether the file loads.
TEST_P(LoadTable, AcceptsOrRefusesWithReason)
{
    const LoadCase &c = GetParam();
    RawImage image = validImage();
    c.edit(image);
    quillo::testing::TempFolder folder;
    const auto path = folder / "case.libfst.fst";
    writeFile(path, bytesOf(image));

    LoadFailure failure;
    const auto fst = Fst::load(path.c_str(), &failure);
    const std::int32_t handle = fst_load(path.c_str());
    if (!c.refusal) {
        ASSERT_TRUE(fst) << message(failure);
        EXPECT_GE(handle, 0);
        // Frees the slot, so the accepted cases do not pile up live handles in the process.
        fst_free(std::uint32_t(handle));
        return;
    }
    EXPECT_FALSE(fst);
    EXPECT_EQ(handle, -1);
    EXPECT_EQ(failure.error, *c.refusal) << message(failure);
    if (c.index) {
        EXPECT_TRUE(failure.hasIndex);
        EXPECT_EQ(failure.index, *c.index);
    }
}

// NaN is the one kind of weight refused below; both infinities load.
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P(
    HandMadeFiles, LoadTable,
    ::testing::Values(
        LoadCase{"valid_file", [](RawImage &) {}, std::nullopt},
        LoadCase{"bytes_after_the_arc_table_are_ignored", [](RawImage &i) { i.trailingBytes = 7; }, std::nullopt},
        LoadCase{"reserved_bytes_are_ignored", [](RawImage &i) { i.reserved = 0xff; }, std::nullopt},
        LoadCase{"zero_states_with_start_none_is_the_empty_transducer",
                 [](RawImage &i) {
                     i.states.clear();
                     i.arcs.clear();
                     i.start = kNoState;
                 },
                 std::nullopt},
        LoadCase{"start_none_with_states", [](RawImage &i) { i.start = kNoState; }, std::nullopt},
        LoadCase{"infinite_final_and_arc_weights_are_weights",
                 [](RawImage &i) {
                     // Negative infinity as a final weight and positive infinity on an arc: a
                     // check for finite values would wrongly refuse this file.
                     i.states[0].final = -kWeightZero;
                     i.arcs[0].weight = kWeightZero;
                 },
                 std::nullopt},
        LoadCase{"wrong_magic", [](RawImage &i) { i.magic = 0x21545346; }, LoadError::BadMagic},
        LoadCase{"version_2", [](RawImage &i) { i.version = 2; }, LoadError::UnsupportedVersion},
        LoadCase{"version_0", [](RawImage &i) { i.version = 0; }, LoadError::UnsupportedVersion},
        LoadCase{"non_zero_flags", [](RawImage &i) { i.flags = 1; }, LoadError::UnsupportedFlags},
        LoadCase{"start_equal_to_num_states", [](RawImage &i) { i.start = 3; }, LoadError::StartOutOfRange},
        LoadCase{"zero_states_with_a_start", [](RawImage &i) {
                     // With no states even start 0 is out of range, the same limit as start 3 of 3
                     // states. Only kNoState fits an empty transducer.
                     i.states.clear();
                     i.arcs.clear();
                     i.start = 0;
                 },
                 LoadError::StartOutOfRange},
        LoadCase{"state_count_beyond_the_file", [](RawImage &i) { i.numStates = 4; }, LoadError::TruncatedTables},
        LoadCase{"arc_count_beyond_the_file", [](RawImage &i) { i.numArcs = 5; }, LoadError::TruncatedTables},
        LoadCase{"table_sizes_that_overflow_32_bits",
                 [](RawImage &i) { i.numStates = 0x10000000u; /* 16 x this wraps to 0 in 32 bits */ },
                 LoadError::TruncatedTables},
        LoadCase{"arc_range_past_the_arc_table", [](RawImage &i) { i.states[1].numArcs = 4; },
                 LoadError::ArcRangeOutsideTable, 1},
        LoadCase{"arc_range_that_overflows_32_bits",
                 [](RawImage &i) {
                     // In 32 bits 0xffffffff + 2 wraps to 1, which looks like a range inside the
                     // table of 4 arcs. The row passes only if the end of the range is computed
                     // without wrapping.
                     i.states[2].firstArc = 0xffffffffu;
                     i.states[2].numArcs = 2;
                 },
                 LoadError::ArcRangeOutsideTable, 2},
        LoadCase{"next_state_out_of_range", [](RawImage &i) { i.arcs[3].nextstate = 3; },
                 LoadError::NextStateOutOfRange, 3},
        LoadCase{"next_state_none", [](RawImage &i) { i.arcs[0].nextstate = kNoState; },
                 LoadError::NextStateOutOfRange, 0},
        LoadCase{"arcs_not_sorted_by_input_label", [](RawImage &i) { std::swap(i.arcs[1], i.arcs[2]); },
                 LoadError::ArcsNotSortedByInput, 0},
        LoadCase{"nan_final_weight", [](RawImage &i) { i.states[2].final = kNan; }, LoadError::NanFinalWeight, 2},
        LoadCase{"nan_arc_weight", [](RawImage &i) { i.arcs[2].weight = kNan; }, LoadError::NanArcWeight, 2}),
    [](const auto &row) { return std::string(row.param.name); });

class LoadFileTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder folder;

    // Writes the bytes to a file, expects both loaders to refuse it, and returns the reason so
    // that the caller can check it.
    LoadFailure refusalOf(const std::vector<std::byte> &bytes)
    {
        const auto path = folder / "file.libfst.fst";
        writeFile(path, bytes);
        LoadFailure failure;
        EXPECT_FALSE(Fst::load(path.c_str(), &failure));
        EXPECT_EQ(fst_load(path.c_str()), -1);
        return failure;
    }
};

TEST_F(LoadFileTest, RefusesAFileOneByteShorterThanItsTables)
{
    EXPECT_EQ(refusalOf(truncatedByOne(validImage())).error, LoadError::TruncatedTables);
}

TEST_F(LoadFileTest, RefusesFilesShorterThanTheHeader)
{
    auto bytes = bytesOf(validImage());
    // The cut keeps the beginning of a valid file, so its length is the only thing wrong with it.
    // An empty file gets the same reason, not OpenFailed.
    bytes.resize(23);
    EXPECT_EQ(refusalOf(bytes).error, LoadError::TooShortForHeader);
    EXPECT_EQ(refusalOf({}).error, LoadError::TooShortForHeader);
}

TEST_F(LoadFileTest, RefusesMissingPathsFoldersAndNull)
{
    // One LoadFailure serves all three loads, so each refusal has to overwrite the reason left by
    // the one before.
    LoadFailure failure;
    EXPECT_FALSE(Fst::load((folder / "missing.fst").c_str(), &failure));
    EXPECT_EQ(failure.error, LoadError::OpenFailed);
    // The folder exists, so the reason must be its kind and not a failure to open it.
    EXPECT_FALSE(Fst::load(folder.path().c_str(), &failure));
    EXPECT_EQ(failure.error, LoadError::NotARegularFile);
    EXPECT_FALSE(Fst::load(nullptr, &failure));
    EXPECT_EQ(failure.error, LoadError::NullPath);
    EXPECT_EQ(fst_load(nullptr), -1);
    EXPECT_EQ(fst_load(folder.path().c_str()), -1);
}

// The path is copied into a 1024-byte buffer with its NUL: 1023 bytes fit.
TEST_F(LoadFileTest, AcceptsA1023BytePathAndRefusesA1024BytePath)
{
    const auto file = folder / "f";
    writeFile(file, bytesOf(validImage()));
    const std::string tail = file.string();
    // Builds a path of exactly the given length that still names the same file: "/./././" stays at
    // the root, and the absolute tail follows. Many short "." components avoid the limit on the
    // length of one name. The length must exceed that of the tail, or the unsigned subtraction
    // below wraps.
    auto padded = [&](std::size_t length) {
        std::string path = "/";
        while (path.size() + 2 + tail.size() <= length)
            path += "./";
        // The loop adds two bytes at a time, so zero or one byte is left to fill. With a 20-byte
        // tail the prefix stops at 1003: nothing is missing for 1023, one slash for 1024. Repeated
        // slashes count as one.
        path += std::string(length - path.size() - tail.size(), '/');
        return path + tail;
    };
    const std::string fits = padded(1023);
    const std::string tooLong = padded(1024);
    ASSERT_EQ(fits.size(), 1023u);
    ASSERT_EQ(tooLong.size(), 1024u);

    const std::int32_t handle = fst_load(fits.c_str());
    EXPECT_GE(handle, 0);
    fst_free(std::uint32_t(handle));
    LoadFailure failure;
    EXPECT_FALSE(Fst::load(tooLong.c_str(), &failure));
    EXPECT_EQ(failure.error, LoadError::PathTooLong);
    EXPECT_EQ(fst_load(tooLong.c_str()), -1);
}

TEST_F(LoadFileTest, ReadsHeaderStatesAndArcsInPlace)
{
    const auto path = folder / "ok.libfst.fst";
    writeFile(path, bytesOf(validImage()));
    const auto fst = Fst::load(path.c_str());
    ASSERT_TRUE(fst);
    EXPECT_EQ(fst->numStates(), 3u);
    EXPECT_EQ(fst->numArcs(), 4u);
    EXPECT_EQ(fst->start(), 0u);
    // The records hold doubles and are read where they lie in the image, so its start has to be
    // aligned to 8 bytes.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(fst->image().data()) % 8, 0u);
    const StateRecord s0 = fst->state(0);
    EXPECT_EQ(s0.firstArc, 0u);
    EXPECT_EQ(s0.numArcs, 3u);
    const ArcRecord epsilon = fst->arc(0);
    EXPECT_EQ(epsilon.ilabel, 0u);
    EXPECT_EQ(epsilon.olabel, 121u);
    EXPECT_DOUBLE_EQ(epsilon.weight, 0.25);
    // The result is a half-open range of arcs. A missing label gives an empty range at the place
    // where it would be inserted: 97 falls between 0 and 98, hence (1, 1), and 200 lies past the
    // last arc, hence (3, 3).
    EXPECT_EQ(fst->arcsWithInput(s0, 98), std::make_pair(1u, 2u));
    EXPECT_EQ(fst->arcsWithInput(s0, 0), std::make_pair(0u, 1u));
    EXPECT_EQ(fst->arcsWithInput(s0, 97), std::make_pair(1u, 1u));
    EXPECT_EQ(fst->arcsWithInput(s0, 200), std::make_pair(3u, 3u));
}

TEST(InputEpsilonRanks, EachInputEpsilonArcLeadsToAHigherRank)
{
    // Input-epsilon arcs 3 -> 1 -> 0 and 3 -> 2; labelled arcs go back freely.
    const auto fst = frozenOf({
        {0.0, {{0.0, 98, 98, 3}}},
        {kWeightZero, {{0.0, kEpsilon, 120, 0}, {0.0, 97, 97, 1}}},
        {kWeightZero, {}},
        {kWeightZero, {{0.0, kEpsilon, 121, 1}, {0.0, kEpsilon, 122, 2}}},
    });
    // The labelled arc 0 -> 3 closes a cycle in the whole graph, but only input-epsilon arcs count
    // here. The state numbers fall along those arcs, so ranks that merely copied them would fail
    // the checks below.
    ASSERT_TRUE(fst->inputEpsilonAcyclic());
    EXPECT_LT(fst->inputEpsilonRank(3), fst->inputEpsilonRank(1));
    EXPECT_LT(fst->inputEpsilonRank(1), fst->inputEpsilonRank(0));
    EXPECT_LT(fst->inputEpsilonRank(3), fst->inputEpsilonRank(2));
}

TEST(InputEpsilonRanks, AnInputEpsilonCycleIsRecognised)
{
    // The arc writes a label, but it reads nothing, and that alone makes it a loop for this check.
    const auto loop = frozenOf({{0.0, {{0.0, kEpsilon, 120, 0}}}});
    EXPECT_FALSE(loop->inputEpsilonAcyclic());
    // The cycle 1 -> 2 -> 1 is entered from the start state through a labelled arc only, so
    // following epsilon arcs from the start would miss it.
    const auto cycle = frozenOf({
        {0.0, {{0.0, 97, 97, 1}}},
        {kWeightZero, {{0.0, kEpsilon, 120, 2}}},
        {kWeightZero, {{0.0, kEpsilon, 121, 1}}},
    });
    EXPECT_FALSE(cycle->inputEpsilonAcyclic());
    const auto none = frozenOf({}, kNoState);
    EXPECT_TRUE(none->inputEpsilonAcyclic());
}

TEST(LoadErrorText, NamesTheRecordAtFault)
{
    EXPECT_EQ(message({LoadError::NextStateOutOfRange, 12, true}),
              "An arc of the transducer file leads to a state that does not exist (arc 12).");
    EXPECT_EQ(message({LoadError::ArcsNotSortedByInput, 3, true}),
              "A state of the transducer file has arcs not sorted by input label (state 3).");
    // With hasIndex false the index is left out of the text, so no "(state 0)" appears.
    EXPECT_EQ(message({LoadError::BadMagic, 0, false}), "The file is not a transducer file (wrong magic number).");
}

} // namespace
