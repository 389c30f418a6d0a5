// The flat interface: compiling, printing, projecting and freeing through
// handles, with the frozen transducers the tests write to files.
#include <libfst/c-api.h>

#include "support/FstImage.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <string>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

const std::uint8_t *bytes(const std::string &s)
{
    return reinterpret_cast<const std::uint8_t *>(s.data());
}

// Passes the length explicitly, so a NUL byte inside the string is compiled like any other byte.
std::int32_t compile(const std::string &s)
{
    return fst_compile_string(bytes(s), std::uint32_t(s.size()));
}

// Asks for the length first, with no buffer and the largest capacity, then prints again into a
// buffer of exactly that size. Failure becomes the text "<-1>", so a test can compare either
// outcome as a string.
std::string print(std::int32_t handle)
{
    const std::int32_t length = fst_print_output_string(std::uint32_t(handle), nullptr, 0xffffffffu);
    if (length < 0)
        return "<-1>";
    std::string out(std::size_t(length), '\0');
    EXPECT_EQ(fst_print_output_string(std::uint32_t(handle), reinterpret_cast<std::uint8_t *>(out.data()),
                                      std::uint32_t(out.size())),
              length);
    return out;
}

// Handles listed here are freed after each test. Mutable and frozen handles need separate lists
// because each kind has its own table and its own free function.
class CApiTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder folder;
    std::vector<std::int32_t> mutables;
    std::vector<std::int32_t> frozen;

    void TearDown() override
    {
        for (auto h : mutables)
            fst_mutable_free(std::uint32_t(h));
        for (auto h : frozen)
            fst_free(std::uint32_t(h));
    }

    // The expectation does not stop the test, so a failed call is reported here and its negative
    // value is still returned.
    std::int32_t keepMutable(std::int32_t h)
    {
        EXPECT_GE(h, 0);
        mutables.push_back(h);
        return h;
    }

    std::int32_t loadFrozen(const std::vector<TestState> &states, std::uint32_t start = 0)
    {
        // The list's size keeps the file names apart: the first load writes b0, the second b1.
        // Numbering restarts when a test clears the list.
        const auto path = folder / ("b" + std::to_string(frozen.size()) + ".libfst.fst");
        writeFile(path, bytesOf(rawImageOf(states, start)));
        const std::int32_t h = fst_load(path.c_str());
        EXPECT_GE(h, 0);
        frozen.push_back(h);
        return h;
    }

    // Maps every byte label in [first, last] to `to(label)` with weight 0, one state, final.
    std::int32_t loadMapping(Label first, Label last, Label (*to)(Label))
    {
        TestState s{0.0, {}};
        // Each arc leads back to state 0, which is final, so the mapping accepts strings of any
        // length, the empty one included.
        for (Label l = first; l <= last; ++l)
            s.arcs.push_back({0.0, l, to(l), 0});
        return loadFrozen({s});
    }
};

TEST_F(CApiTest, CompilingTheEmptyStringGivesOneStartAndFinalState)
{
    const std::int32_t h = keepMutable(compile(""));
    EXPECT_EQ(print(h), "");
    std::uint8_t unused = 0xaa;
    // A real buffer of capacity 0 is enough for an empty result, and the marker byte shows that
    // nothing was written.
    EXPECT_EQ(fst_print_output_string(std::uint32_t(h), &unused, 0), 0);
    EXPECT_EQ(unused, 0xaa);

    const MutableFst fst = compiled("");
    EXPECT_EQ(fst.numStates(), 1u);
    EXPECT_EQ(fst.start(), 0u);
    EXPECT_EQ(fst.state(0).final, 0.0);
    EXPECT_EQ(fst.numArcs(), 0u);
}

