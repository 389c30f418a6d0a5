/*
 * Starts a program, waits for it to end and hands back its exit code and both output streams,
 * which travel through temporary files in the scratch directory. Failing to start or to wait
 * throws, whereas a program that fails by itself is reported through the exit code for the caller
 * to judge. Weights in the printed text are turned into numbers separately.
 */
#include "OpenFstTools.h"

#include <cerrno>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/wait.h>

// POSIX leaves it to the program to declare this variable.
extern char **environ;

namespace quillo::libfst::testing {

namespace {

// A file that cannot be opened reads as an empty string.
std::string slurp(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

ToolRun runTool(const std::string &program, const std::vector<std::string> &arguments,
                const std::filesystem::path &scratch, const std::vector<std::string> *environment)
{
    static int serial = 0;
    // The process id keeps apart test processes that share a scratch directory, and the counter
    // keeps apart the calls within one. The counter is not synchronised, so calls must not overlap
    // across threads.
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(serial++);
    const auto outPath = scratch / ("tool-" + tag + ".out");
    const auto errPath = scratch / ("tool-" + tag + ".err");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // These point into the strings of `argv`, which must stay unchanged until the program has been
    // started.
    std::vector<char *> pointers;
    for (auto &a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    std::vector<std::string> envCopy;
    std::vector<char *> envPointers;
    // An empty list still counts as given: the program then starts with no environment variables
    // at all.
    if (environment) {
        envCopy = *environment;
        for (auto &e : envCopy)
            envPointers.push_back(e.data());
        envPointers.push_back(nullptr);
    }

    ToolRun run;
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, pointers.data(),
                                      environment ? envPointers.data() : environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        throw std::runtime_error("cannot start " + program);
    int status = 0;
    // A signal handled in this process can interrupt the wait, which is then simply repeated.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            throw std::runtime_error("cannot wait for " + program);
    }
    // Death by a signal becomes 128 plus its number, so signal 9 gives 137 and never looks like
    // success.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = slurp(outPath);
    run.errors = slurp(errPath);
    std::filesystem::remove(outPath);
    std::filesystem::remove(errPath);
    return run;
}

double parseWeight(const std::string &text)
{
    if (text == "Infinity" || text == "inf")
        return std::numeric_limits<double>::infinity();
    return std::stod(text);
}

} // namespace quillo::libfst::testing
