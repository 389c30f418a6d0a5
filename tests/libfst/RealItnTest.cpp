// The shipped Chinese ITN transducers: they load, compose on Chinese text
// through the flat interface the way the normaliser calls it, and the tagger's
// best-path weights agree with OpenFst's on a few hundred real sentences.
#include <libfst/c-api.h>
#include <libfst/ops/compose-shortest-path.h>

#include "support/FstImage.h"
#include "support/OpenFstBatch.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

const std::filesystem::path kItnDir = QUILLO_ITN_BUILD_DIR;
const std::filesystem::path kTagger = kItnDir / "zh_itn_tagger.libfst.fst";
const std::filesystem::path kVerbalizer = kItnDir / "zh_itn_verbalizer.libfst.fst";

// One pass of the normaliser's sequence: compile, compose (count 1), project to
// the output side, print, free both mutable handles.
std::string run(std::int32_t frozen, const std::string &text)
{
    const std::int32_t a = fst_compile_string(reinterpret_cast<const std::uint8_t *>(text.data()),
                                              std::uint32_t(text.size()));
    EXPECT_GE(a, 0);
    const std::int32_t path = fst_compose_frozen_shortest_path(std::uint32_t(a), std::uint32_t(frozen), 1);
    EXPECT_GE(path, 0);
    fst_project(std::uint32_t(path), 1);
    std::string out(4096, '\0');
    const std::int32_t n = fst_print_output_string(std::uint32_t(path), reinterpret_cast<std::uint8_t *>(out.data()),
                                                   std::uint32_t(out.size()));
    fst_mutable_free(std::uint32_t(path));
    fst_mutable_free(std::uint32_t(a));
    return n < 0 ? "<no path>" : out.substr(0, std::size_t(n));
}

class RealItnTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        tagger = fst_load(kTagger.c_str());
        verbalizer = fst_load(kVerbalizer.c_str());
    }
    static void TearDownTestSuite()
    {
        fst_free(std::uint32_t(tagger));
        fst_free(std::uint32_t(verbalizer));
    }
    static inline std::int32_t tagger = -1;
    static inline std::int32_t verbalizer = -1;
};

TEST_F(RealItnTest, TheShippedFilesLoad)
{
    ASSERT_GE(tagger, 0);
    ASSERT_GE(verbalizer, 0);
    LoadFailure failure;
    const auto fst = Fst::load(kTagger.c_str(), &failure);
    ASSERT_TRUE(fst) << message(failure);
    EXPECT_EQ(fst->numStates(), 55431u);
    EXPECT_EQ(fst->numArcs(), 84391u);
}

struct TagCase {
    const char *spoken;
    const char *tokens;
    const char *written; // the verbaliser's output for `tokens`
};

TEST_F(RealItnTest, TagsAndVerbalisesChineseNumbersDatesMoneyAndPercentages)
{
    ASSERT_GE(tagger, 0);
    const TagCase cases[] = {
        {"二零二三年五月十日", R"(date { year: "2023" month: "05" day: "10" })", "2023/05/10"},
        {"百分之二十", R"(measure { value: "20%" })", "20%"},
        {"下午三点二十分", R"(time { noon: "p.m." hour: "3" minute: "20" })", nullptr},
        {"今天", R"(char { value: "今" } char { value: "天" })", "今天"},
    };
    for (const TagCase &c : cases) {
        EXPECT_EQ(run(tagger, c.spoken), c.tokens) << c.spoken;
        if (c.written) {
            EXPECT_EQ(run(verbalizer, c.tokens), c.written) << c.tokens;
        }
    }
    EXPECT_EQ(run(tagger, ""), "");
}

#ifdef QUILLO_SHARED_ITN_DIR

std::vector<std::string> sentences()
{
    std::ifstream in(QUILLO_TEST_DATA_DIR "/itn/zh_sentences.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line[0] != '#')
            lines.push_back(line);
    }
    return lines;
}