TEST_F(CApiTest, CompilingBytesGivesALinearAcceptorOfBytePlusOne)
{
    const MutableFst fst = compiled("abc");
    ASSERT_EQ(fst.numStates(), 4u);
    const Label expected[] = {98, 99, 100};
    // State s holds one arc to s + 1, labelled with its byte plus one: 'a' is 97, so its label is
    // 98. Three bytes need four states, and only the last is final.
    for (StateId s = 0; s < 3; ++s) {
        ASSERT_EQ(fst.state(s).arcs.size(), 1u);
        const Arc &arc = fst.state(s).arcs[0];
        EXPECT_EQ(arc.ilabel, expected[s]);
        EXPECT_EQ(arc.olabel, expected[s]);
        EXPECT_EQ(arc.weight, 0.0);
        EXPECT_EQ(arc.nextstate, s + 1);
        EXPECT_EQ(fst.state(s).final, kWeightZero);
    }
    EXPECT_EQ(fst.state(3).final, 0.0);
    // Bytes 0 and 255 are labels 1 and 256.
    const std::string edge("\x00\xff", 2);
    // The plus one keeps byte 0 apart from label 0, which is epsilon and would print nothing.
    const std::int32_t h = keepMutable(compile(edge));
    EXPECT_EQ(print(h), edge);
}

TEST_F(CApiTest, CompilingANullPointerFails)
{
    // Null fails even with length 0, unlike the empty string above, which passes a non-null
    // pointer.
    EXPECT_EQ(fst_compile_string(nullptr, 0), -1);
    EXPECT_EQ(fst_compile_string(nullptr, 3), -1);
}

TEST_F(CApiTest, PrintingHonoursTheCapacityExactly)
{
    const std::int32_t h = keepMutable(compile("hello"));
    std::uint8_t buffer[8] = {};
    EXPECT_EQ(fst_print_output_string(std::uint32_t(h), buffer, 5), 5);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 5), "hello");
    EXPECT_EQ(buffer[5], 0); // no terminating NUL written
    EXPECT_EQ(fst_print_output_string(std::uint32_t(h), buffer, 4), -1);
    // Capacity is checked without a buffer too, which is why print() asks for the length with the
    // largest value.
    EXPECT_EQ(fst_print_output_string(std::uint32_t(h), nullptr, 5), 5);
    EXPECT_EQ(fst_print_output_string(std::uint32_t(h), nullptr, 4), -1);
}

TEST_F(CApiTest, InvalidHandlesFailOrAreIgnored)
{
    EXPECT_EQ(fst_print_output_string(12345, nullptr, 10), -1);
    EXPECT_EQ(fst_compose_frozen_shortest_path(12345, 12345, 1), -1);
    fst_project(12345, 0);
    fst_mutable_free(12345);
    fst_free(12345);
    // Not registered with the fixture, since the test frees this handle itself.
    const std::int32_t h = compile("x");
    fst_mutable_free(std::uint32_t(h));
    EXPECT_EQ(fst_print_output_string(std::uint32_t(h), nullptr, 10), -1);
    fst_mutable_free(std::uint32_t(h)); // freeing twice does nothing
}

TEST_F(CApiTest, EachTableReusesItsMostRecentlyFreedHandleFirst)
{
    const std::int32_t a = compile("a");
    const std::int32_t b = compile("b");
    fst_mutable_free(std::uint32_t(a));
    fst_mutable_free(std::uint32_t(b));
    // Slots come back last in, first out: a was freed before b, so the next compile gets b and the
    // one after gets a.
    const std::int32_t again = keepMutable(compile("c"));
    EXPECT_EQ(again, b);
    EXPECT_EQ(keepMutable(compile("d")), a);

    // The frozen table numbers its own slots: freeing frozen handles leaves the mutable ones alone.
    const std::int32_t f1 = loadFrozen({{0.0, {}}});
    const std::int32_t f2 = loadFrozen({{0.0, {}}});
    fst_free(std::uint32_t(f1));
    fst_free(std::uint32_t(f2));
    // Both handles are already freed. Left in the list, f2 would appear twice once the next load
    // reuses it.
    frozen.clear();
    EXPECT_EQ(loadFrozen({{0.0, {}}}), f2);
    EXPECT_EQ(print(again), "c");
}

