#include "OpenFstBatch.h"

#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <stdexcept>

namespace quillo::libfst::testing {

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

void check(const ToolRun &run, const std::string &what)
{
    if (run.exitCode != 0)
        throw std::runtime_error(what + " failed: " + run.errors);
}

std::vector<std::vector<std::string>> rowsOf(const std::string &text)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::vector<std::string> row;
        for (std::string f; fields >> f;)
            row.push_back(f);
        if (!row.empty())
            rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace

std::string toText(const OpenFstText &fst)
{
    std::ostringstream out;
    out.precision(17);
    // fstcompile takes the first line's source state as the start.
    for (int pass = 0; pass < 2; ++pass) {
        for (const OpenFstArc &a : fst.arcs) {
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

OpenFstText acceptorOf(const std::string &bytes)
{
    OpenFstText fst;
    fst.numStates = int(bytes.size()) + 1;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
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
    std::ofstream(source) << text;
    check(runTool(tools.compile, {source, binary.string()}, scratch), "fstcompile");
}

std::vector<double> bestWeights(const OpenFstTools &tools, const OpenFstText &inputs,
                                const std::filesystem::path &transducer, std::size_t cases,
                                const std::filesystem::path &scratch)
{
    const auto a = scratch / "batch-inputs.fst";
    const auto composed = scratch / "batch-composed.fst";
    compileText(tools, toText(inputs), a, scratch);
    check(runTool(tools.compose, {a.string(), transducer.string(), composed.string()}, scratch), "fstcompose");
    const ToolRun distances = runTool(tools.shortestDistance, {"--reverse", composed.string()}, scratch);
    check(distances, "fstshortestdistance");
    const ToolRun printed = runTool(tools.print, {composed.string()}, scratch);
    check(printed, "fstprint");

    std::map<long, double> distanceOf;
    for (const auto &row : rowsOf(distances.output)) {
        if (row.size() == 2)
            distanceOf[std::stol(row[0])] = parseWeight(row[1]);
    }
    std::vector<double> best(cases, kInfinity);
    const auto rows = rowsOf(printed.output);
    if (rows.empty())
        return best; // nothing composes at all
    // fstprint writes the start state's lines first.
    const std::string start = rows.front()[0];
    for (const auto &row : rows) {
        if (row[0] != start)
            break;
        if (row.size() < 4)
            continue; // the start's final weight, if any
        const long marker = std::stol(row[2]) - kFirstMarker;
        if (marker < 0 || std::size_t(marker) >= cases)
            throw std::runtime_error("unexpected label from the composition's start: " + row[2]);
        const double arcWeight = row.size() > 4 ? parseWeight(row[4]) : 0.0;
        const auto target = distanceOf.find(std::stol(row[1]));
        if (target != distanceOf.end())
            best[std::size_t(marker)] = std::min(best[std::size_t(marker)], arcWeight + target->second);
    }
    return best;
}

double shortestPathWeight(const OpenFstTools &tools, const std::filesystem::path &a, const std::filesystem::path &b,
                          const std::filesystem::path &scratch)
{
    const auto composed = scratch / "single-composed.fst";
    const auto path = scratch / "single-path.fst";
    check(runTool(tools.compose, {a.string(), b.string(), composed.string()}, scratch), "fstcompose");
    check(runTool(tools.shortestPath, {composed.string(), path.string()}, scratch), "fstshortestpath");
    const ToolRun printed = runTool(tools.print, {path.string()}, scratch);
    check(printed, "fstprint");
    const auto rows = rowsOf(printed.output);
    if (rows.empty())
        return kInfinity;
    double total = 0.0;
    for (const auto &row : rows) {
        if (row.size() >= 4)
            total += row.size() > 4 ? parseWeight(row[4]) : 0.0;
        else
            total += row.size() > 1 ? parseWeight(row[1]) : 0.0;
    }
    return total;
}

} // namespace quillo::libfst::testing
