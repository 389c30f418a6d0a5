/*
 * Turns small transducers into text, runs the command-line tools on them and reads the best paths
 * back from what the tools print. In a batch, acceptorOf and markedUnion build the inputs, and
 * bestPaths compiles and composes them, then joins two outputs by state number: the printed arcs
 * and the distances to a final state. Both must therefore come from the same composed file. The
 * single-case shortestPath leaves the search to the tool and just adds up the path it prints. A
 * tool that exits with a nonzero code ends either route with an exception.
 */
#include "OpenFstBatch.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace quillo::libfst::testing {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// runTool returns a nonzero exit code like any other result, so each run passes through here
// before its output is used; the exception carries the tool's own error text.
void check(const ToolRun &run, const std::string &what)
{
    if (run.exitCode != 0)
        throw std::runtime_error(what + " failed: " + run.errors);
}

struct PrintedArc {
    std::size_t to;
    int ilabel;
    int olabel;
    double weight;
};

// A transducer as fstprint writes it: the start state's lines come first.
struct Printed {
    std::size_t start = 0;
    std::vector<std::vector<PrintedArc>> arcs; // by state
    std::vector<double> finals;                // by state; +infinity when not final

    bool empty() const { return arcs.empty(); }
    // Keeps `arcs` and `finals` the same length, so a state number valid for one is valid for the
    // other. A state that is new here counts as not final until a line says otherwise.
    void grow(std::size_t state)
    {
        if (state >= arcs.size()) {
            arcs.resize(state + 1);
            finals.resize(state + 1, kInfinity);
        }
    }
};

// The number of fields decides what a line means. "0 1 97 98 0.5" is an arc from 0 to 1 with
// weight 0.5, and without its fifth field the weight is 0. "3 1.5" makes state 3 final with weight
// 1.5, and "3" alone makes it final with weight 0. Text with no such lines gives an empty result,
// which callers must test before they use `start`.
Printed parsePrinted(const std::string &text)
{
    Printed fst;
    std::istringstream in(text);
    bool first = true;
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;)
            row.push_back(f);
        if (row.empty())
            continue;
        const std::size_t from = std::stoul(row[0]);
        if (first)
            fst.start = from;
        first = false;
        fst.grow(from);
        if (row.size() >= 4) {
            const std::size_t to = std::stoul(row[1]);
            // A target may have no line of its own, yet the walks index `arcs` and `finals` by it,
            // so it needs an entry too.
            fst.grow(to);
            fst.arcs[from].push_back({to, std::stoi(row[2]), std::stoi(row[3]),
                                      row.size() > 4 ? parseWeight(row[4]) : 0.0});
        } else {
            fst.finals[from] = row.size() > 1 ? parseWeight(row[1]) : 0.0;
        }
    }
    return fst;
}

// Label 0 is epsilon and is dropped on each side separately, so the two lists can differ in
// length. Marker labels are not filtered here; walkBest leaves them out by starting behind the
// marker arc.
void appendLabels(OpenFstPath &path, const PrintedArc &arc)
{
    if (arc.ilabel != 0)
        path.ilabels.push_back(arc.ilabel);
    if (arc.olabel != 0)
        path.olabels.push_back(arc.olabel);
}

// From `state` on, the options that give its distance, and the margin to the
// next best option at every state on the way.
void walkBest(const Printed &fst, const std::vector<double> &distance, std::size_t state, OpenFstPath &path)
{
    path.margin = kInfinity;
    // A walk that repeats no state visits at most `fst.arcs.size()` states, so using up this bound
    // means that the walk has entered a cycle.
    for (std::size_t steps = 0; steps <= fst.arcs.size(); ++steps) {
        // Stopping here is an option as well, priced at the final weight. With final weight 2.0
        // and arcs worth 1.5 and 1.75, `best` goes from 2.0 to 1.5, `second` becomes 2.0 and then
        // 1.75, and the margin at this state is 0.25.
        double best = fst.finals[state];
        double second = kInfinity;
        const PrintedArc *next = nullptr;
        for (const PrintedArc &arc : fst.arcs[state]) {
            const double value = arc.weight + distance[arc.to];
            // The comparison is strict, so of equal options the earlier one is followed; the other
            // lands in `second` and brings the margin down to 0.
            if (value < best) {
                second = best;
                best = value;
                next = &arc;
            } else if (value < second) {
                second = value;
            }
        }
        path.margin = std::min(path.margin, second - best);
        if (!next)
            return;
        appendLabels(path, *next);
        state = next->to;
    }
    path.margin = 0.0; // round a cycle of equal weight: no single best path
}

} // namespace