TEST_F(CApiTest, ComposingWithAnIdentityGivesTheSameLabelsOneArcPerByte)
{
    // Labels 1 to 256 cover the byte values 0 to 255.
    const std::int32_t identity = loadMapping(1, 256, [](Label l) { return l; });
    const std::int32_t a = keepMutable(compile("ab\x01z"));
    // The composition is a new mutable transducer with its own handle, so it has to be freed
    // separately from its input.
    const std::int32_t path = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(identity), 1));
    EXPECT_EQ(print(path), "ab\x01z");
    EXPECT_EQ(print(a), "ab\x01z"); // A is left unchanged
}

TEST_F(CApiTest, ProjectionCopiesOneSideOntoTheOther)
{
    // Labels shift by the same 32 as the letters: 'a' is label 98 and becomes 66, which is 'A'
    // (65) plus one.
    const std::int32_t upper = loadMapping(98, 123, [](Label l) { return l - 32; }); // a-z to A-Z
    const std::int32_t a = keepMutable(compile("abc"));
    const std::int32_t up = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(upper), 1));
    ASSERT_EQ(print(up), "ABC");

    fst_project(std::uint32_t(up), 2); // not a side: nothing changes
    EXPECT_EQ(print(up), "ABC");
    fst_project(std::uint32_t(up), 0); // onto the input side
    EXPECT_EQ(print(up), "abc");

    // Composed afresh, because the projection above overwrote the upper case labels of the first
    // result.
    const std::int32_t up2 = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(upper), 1));
    fst_project(std::uint32_t(up2), 1); // onto the output side: input labels become the output's
    const std::int32_t again = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(up2), std::uint32_t(upper), 1));
    EXPECT_EQ(print(again), "<-1>") << "upper case letters have no arcs in the mapping";
    // Printing reads output labels, so the earlier projection shows only now: copying the input
    // side back still gives "ABC", where an untouched input side would give "abc".
    fst_project(std::uint32_t(up2), 0);
    EXPECT_EQ(print(up2), "ABC");
}

TEST_F(CApiTest, OutputLabelsAbove256PrintTheirLow8BitsOfLabelMinusOne)
{
    // 'a' (98) becomes label 300: byte (299 & 0xff) = 43 '+'.
    const std::int32_t wide = loadMapping(98, 98, [](Label) { return Label(300); });
    const std::int32_t a = keepMutable(compile("a"));
    const std::int32_t path = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(wide), 1));
    EXPECT_EQ(print(path), "+");
}

TEST_F(CApiTest, TheEmptyTransducerIsAValidHandleThatPrintsAsFailure)
{
    const std::int32_t noStart = loadFrozen({{0.0, {}}}, kNoState);
    const std::int32_t a = keepMutable(compile("a"));
    // No start state means no path, yet the call succeeds: keepMutable() expects a handle of 0 or
    // more, and only printing reports the failure.
    const std::int32_t empty = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(noStart), 1));
    EXPECT_EQ(print(empty), "<-1>");
    fst_project(std::uint32_t(empty), 1);
    EXPECT_EQ(print(empty), "<-1>");
}

TEST_F(CApiTest, CountZeroGivesTheEmptyTransducerAndCountTwoFails)
{
    const std::int32_t identity = loadMapping(1, 256, [](Label l) { return l; });
    const std::int32_t a = keepMutable(compile("a"));
    const std::int32_t zero = keepMutable(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(identity), 0));
    EXPECT_EQ(print(zero), "<-1>");
    // Failed calls return no handle, so these results are not registered for freeing.
    EXPECT_EQ(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(identity), 2), -1);
    EXPECT_EQ(fst_compose_frozen_shortest_path(std::uint32_t(a), 9999, 1), -1);
}

