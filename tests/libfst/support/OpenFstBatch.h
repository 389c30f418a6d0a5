#pragma once
// Best-path weights from OpenFst for many compositions at once. Case k's input
// A_k and transducer B_k are each prefixed with a marker arc (label 1000 + k in
// OpenFst's labels) and joined into one union on each side, so that one
// fstcompose and one fstshortestdistance answer every case: the best weight of
// case k is that of the marker arc leaving the composition's start plus the
// distance from its target to a final state. Spawning four tools per case
// instead would cost seconds for a few hundred cases.
#include <filesystem>
#include <string>
#include <vector>

#include "OpenFstTools.h"

namespace quillo::libfst::testing {

// A transducer in OpenFst's own labels (byte labels are the byte value).
struct OpenFstArc {
    int from;
    int to;
    int ilabel;
    int olabel;
    double weight;
};
struct OpenFstText {
    int numStates = 0;
    int start = 0;
    std::vector<OpenFstArc> arcs;
    std::vector<std::pair<int, double>> finals;
};

// The OpenFst text format of `fst` (start state first).
std::string toText(const OpenFstText &fst);

// The linear acceptor of `bytes`.
OpenFstText acceptorOf(const std::string &bytes);

inline constexpr int kFirstMarker = 1000;

// Joins A_k (or B_k) into one marker-prefixed union.
OpenFstText markedUnion(const std::vector<OpenFstText> &parts);

// Compiles `inputs` (the marked union of A_k) and composes it with the compiled
// binary transducer at `transducer` (the marked union of B_k, or a marker
// prefix concatenated with one shared B); returns one weight per case,
// +infinity where no path exists.
std::vector<double> bestWeights(const OpenFstTools &tools, const OpenFstText &inputs,
                                const std::filesystem::path &transducer, std::size_t cases,
                                const std::filesystem::path &scratch);

// Compiles `text` into a binary file.
void compileText(const OpenFstTools &tools, const std::string &text, const std::filesystem::path &binary,
                 const std::filesystem::path &scratch);

// The weight of the literal `fstcompose A B | fstshortestpath` pipeline, summed
// over the printed path; +infinity when the result is empty.
double shortestPathWeight(const OpenFstTools &tools, const std::filesystem::path &a, const std::filesystem::path &b,
                          const std::filesystem::path &scratch);

} // namespace quillo::libfst::testing
