#pragma once
// Best paths from OpenFst for many compositions at once. Case k's input A_k and
// transducer B_k are each prefixed with a marker arc (label 1000 + k in
// OpenFst's labels) and joined into one union on each side, so that one
// fstcompose and one fstshortestdistance answer every case: the best weight of
// case k is that of the marker arc leaving the composition's start plus the
// distance from its target to a final state, and its best path follows, from
// there, the arcs whose weight plus their target's distance give the distance.
// Spawning four tools per case instead would cost seconds for a few hundred cases.
#include <filesystem>
#include <string>
#include <vector>

#include <libfst/mutable-fst.h>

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

// A best path of one case.
struct OpenFstPath {
    double weight; // +infinity where no path exists
    // By how much every other path of the composition is worse: the labels
    // below are those of the one best path only when this is clearly above 0.
    double margin;
    std::vector<int> ilabels; // the path's input labels, epsilons and the marker left out
    std::vector<int> olabels; // its output labels, the same way
};

// The input and output labels of our linear `path` in OpenFst's labels (ours
// minus one), epsilons and markers left out, as OpenFstPath keeps them.
std::pair<std::vector<int>, std::vector<int>> openFstLabelsOf(const MutableFst &path);

// Compiles `inputs` (the marked union of A_k) and composes it with the compiled
// binary transducer at `transducer` (the marked union of B_k, or a marker
// prefix concatenated with one shared B); returns one best path per case.
std::vector<OpenFstPath> bestPaths(const OpenFstTools &tools, const OpenFstText &inputs,
                                   const std::filesystem::path &transducer, std::size_t cases,
                                   const std::filesystem::path &scratch);

// Compiles `text` into a binary file.
void compileText(const OpenFstTools &tools, const std::string &text, const std::filesystem::path &binary,
                 const std::filesystem::path &scratch);

// The path of the literal `fstcompose A B | fstshortestpath` pipeline, its
// weight summed over the printed path (+infinity when the result is empty);
// its margin is unknown and given as 0.
OpenFstPath shortestPath(const OpenFstTools &tools, const std::filesystem::path &a, const std::filesystem::path &b,
                         const std::filesystem::path &scratch);

} // namespace quillo::libfst::testing
