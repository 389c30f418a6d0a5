// The application's start on this machine: the real executable, started
// afresh --runs times, each with a home folder of its own (a first start:
// no settings, no model), timed from exec to its log line "app.start" (the
// tray icon is up) and to "main window opened", with the count of shared
// libraries mapped into the process once its window is open. Each run is
// ended with SIGTERM. Needs a display (run it under xvfb-run -a when there is
// none). Not run by the test suite.
//
// --home-template DIR starts each run's home as a copy of DIR, laid out as
// the run's folders are (config/, data/, state/, cache/ under it): a home
// with a model package under data/Quillo/models/ and the onboarding done
// times a start that goes through the booting stage (the sound server is
// the caller's: PULSE_SERVER is passed on).
//
// usage: bench-app-start [--executable PATH (the built quillo)] [--runs N (10)] [--timeout-seconds N (60)]
//                        [--home-template DIR (none)]

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

enum Exit { kOk = 0, kUsage = 1, kStartFailed = 2, kNoStartLine = 3, kNoWindowLine = 4, kNoHome = 5 };

struct Options {
    std::string executable = QUILLO_APP_EXECUTABLE;
    int runs = 10;
    int timeoutSeconds = 60;
    std::string homeTemplate;
};

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double index = p * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(index);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (index - static_cast<double>(lo));
}

// Everything the process has logged so far (every file of its logs folder).
std::string logText(const std::filesystem::path &logs)
{
    std::string text;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(logs, ec), end; !ec && it != end; it.increment(ec)) {
        std::ifstream in(it->path(), std::ios::binary);
        text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return text;
}

// The distinct shared objects mapped into the process.
std::size_t sharedLibraries(pid_t pid)
{
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> paths;
    for (std::string line; std::getline(maps, line);) {
        const auto slash = line.find('/');
        if (slash == std::string::npos)
            continue;
        const std::string path = line.substr(slash);
        const std::string name = std::filesystem::path(path).filename().string();
        if (name.find(".so") != std::string::npos)
            paths.insert(path);
    }
    return paths.size();
}

struct Run {
    std::optional<double> start, window;
    std::size_t libraries = 0;
    bool started = false;
};

// The run's home: empty, or a copy of the template.
bool makeHome(const Options &o, const std::filesystem::path &home)
{
    std::error_code ec;
    std::filesystem::create_directories(home, ec);
    if (ec)
        return false;
    if (o.homeTemplate.empty())
        return true;
    std::filesystem::copy(o.homeTemplate, home,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks, ec);
    if (ec)
        return false;
    // The timing reads the run's own log lines only.
    std::filesystem::remove_all(home / "state" / "Quillo" / "Logs", ec);
    return !ec;
}

Run runOnce(const Options &o, const std::filesystem::path &home)
{
    Run run;
    std::filesystem::create_directories(home / "runtime");
    std::filesystem::permissions(home / "runtime", std::filesystem::perms::owner_all);
    const std::filesystem::path logs = home / "state" / "Quillo" / "Logs";
    const Clock::time_point begin = Clock::now();
    const pid_t pid = ::fork();
    if (pid < 0)
        return run;
    if (pid == 0) {
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (home / "runtime").c_str(), 1);
        // Its own output (the log lines echoed, toolkit warnings) stays out of the figures.
        if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        ::execl(o.executable.c_str(), o.executable.c_str(), static_cast<char *>(nullptr));
        std::_Exit(127);
    }
    run.started = true;
    const Clock::time_point deadline = begin + std::chrono::seconds(o.timeoutSeconds);
    while (Clock::now() < deadline && !run.window) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            run.started = false; // ended before its window opened
            return run;
        }
        const std::string text = logText(logs);
        const Clock::time_point now = Clock::now();
        if (!run.start && text.find("app.start") != std::string::npos)
            run.start = seconds(begin, now);
        if (text.find("main window opened") != std::string::npos) {
            run.window = seconds(begin, now);
            run.libraries = sharedLibraries(pid);
        }
        if (!run.window)
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the poll's granularity
    }
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 5000; ++i) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid)
            return run;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return run;
}

bool parse(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const char *v = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!v)
            return false;
        ++i;
        if (arg == "--executable")
            o.executable = v;
        else if (arg == "--runs")
            o.runs = std::atoi(v);
        else if (arg == "--timeout-seconds")
            o.timeoutSeconds = std::atoi(v);
        else if (arg == "--home-template")
            o.homeTemplate = v;
        else
            return false;
    }
    return o.runs > 0 && o.timeoutSeconds > 0 && !o.executable.empty() &&
           (o.homeTemplate.empty() || std::filesystem::is_directory(o.homeTemplate));
}

} // namespace

int main(int argc, char **argv)
{
    Options o;
    if (!parse(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: bench-app-start [--executable PATH (%s)] [--runs N (10)] [--timeout-seconds N (60)]\n"
                     "                       [--home-template DIR (none)]\n",
                     QUILLO_APP_EXECUTABLE);
        return kUsage;
    }
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("quillo-bench-app-start-" + std::to_string(::getpid()));
    std::vector<double> starts, windows;
    std::size_t libraries = 0;
    int exit = kOk;
    if (o.homeTemplate.empty())
        std::printf("%s, %d runs, each a first start in a home folder of its own\n", o.executable.c_str(), o.runs);
    else
        std::printf("%s, %d runs, each in a copy of %s\n", o.executable.c_str(), o.runs, o.homeTemplate.c_str());
    for (int i = 0; i < o.runs; ++i) {
        const std::filesystem::path home = root / std::to_string(i);
        if (!makeHome(o, home)) {
            std::fprintf(stderr, "bench-app-start: run %d: the home folder %s could not be made\n", i + 1,
                         home.c_str());
            exit = kNoHome;
            break;
        }
        const Run run = runOnce(o, home);
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
        if (!run.started) {
            std::fprintf(stderr, "bench-app-start: run %d: the process did not start or ended early\n", i + 1);
            exit = kStartFailed;
            break;
        }
        if (!run.start) {
            std::fprintf(stderr, "bench-app-start: run %d: no \"app.start\" line within %d s\n", i + 1, o.timeoutSeconds);
            exit = kNoStartLine;
            break;
        }
        if (!run.window) {
            std::fprintf(stderr, "bench-app-start: run %d: no \"main window opened\" line within %d s\n", i + 1,
                         o.timeoutSeconds);
            exit = kNoWindowLine;
            break;
        }
        starts.push_back(*run.start);
        windows.push_back(*run.window);
        libraries = run.libraries;
        std::printf("  run %2d: app.start %.3f s, main window %.3f s, %zu shared libraries\n", i + 1, *run.start,
                    *run.window, run.libraries);
    }
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    if (!starts.empty())
        std::printf("summary runs=%zu app_start_p50_s=%.3f app_start_p90_s=%.3f window_p50_s=%.3f window_p90_s=%.3f "
                    "shared_libraries=%zu\n",
                    starts.size(), percentile(starts, 0.5), percentile(starts, 0.9), percentile(windows, 0.5),
                    percentile(windows, 0.9), libraries);
    return exit;
}