std::string toText(const OpenFstText &fst)
{
    std::ostringstream out;
    // Seventeen significant digits are enough for any double to be read back as the same value.
    out.precision(17);
    // fstcompile takes the first line's source state as the start.
    for (int pass = 0; pass < 2; ++pass) {
        for (const OpenFstArc &a : fst.arcs) {
            // Pass 0 writes just the lines of the start state and pass 1 those of the other
            // states. With start 2, the lines of state 2 come before those of states 0 and 1.
            if ((a.from == fst.start) == (pass == 0))
                out << a.from << ' ' << a.to << ' ' << a.ilabel << ' ' << a.olabel << ' ' << a.weight << '\n';
        }
        for (const auto &[state, weight] : fst.finals) {
            if ((state == fst.start) == (pass == 0))
                out << state << ' ' << weight << '\n';
        }
    }
    return out.str();
}

// "ab" gives states 0, 1 and 2, with label 97 from 0 to 1, label 98 from 1 to 2, and state 2
// final. Empty input gives one state that is both start and final.
OpenFstText acceptorOf(const std::string &bytes)
{
    OpenFstText fst;
    fst.numStates = int(bytes.size()) + 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Where char is signed, a byte such as 0xE9 would otherwise become the label -23 instead
        // of 233.
        const int label = int(static_cast<unsigned char>(bytes[i]));
        fst.arcs.push_back({int(i), int(i) + 1, label, label, 0.0});
    }
    fst.finals.push_back({int(bytes.size()), 0.0});
    return fst;
}

OpenFstText markedUnion(const std::vector<OpenFstText> &parts)
{
    OpenFstText all;
    all.numStates = 1;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        const OpenFstText &p = parts[k];
        // State 0 is the shared start, and each part's states follow as one block. Parts of 3 and
        // 2 states take 1 to 3 and 4 to 5, and `numStates` ends at 6. A part's own `numStates`
        // must cover its highest state, or the next block would overlap it.
        const int offset = all.numStates;
        const int marker = kFirstMarker + int(k);
        all.arcs.push_back({0, offset + p.start, marker, marker, 0.0});
        for (const OpenFstArc &a : p.arcs)
            all.arcs.push_back({a.from + offset, a.to + offset, a.ilabel, a.olabel, a.weight});
        for (const auto &[state, weight] : p.finals)
            all.finals.push_back({state + offset, weight});
        all.numStates += p.numStates;
    }
    return all;
}

void compileText(const OpenFstTools &tools, const std::string &text, const std::filesystem::path &binary,
                 const std::filesystem::path &scratch)
{
    const auto source = binary.string() + ".txt";
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the tool opens it.
    std::ofstream(source) << text;
    check(runTool(tools.compile, {source, binary.string()}, scratch), "fstcompile");
}

std::pair<std::vector<int>, std::vector<int>> openFstLabelsOf(const MutableFst &path)
{
    std::pair<std::vector<int>, std::vector<int>> labels;
    auto keep = [](std::vector<int> &to, Label label) {
        // Label 98 becomes 97 and is kept, while 1001 becomes 1000 and is dropped as a marker.
        const int theirs = int(label) - 1;
        if (label != kEpsilon && theirs < kFirstMarker)
            to.push_back(theirs);
    };
    // States are read in stored order without following the arcs, so the labels come out in path
    // order only if the states are numbered along the path.
    for (const MutableState &state : path.states()) {
        for (const Arc &arc : state.arcs) {
            keep(labels.first, arc.ilabel);
            keep(labels.second, arc.olabel);
        }
    }
    return labels;
}

