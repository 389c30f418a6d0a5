// The composition trace on standard error: one line per call when
// LIBFST_TRACE_COMPOSE is present (whatever its value), nothing otherwise.
#include "support/FstImage.h"
#include "support/OpenFstTools.h"

#include <quillo/testing/TempFolder.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <sstream>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

// A final newline adds no empty entry, so four terminated lines count as four.
std::vector<std::string> linesOf(const std::string &text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

class TraceTest : public ::testing::Test {
protected:
    quillo::testing::TempFolder folder;
    // Declared after folder because its initialiser reads folder; members are initialised in
    // declaration order.
    std::filesystem::path identity = folder / "identity.libfst.fst";

    void SetUp() override
    {
        // One state, both start and final, with a loop for each label that copies input to output.
        // Labels are byte values plus one ('a' is 98), so 1 to 256 cover every byte and 0 stays
        // epsilon.
        TestState s{0.0, {}};
        for (Label l = 1; l <= 256; ++l)
            s.arcs.push_back({0.0, l, l, 0});
        writeFile(identity, bytesOf(rawImageOf({s})));
    }

    ToolRun probe(const std::vector<std::string> &environment)
    {
        return runTool(LIBFST_TRACE_PROBE, {identity.string()}, folder.path(), &environment);
    }
};

TEST_F(TraceTest, WritesOneLinePerCompositionAlsoOnFailure)
{
    // The empty value checks that presence alone turns the trace on.
    const ToolRun run = probe({"LIBFST_TRACE_COMPOSE="});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    // The first number is the test ok >= 0, printed as 1; the other three are the returned codes
    // themselves.
    EXPECT_EQ(run.output, "1 -1 -1 -1\n");
    const auto lines = linesOf(run.errors);
    ASSERT_EQ(lines.size(), 4u) << run.errors;
    // The input "ab" is a chain of 3 states and 2 arcs, and the identity keeps that shape. Only
    // the elapsed time varies between runs, hence the patterns.
    EXPECT_THAT(lines[0], ::testing::MatchesRegex("\\[libfst\\] sp_ok op=fst_compose_frozen a=0 b=0 "
                                                  "in_states=3 in_arcs=2 out_states=3 out_arcs=2 elapsed_us=[0-9]+"));
    EXPECT_THAT(lines[1], ::testing::MatchesRegex("\\[libfst\\] sp_compose_error op=fst_compose_frozen a=0 b=0 "
                                                  "in_states=3 in_arcs=2 out_states=0 out_arcs=0 elapsed_us=[0-9]+"));
    EXPECT_THAT(lines[2], ::testing::MatchesRegex("\\[libfst\\] sp_invalid_a op=fst_compose_frozen a=999 b=0 "
                                                  "in_states=0 in_arcs=0 out_states=0 out_arcs=0 elapsed_us=[0-9]+"));
    // A's counts are filled in although B is invalid, whereas an invalid A leaves them at 0.
    EXPECT_THAT(lines[3], ::testing::MatchesRegex("\\[libfst\\] sp_invalid_b op=fst_compose_frozen a=0 b=999 "
                                                  "in_states=3 in_arcs=2 out_states=0 out_arcs=0 elapsed_us=[0-9]+"));
}

TEST_F(TraceTest, WritesNothingWithoutTheVariable)
{
    // This name merely starts with the variable's name, so a prefix match would wrongly turn the
    // trace on.
    const ToolRun run = probe({"LIBFST_TRACE_COMPOSE_OFF=1"});
    ASSERT_EQ(run.exitCode, 0) << run.errors;
    EXPECT_EQ(run.output, "1 -1 -1 -1\n");
    EXPECT_EQ(run.errors, "");
}

} // namespace