// OpenFst prints weights with six significant digits and adds in float.
bool sameWeight(double ours, double theirs)
{
    return std::fabs(ours - theirs) <= 1e-4 + 1e-5 * std::fabs(theirs);
}

// Ours against OpenFst's best weights for each input of `inputs` on the
// transducer `source` (OpenFst binary) and `frozen` (its converted copy).
void compareBestWeights(const std::vector<std::string> &inputs, const std::filesystem::path &source, const Fst &frozen,
                        int &withPath)
{
    quillo::testing::TempFolder folder;
    const OpenFstTools tools;

    // The transducer behind a marker prefix, so one composition answers every input.
    OpenFstText markers;
    markers.numStates = 2;
    for (std::size_t k = 0; k < inputs.size(); ++k)
        markers.arcs.push_back({0, 1, kFirstMarker + int(k), kFirstMarker + int(k), 0.0});
    markers.finals.push_back({1, 0.0});
    const auto markerFst = folder / "markers.fst";
    const auto marked = folder / "marked.fst";
    compileText(tools, toText(markers), markerFst, folder.path());
    const ToolRun concat = runTool(tools.concat, {markerFst.string(), source.string(), marked.string()}, folder.path());
    ASSERT_EQ(concat.exitCode, 0) << concat.errors;
    std::vector<OpenFstText> acceptors;
    for (const auto &s : inputs)
        acceptors.push_back(acceptorOf(s));
    const auto theirs = bestWeights(tools, markedUnion(acceptors), marked, inputs.size(), folder.path());

    withPath = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        auto outcome = composeShortestPath(compiled(inputs[k]), frozen, 1);
        const MutableFst &path = std::get<MutableFst>(outcome);
        if (std::isinf(theirs[k])) {
            EXPECT_TRUE(path.isEmpty()) << "OpenFst finds no path, we do: " << inputs[k];
            continue;
        }
        ASSERT_FALSE(path.isEmpty()) << "OpenFst finds a path, we do not: " << inputs[k];
        ++withPath;
        const double ours = pathWeight(path);
        EXPECT_TRUE(sameWeight(ours, theirs[k]))
            << inputs[k] << ": ours " << ours << " (" << outputOf(path) << "), OpenFst " << theirs[k];
    }
}

// The tagger has 541 arcs of negative weight, where a Dijkstra search is not
// exact; on these sentences it still finds the optimum every time. Where two
// paths tie, the two searches may pick different ones.
TEST(RealItnAgainstOpenFst, TaggerBestPathWeightsOnRealSentences)
{
    const auto text = sentences();
    ASSERT_GE(text.size(), 300u);
    const auto tagger = Fst::load(kTagger.c_str());
    ASSERT_TRUE(tagger);
    int withPath = 0;
    compareBestWeights(text, QUILLO_SHARED_ITN_DIR "/zh_itn_tagger.fst", *tagger, withPath);
    EXPECT_EQ(withPath, int(text.size())) << "the tagger accepts any text";
}

// The verbaliser on the tagger's tokens, as they come (the normaliser reorders
// the members of some tokens first; without that some find no path).
TEST(RealItnAgainstOpenFst, VerbaliserBestPathWeightsOnTaggedSentences)
{
    const auto tagger = Fst::load(kTagger.c_str());
    const auto verbalizer = Fst::load(kVerbalizer.c_str());
    ASSERT_TRUE(tagger && verbalizer);
    std::vector<std::string> tokens;
    for (const auto &s : sentences()) {
        auto outcome = composeShortestPath(compiled(s), *tagger, 1);
        tokens.push_back(outputOf(std::get<MutableFst>(outcome)));
    }
    int withPath = 0;
    compareBestWeights(tokens, QUILLO_SHARED_ITN_DIR "/zh_itn_verbalizer.fst", *verbalizer, withPath);
    EXPECT_GT(withPath, int(tokens.size()) / 2);
}

#endif

} // namespace