std::vector<OpenFstPath> bestPaths(const OpenFstTools &tools, const OpenFstText &inputs,
                                   const std::filesystem::path &transducer, std::size_t cases,
                                   const std::filesystem::path &scratch)
{
    const auto a = scratch / "batch-inputs.fst";
    const auto composed = scratch / "batch-composed.fst";
    compileText(tools, toText(inputs), a, scratch);
    check(runTool(tools.compose, {a.string(), transducer.string(), composed.string()}, scratch), "fstcompose");
    // Reversed, the tool gives the distance from each state to the final states, which is what
    // walkBest adds to an arc's weight.
    const ToolRun distances = runTool(tools.shortestDistance, {"--reverse", composed.string()}, scratch);
    check(distances, "fstshortestdistance");
    const ToolRun printed = runTool(tools.print, {composed.string()}, scratch);
    check(printed, "fstprint");

    std::vector<OpenFstPath> best(cases, OpenFstPath{kInfinity, 0.0, {}, {}});
    const Printed fst = parsePrinted(printed.output);
    if (fst.empty())
        return best; // nothing composes at all
    // States that the tool does not list keep an infinite distance and so never win as a target.
    std::vector<double> distanceOf(fst.arcs.size(), kInfinity);
    std::istringstream in(distances.output);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::size_t state = 0;
        std::string weight;
        if (fields >> state >> weight && state < distanceOf.size())
            distanceOf[state] = parseWeight(weight);
    }
    for (const PrintedArc &marker : fst.arcs[fst.start]) {
        const long k = long(marker.ilabel) - kFirstMarker;
        if (k < 0 || std::size_t(k) >= cases)
            throw std::runtime_error("unexpected label from the composition's start: " + std::to_string(marker.ilabel));
        OpenFstPath &path = best[std::size_t(k)];
        const double weight = marker.weight + distanceOf[marker.to];
        // Several arcs can carry the same marker, and the lightest one wins. An infinite weight
        // also fails this test, so a case without a path keeps its initial entry and walkBest is
        // not started for it.
        if (!(weight < path.weight))
            continue;
        path = {weight, 0.0, {}, {}};
        walkBest(fst, distanceOf, marker.to, path);
    }
    return best;
}

OpenFstPath shortestPath(const OpenFstTools &tools, const std::filesystem::path &a, const std::filesystem::path &b,
                         const std::filesystem::path &scratch)
{
    const auto composed = scratch / "single-composed.fst";
    const auto pathFile = scratch / "single-path.fst";
    check(runTool(tools.compose, {a.string(), b.string(), composed.string()}, scratch), "fstcompose");
    check(runTool(tools.shortestPath, {composed.string(), pathFile.string()}, scratch), "fstshortestpath");
    const ToolRun printed = runTool(tools.print, {pathFile.string()}, scratch);
    check(printed, "fstprint");
    const Printed fst = parsePrinted(printed.output);
    OpenFstPath path{kInfinity, 0.0, {}, {}};
    if (fst.empty())
        return path;
    path.weight = 0.0;
    std::size_t state = fst.start;
    // The walk ends at the first state without arcs; the step bound ends it as well if the arcs
    // should loop.
    for (std::size_t steps = 0; !fst.arcs[state].empty() && steps < fst.arcs.size(); ++steps) {
        const PrintedArc &arc = fst.arcs[state].front(); // a shortest path has one arc a state
        path.weight += arc.weight;
        appendLabels(path, arc);
        state = arc.to;
    }
    path.weight += fst.finals[state];
    return path;
}

} // namespace quillo::libfst::testing
