// Our best path against OpenFst's on a few hundred random small transducers of
// each of four kinds: non-negative weights with input-epsilon arcs and epsilon
// cycles; negative weights on acyclic transducers; negative weights with cycles,
// also of negative weight, through labelled arcs only (as in the Chinese tagger;
// the input unrolls them); and negative weights with input-epsilon cycles but no
// cycle of negative weight. The weights must agree, and where OpenFst's best
// path beats every other by more than that, so must the labels (ties may pick
// different paths). Both sides read the same OpenFst file: ours through the
// converter, so the label shift is checked on the way.
#include <libfst/ops/compose-shortest-path.h>

#include <quillo/fstconvert/LibfstWriter.h>
#include <quillo/fstconvert/OpenFstReader.h>

#include "support/FstImage.h"
#include "support/OpenFstBatch.h"

#include <quillo/testing/TempFolder.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>

using namespace quillo::libfst;
using namespace quillo::libfst::testing;

namespace {

constexpr int kCases = 300;
// OpenFst adds in single precision; the weights below are exact in it, but
// OpenFst prints them with nine significant digits.
constexpr double kTolerance = 1e-4;

struct Case {
    OpenFstText a; // linear, possibly with epsilon outputs
    OpenFstText b;
};

enum class Cycles {
    Any,              // arcs lead anywhere
    None,             // every arc leads to a higher state: B is acyclic
    LabelledOnly,     // input-epsilon arcs lead to higher states, the others anywhere
    NoNegativeWeight, // arcs lead anywhere, but every cycle weighs 0 or more
};

struct Kind {
    const char *name;
    bool negative; // arc and final weights may be negative
    Cycles cycles;
    std::uint32_t seed; // fixed: a failure names a case that stays reproducible
};

// Weights are multiples of 0.25, exact in float and double alike.
Case randomCase(std::mt19937 &random, const Kind &kind)
{
    auto pick = [&](int n) { return int(random() % unsigned(n)); };
    const int inputs[] = {'a', 'b', 'c'};
    const int outputs[] = {0, 'x', 'y', 'a', 'b'};
    const double weights[] = {0.0, 0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 3.0};
    const double signedWeights[] = {-2.0, -1.0, -0.5, -0.25, 0.0, 0.0, 0.25, 0.5, 1.0, 2.0, 3.0};
    auto weight = [&] { return kind.negative ? signedWeights[pick(11)] : weights[pick(8)]; };

    Case c;
    const int length = pick(6);
    c.a.numStates = length + 1;
    const bool transducer = pick(3) == 0; // else an acceptor, like a compiled string
    for (int i = 0; i < length; ++i) {
        const int in = inputs[pick(3)];
        const int out = transducer ? outputs[pick(5)] : in;
        c.a.arcs.push_back({i, i + 1, in, out, transducer ? weight() : 0.0});
    }
    c.a.finals.push_back({length, 0.0});

    // B reads mostly what A writes, so that a good share of the cases compose.
    // An acyclic B needs more states for as long a path.
    c.b.numStates = (kind.cycles == Cycles::Any ? 2 : 4) + pick(5);
    // Cycles of non-negative weight: each arc weighs r + p(from) - p(to) for
    // r >= 0 and a potential p, so a cycle weighs the sum of its r.
    std::vector<double> potential(std::size_t(c.b.numStates), 0.0);
    if (kind.cycles == Cycles::NoNegativeWeight) {
        for (double &p : potential)
            p = 0.25 * (pick(13) - 6);
    }
    for (int s = 0; s < c.b.numStates; ++s) {
        const int arcs = (s == 0 ? 2 : 1) + pick(4);
        for (int k = 0; k < arcs; ++k) {
            const int in = pick(5) == 0 ? 0 : (pick(4) ? inputs[pick(3)] : outputs[pick(5)]);
            const int out = outputs[pick(5)];
            const bool forward = kind.cycles == Cycles::None || (kind.cycles == Cycles::LabelledOnly && in == 0);
            if (forward && s + 1 == c.b.numStates)
                continue; // the last state has nowhere further to go
            // Forward by one or two states, so that paths are long enough for the input.
            const int to = forward ? s + 1 + pick(std::min(2, c.b.numStates - s - 1)) : pick(c.b.numStates);
            const double w = kind.cycles == Cycles::NoNegativeWeight
                                 ? weights[pick(8)] + potential[std::size_t(s)] - potential[std::size_t(to)]
                                 : weight();
            c.b.arcs.push_back({s, to, in, out, w});
        }
        if (pick(5) < 3)
            c.b.finals.push_back({s, weight()});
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

class OpenFstDifferential : public ::testing::TestWithParam<Kind> {};

TEST_P(OpenFstDifferential, BestPathsMatchOnRandomTransducers)
{
    const Kind &kind = GetParam();
    quillo::testing::TempFolder folder;
    const OpenFstTools tools;
    std::mt19937 random(kind.seed);
    std::vector<Case> cases;
    std::vector<OpenFstText> as, bs;
    for (int k = 0; k < kCases; ++k) {
        cases.push_back(randomCase(random, kind));
        as.push_back(cases.back().a);
        bs.push_back(cases.back().b);
    }
    const auto bAll = folder / "b-all.fst";
    compileText(tools, toText(markedUnion(bs)), bAll, folder.path());
    const std::vector<OpenFstPath> theirs = bestPaths(tools, markedUnion(as), bAll, cases.size(), folder.path());
    const auto frozen = convertedFile(bAll);
    ASSERT_TRUE(frozen);
    // Which search runs: in rank order, or label-correcting.
    if (kind.cycles == Cycles::None || kind.cycles == Cycles::LabelledOnly) {
        EXPECT_TRUE(frozen->inputEpsilonAcyclic());
    }
    if (kind.cycles == Cycles::NoNegativeWeight) {
        EXPECT_FALSE(frozen->inputEpsilonAcyclic());
    }

    int withPath = 0;
    int unique = 0;
    for (int k = 0; k < kCases; ++k) {
        const Case &c = cases[std::size_t(k)];
        const OpenFstPath &best = theirs[std::size_t(k)];
        const auto described = [&] { return "case " + std::to_string(k) + "\nA:\n" + toText(c.a) + "B:\n" + toText(c.b); };
        auto outcome = composeShortestPath(markedInput(c.a, k), *frozen, 1);
        ASSERT_TRUE(std::holds_alternative<MutableFst>(outcome)) << described();
        const MutableFst &path = std::get<MutableFst>(outcome);
        if (std::isinf(best.weight)) {
            EXPECT_TRUE(path.isEmpty()) << "OpenFst finds no path, we find one of " << pathWeight(path) << "\n"
                                        << described();
            continue;
        }
        ASSERT_FALSE(path.isEmpty()) << "OpenFst finds a path, we do not\n" << described();
        ++withPath;
        EXPECT_NEAR(pathWeight(path), best.weight, kTolerance) << described();
        if (best.margin > kTolerance) {
            ++unique;
            const auto [ilabels, olabels] = openFstLabelsOf(path);
            EXPECT_EQ(ilabels, best.ilabels) << described();
            EXPECT_EQ(olabels, best.olabels) << described();
        }
    }
    // The generator must produce enough cases that compose, and enough with one
    // best path, to mean something.
    EXPECT_GT(withPath, kCases / 4);
    EXPECT_GT(unique, withPath / 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OpenFstDifferential,
                         ::testing::Values(Kind{"non_negative_weights", false, Cycles::Any, 20240611},
                                           Kind{"negative_weights_acyclic", true, Cycles::None, 1},
                                           Kind{"negative_cycles_through_labelled_arcs", true, Cycles::LabelledOnly, 2},
                                           Kind{"negative_weights_epsilon_cycles_none_negative", true,
                                                Cycles::NoNegativeWeight, 3}),
                         [](const auto &tc) { return std::string(tc.param.name); });

// The batch harness against the literal pipeline, so the batching itself is
// checked: weights, and labels where the best path is the only best one.
TEST(OpenFstDifferentialHarness, BatchAgreesWithComposeAndShortestPath)
{
    quillo::testing::TempFolder folder;
    const OpenFstTools tools;
    std::mt19937 random(7);
    const Kind kind{"negative", true, Cycles::LabelledOnly, 7};
    std::vector<Case> cases;
    std::vector<OpenFstText> as, bs;
    while (cases.size() < 8) {
        Case c = randomCase(random, kind);
        cases.push_back(c);
        as.push_back(c.a);
        bs.push_back(c.b);
    }
    const auto bAll = folder / "b-all.fst";
    compileText(tools, toText(markedUnion(bs)), bAll, folder.path());
    const auto batch = bestPaths(tools, markedUnion(as), bAll, cases.size(), folder.path());
    int compared = 0;
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const auto a = folder / "a.fst";
        const auto b = folder / "b.fst";
        compileText(tools, toText(cases[k].a), a, folder.path());
        compileText(tools, toText(cases[k].b), b, folder.path());
        const OpenFstPath single = shortestPath(tools, a, b, folder.path());
        if (std::isinf(single.weight)) {
            EXPECT_TRUE(std::isinf(batch[k].weight)) << k;
            continue;
        }
        EXPECT_NEAR(batch[k].weight, single.weight, kTolerance) << k;
        if (batch[k].margin > kTolerance) {
            ++compared;
            EXPECT_EQ(batch[k].ilabels, single.ilabels) << k;
            EXPECT_EQ(batch[k].olabels, single.olabels) << k;
        }
    }
    EXPECT_GT(compared, 0);
}

} // namespace
