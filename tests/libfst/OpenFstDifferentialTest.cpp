// Our best path against OpenFst's on a few hundred random small transducers with
// non-negative weights, input-epsilon arcs and epsilon cycles: the weights must
// be equal (ties may pick different paths). Both sides read the same OpenFst
// file: ours through the converter, so the label shift is checked on the way.
#include <libfst/ops/compose-shortest-path.h>

#include <quillo/fstconvert/LibfstWriter.h>
#include <quillo/fstconvert/OpenFstReader.h>

#include "support/FstImage.h"
#include "support/OpenFstBatch.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

constexpr int kCases = 300;

struct Case {
    OpenFstText a; // linear, possibly with epsilon outputs
    OpenFstText b;
};

// Weights are multiples of 0.25, exact in float and double alike.
Case randomCase(std::mt19937 &random)
{
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const int inputs[] = {'a', 'b', 'c'};
    const int outputs[] = {0, 'x', 'y', 'a', 'b'};
    const double weights[] = {0.0, 0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0};

    Case c;
    const int length = pick(6);
    c.a.numStates = length + 1;
    const bool transducer = pick(3) == 0; // else an acceptor, like a compiled string
    for (int i = 0; i < length; ++i) {
        const int in = inputs[pick(3)];
        const int out = transducer ? outputs[pick(5)] : in;
        c.a.arcs.push_back({i, i + 1, in, out, transducer ? weights[pick(8)] : 0.0});
    }
    c.a.finals.push_back({length, 0.0});

    // B reads mostly what A writes, so that a good share of the cases compose.
    c.b.numStates = 2 + pick(5);
    for (int s = 0; s < c.b.numStates; ++s) {
        const int arcs = (s == 0 ? 2 : 1) + pick(4);
        for (int k = 0; k < arcs; ++k) {
            const int in = pick(5) == 0 ? 0 : (pick(4) ? inputs[pick(3)] : outputs[pick(5)]);
            const int out = outputs[pick(5)];
            c.b.arcs.push_back({s, pick(c.b.numStates), in, out, weights[pick(8)]});
        }
        if (pick(5) < 3)
            c.b.finals.push_back({s, weights[pick(8)]});
    }
    return c;
}

// Our labels: OpenFst's plus one, epsilon kept.
Label ours(int label)
{
    return label == 0 ? 0 : Label(label) + 1;
}

MutableFst markedInput(const OpenFstText &a, int k)
{
    MutableFst fst;
    for (int s = 0; s <= a.numStates; ++s)
        fst.addState();
    fst.setStart(0);
    const Label marker = ours(kFirstMarker + k);
    fst.addArc(0, {0.0, marker, marker, StateId(1 + a.start)});
    for (const OpenFstArc &arc : a.arcs)
        fst.addArc(StateId(1 + arc.from), {arc.weight, ours(arc.ilabel), ours(arc.olabel), StateId(1 + arc.to)});
    for (const auto &[state, weight] : a.finals)
        fst.setFinal(StateId(1 + state), weight);
    return fst;
}

std::unique_ptr<Fst> convertedFile(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    std::vector<std::byte> bytes(s.size());
    std::memcpy(bytes.data(), s.data(), s.size());
    auto read = quillo::fstconvert::readOpenFst(bytes);
    if (!std::holds_alternative<quillo::fstconvert::SourceFst>(read))
        throw std::runtime_error(message(std::get<quillo::fstconvert::ReadFailure>(read)));
    return Fst::fromImage(quillo::fstconvert::writeLibfstImage(std::get<quillo::fstconvert::SourceFst>(read)));
}

double ourWeight(const MutableFst &a, const Fst &b)
{
    auto outcome = composeShortestPath(a, b, 1);
    const MutableFst &path = std::get<MutableFst>(outcome);
    return path.isEmpty() ? kWeightZero : pathWeight(path);
}

TEST(OpenFstDifferential, BestPathWeightsMatchOnRandomTransducers)
{
    quillo::testing::TempFolder folder;
    const OpenFstTools tools;
    std::mt19937 random(20240611); // fixed: a failure names a case that stays reproducible
    std::vector<Case> cases;
    std::vector<OpenFstText> as, bs;
    for (int k = 0; k < kCases; ++k) {
        cases.push_back(randomCase(random));
        as.push_back(cases.back().a);
        bs.push_back(cases.back().b);
    }
    const auto bAll = folder / "b-all.fst";
    compileText(tools, toText(markedUnion(bs)), bAll, folder.path());
    const std::vector<double> theirs = bestWeights(tools, markedUnion(as), bAll, cases.size(), folder.path());
    const auto frozen = convertedFile(bAll);
    ASSERT_TRUE(frozen);

    int withPath = 0;
    for (int k = 0; k < kCases; ++k) {
        const double mine = ourWeight(markedInput(cases[std::size_t(k)].a, k), *frozen);
        if (std::isinf(theirs[std::size_t(k)])) {
            EXPECT_TRUE(std::isinf(mine)) << "case " << k << ": OpenFst finds no path, we find " << mine << "\nA:\n"
                                          << toText(cases[std::size_t(k)].a) << "B:\n" << toText(cases[std::size_t(k)].b);
            continue;
        }
        ++withPath;
        EXPECT_NEAR(mine, theirs[std::size_t(k)], 1e-9)
            << "case " << k << "\nA:\n" << toText(cases[std::size_t(k)].a) << "B:\n" << toText(cases[std::size_t(k)].b);
    }
    // The generator must produce enough cases that compose at all to mean something.
    EXPECT_GT(withPath, kCases / 4);
}

// The batch harness against the literal pipeline, so the batching itself is checked.
TEST(OpenFstDifferential, BatchAgreesWithComposeAndShortestPath)
{
    quillo::testing::TempFolder folder;
    const OpenFstTools tools;
    std::mt19937 random(7);
    std::vector<Case> cases;
    std::vector<OpenFstText> as, bs;
    while (cases.size() < 6) {
        Case c = randomCase(random);
        cases.push_back(c);
        as.push_back(c.a);
        bs.push_back(c.b);
    }
    const auto bAll = folder / "b-all.fst";
    compileText(tools, toText(markedUnion(bs)), bAll, folder.path());
    const auto batch = bestWeights(tools, markedUnion(as), bAll, cases.size(), folder.path());
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto a = folder / "a.fst";
        const auto b = folder / "b.fst";
        compileText(tools, toText(cases[k].a), a, folder.path());
        compileText(tools, toText(cases[k].b), b, folder.path());
        const double single = shortestPathWeight(tools, a, b, folder.path());
        if (std::isinf(single))
            EXPECT_TRUE(std::isinf(batch[k])) << k;
        else
            EXPECT_NEAR(batch[k], single, 1e-9) << k;
    }
}

} // namespace