TEST_F(CApiTest, AReachableNegativeCycleFailsTheCompositionAndUnpinsB)
{
    // Round 0 -> 1 -> 0 on input epsilon for -1 a turn.
    const std::int32_t b = loadFrozen({{0.0, {{0.5, kEpsilon, 120, 1}}}, {kWeightZero, {{-1.5, kEpsilon, 121, 0}}}});
    // The empty string is enough to reach the cycle, since its arcs consume no input.
    const std::int32_t a = keepMutable(compile(""));
    EXPECT_EQ(fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(b), 1), -1);
    // B is not left pinned: freeing it releases its slot, which the next load reuses.
    fst_free(std::uint32_t(b));
    // Drops the freed handle from the list, because the load below returns the same number and
    // registers it again.
    frozen.pop_back();
    EXPECT_EQ(loadMapping(1, 1, [](Label l) { return l; }), b);
}

TEST(MutableFstTest, CloneHasExactCapacitiesAndAFreshChangeCounter)
{
    MutableFst fst;
    fst.reserveStates(16);
    const StateId s0 = fst.addState();
    const StateId s1 = fst.addState();
    fst.reserveArcs(s0, 8);
    fst.addArc(s0, {0.5, 2, 3, s1});
    fst.addArc(s0, {1.5, 4, 5, s1});
    fst.setStart(s0);
    fst.setFinal(s1, 0.25);
    // Two states, two arcs, the start and one final weight make six changes; reserving space
    // counts for none.
    EXPECT_EQ(fst.changeCount(), 6u);

    const MutableFst copy = fst.clone();
    EXPECT_EQ(copy.changeCount(), 0u);
    EXPECT_EQ(copy.start(), s0);
    ASSERT_EQ(copy.numStates(), 2u);
    EXPECT_EQ(copy.states().size(), 2u);
    // The source reserved room for 8 arcs in this state, but the clone holds just the 2 in use.
    EXPECT_EQ(copy.state(s0).arcs.capacity(), 2u);
    EXPECT_EQ(copy.state(s1).arcs.capacity(), 0u);
    EXPECT_EQ(copy.state(s0).arcs, fst.state(s0).arcs);
    EXPECT_EQ(copy.state(s1).final, 0.25);
}

TEST(MutableFstTest, PrintingRefusesBranchesDeadEndsAndCycles)
{
    MutableFst branch;
    branch.addState();
    branch.addState();
    branch.setStart(0);
    branch.setFinal(1, 0.0);
    branch.addArc(0, {0.0, 98, 98, 1});
    // Both arcs reach the final state, but printing needs a single route, so a second arc out of a
    // state is refused.
    branch.addArc(0, {0.0, 99, 99, 1});
    EXPECT_FALSE(printStringFromTape(branch));

    MutableFst deadEnd;
    deadEnd.addState();
    deadEnd.setStart(0);
    // The walk stops at a state that has no arc and is not final, so there is no complete string.
    EXPECT_FALSE(printStringFromTape(deadEnd));

    MutableFst cycle;
    cycle.addState();
    cycle.addState();
    cycle.setStart(0);
    cycle.addArc(0, {0.0, 98, 98, 1});
    cycle.addArc(1, {0.0, 99, 99, 0});
    // Each state has exactly one arc and none is final, so following arcs alone would never end.
    EXPECT_FALSE(printStringFromTape(cycle));

    // A final state with one arc is passed through; epsilon outputs print nothing.
    MutableFst through;
    through.addState();
    through.addState();
    through.setStart(0);
    through.setFinal(0, 0.0);
    through.setFinal(1, 0.0);
    through.addArc(0, {0.0, 98, 0, 1});
    // The result is an empty byte list, which is a success and differs from the refusals above,
    // where there is no value.
    EXPECT_EQ(printStringFromTape(through), std::vector<std::uint8_t>{});
}

} // namespace
