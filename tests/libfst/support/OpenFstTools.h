#pragma once
// Runs helper programs for tests, among them the OpenFst command-line tools
// (installed for tests only) as an independent check of composition results.
// Programs are started with an argument vector, never through a shell.
#include <filesystem>
#include <string>
#include <vector>

namespace quillo::libfst::testing {

struct ToolRun {
    int exitCode = -1;
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs `program` with `arguments`; standard output and error are collected in
// files under `scratch`. `environment` ("NAME=value" entries) replaces the
// process's environment when given.
ToolRun runTool(const std::string &program, const std::vector<std::string> &arguments,
                const std::filesystem::path &scratch, const std::vector<std::string> *environment = nullptr);

// The paths of the tools, as found when the build was configured.
struct OpenFstTools {
    std::string compile = OPENFST_FSTCOMPILE;
    std::string compose = OPENFST_FSTCOMPOSE;
    std::string concat = OPENFST_FSTCONCAT;
    std::string shortestPath = OPENFST_FSTSHORTESTPATH;
    std::string shortestDistance = OPENFST_FSTSHORTESTDISTANCE;
    std::string print = OPENFST_FSTPRINT;
};

// Parses OpenFst weights as printed ("Infinity" is +infinity).
double parseWeight(const std::string &text);

} // namespace quillo::libfst::testing
