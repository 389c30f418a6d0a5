// The shipped Chinese ITN transducers: they load, compose on Chinese text
// through the flat interface the way the normaliser calls it, money sentences
// get their best paths, and the best paths agree with OpenFst's on a few
// hundred real sentences.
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
    // So the search takes each state once, in rank order, on both.
    EXPECT_TRUE(fst->inputEpsilonAcyclic());
    EXPECT_TRUE(Fst::load(kVerbalizer.c_str())->inputEpsilonAcyclic());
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

// Sums of ten thousands of yuan: the tagger's best path reads the whole as a
// measure. Its negative arcs make a search that finishes states by distance
// return the money reading instead (¥50万), 0.49 heavier. The last rows are
// money also on the best path. Every row is OpenFst's best path too.
TEST_F(RealItnTest, MoneySentencesGetTheirBestPaths)
{
    ASSERT_GE(tagger, 0);
    const TagCase cases[] = {
        {"五十万元", R"(measure { value: "50万元" })", "50万元"},
        {"三百八十万元", R"(measure { value: "380万元" })", "380万元"},
        {"二十五万元", R"(measure { value: "25万元" })", "25万元"},
        {"九十九万元", R"(measure { value: "99万元" })", "99万元"},
        {"一百万元", R"(measure { value: "100万元" })", "100万元"},
        {"一千二百万元", R"(measure { value: "1200万元" })", "1200万元"},
        {"其中线上渠道贡献了三百八十万元",
         R"(char { value: "其" } char { value: "中" } char { value: "线" } char { value: "上" } )"
         R"(char { value: "渠" } char { value: "道" } char { value: "贡" } char { value: "献" } )"
         R"(char { value: "了" } measure { value: "380万元" })",
         "其中线上渠道贡献了380万元"},
        {"他借了我五十万元和三百块钱",
         R"(char { value: "他" } char { value: "借" } char { value: "了" } char { value: "我" } )"
         R"(measure { value: "50万元" } char { value: "和" } measure { value: "300块" } char { value: "钱" })",
         "他借了我50万元和300块钱"},
        // The verbaliser takes money tokens only after the normaliser reorders them.
        {"一万元", R"(money { value: "1万" currency: "¥" decimal: "" })", nullptr},
        {"五万元", R"(money { value: "5万" currency: "¥" decimal: "" })", nullptr},
        {"五十万美元", R"(money { value: "50万" currency: "$" decimal: "" })", nullptr},
        {"三百五十元", R"(money { value: "350" currency: "¥" decimal: "" })", nullptr},
    };
    for (const TagCase &c : cases) {
        EXPECT_EQ(run(tagger, c.spoken), c.tokens) << c.spoken;
        if (c.written) {
            EXPECT_EQ(run(verbalizer, c.tokens), c.written) << c.tokens;
        }
    }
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

// OpenFst adds in float, so long sums drift by about 1e-5 of their size.
double tolerance(double theirs)
{
    return 1e-4 + 1e-5 * std::fabs(theirs);
}

std::string bytesOf(const std::vector<int> &labels)
{
    return std::string(labels.begin(), labels.end());
}

// Ours against OpenFst's best paths for each input of `inputs` on the
// transducer `source` (OpenFst binary) and `frozen` (its converted copy): the
// weights, and the outputs where OpenFst's best path is clearly the only one.
void compareBestPaths(const std::vector<std::string> &inputs, const std::filesystem::path &source, const Fst &frozen,
                      int &withPath, int &unique)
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
    const auto theirs = bestPaths(tools, markedUnion(acceptors), marked, inputs.size(), folder.path());

    withPath = 0;
    unique = 0;
    for (std::size_t k = 0; k < inputs.size(); ++k) {
        auto outcome = composeShortestPath(compiled(inputs[k]), frozen, 1);
        const MutableFst &path = std::get<MutableFst>(outcome);
        const OpenFstPath &best = theirs[k];
        if (std::isinf(best.weight)) {
            EXPECT_TRUE(path.isEmpty()) << "OpenFst finds no path, we do: " << inputs[k];
            continue;
        }
        ASSERT_FALSE(path.isEmpty()) << "OpenFst finds a path, we do not: " << inputs[k];
        ++withPath;
        const double ours = pathWeight(path);
        EXPECT_NEAR(ours, best.weight, tolerance(best.weight))
            << inputs[k] << ": ours " << outputOf(path) << ", OpenFst " << bytesOf(best.olabels);
        if (best.margin > tolerance(best.weight)) {
            ++unique;
            EXPECT_EQ(outputOf(path), bytesOf(best.olabels)) << inputs[k];
        }
    }
}

// The tagger has 541 arcs of negative weight. Where two paths tie, the two
// searches may pick different ones. Besides the fixture's sentences, some with
// sums of ten thousands of yuan, where the negative arcs matter.
TEST(RealItnAgainstOpenFst, TaggerBestPathsOnRealSentences)
{
    auto text = sentences();
    ASSERT_GE(text.size(), 300u);
    for (const char *money : {"五十万元", "三百八十万元", "这套房子卖了三百八十万元。", "他借了我五十万元和三百块钱",
                              "大约七百一十五万元", "我们需要四百九十万元", "价格是三十五万元以上",
                              "账户余额还有四百四十三万元以上", "总共有五十九元或者六百五十八万元"})
        text.emplace_back(money);
    const auto tagger = Fst::load(kTagger.c_str());
    ASSERT_TRUE(tagger);
    int withPath = 0;
    int unique = 0;
    compareBestPaths(text, QUILLO_SHARED_ITN_DIR "/zh_itn_tagger.fst", *tagger, withPath, unique);
    EXPECT_EQ(withPath, int(text.size())) << "the tagger accepts any text";
    EXPECT_GT(unique, withPath / 2);
}

// The verbaliser on the tagger's tokens, as they come (the normaliser reorders
// the members of some tokens first; without that some find no path).
TEST(RealItnAgainstOpenFst, VerbaliserBestPathsOnTaggedSentences)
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
    int unique = 0;
    compareBestPaths(tokens, QUILLO_SHARED_ITN_DIR "/zh_itn_verbalizer.fst", *verbalizer, withPath, unique);
    EXPECT_GT(withPath, int(tokens.size()) / 2);
    EXPECT_GT(unique, withPath / 2);
}

#endif

} // namespace
