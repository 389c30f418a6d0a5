/*
 * Records a fatal signal in a small text file so that a later run can report it. install()
 * prepares the path, the release line and a separate stack in globals, then hooks the signals. The
 * handler writes key=value lines and passes the signal on to the action that was there before.
 * Later, takePrevious() reads and deletes the file, and parse() turns its text into a
 * PreviousCrash.
 */
#include "quillo/reporting/CrashMarker.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

namespace quillo::reporting {
namespace {

constexpr std::array kFatalSignals{SIGSEGV, SIGBUS, SIGABRT, SIGILL, SIGFPE, SIGTRAP, SIGSYS};

// Everything the handler touches is prepared beforehand: it may only use
// async-signal-safe calls.
char g_markerPath[4096];
// Holds no terminator: the length below tells the handler how much to copy, and 0 means there is
// no release line.
char g_releaseLine[512];
std::size_t g_releaseLineLength = 0;
// Indexed like kFatalSignals, so the handler and uninstall() find each old action by position.
struct sigaction g_previous[kFatalSignals.size()];
bool g_installed = false;
std::vector<char> g_alternateStack;

// Writes decimal text without a terminator and returns its length. Digits are found lowest first,
// so 305 is stored as 5, 0, 3 and copied out backwards. The unsigned subtraction also covers the
// smallest long long, which has no positive counterpart.
std::size_t writeNumber(char *out, long long value)
{
    char digits[24];
    std::size_t count = 0;
    bool negative = value < 0;
    unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
                                            : static_cast<unsigned long long>(value);
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    std::size_t length = 0;
    if (negative)
        out[length++] = '-';
    while (count > 0)
        out[length++] = digits[--count];
    return length;
}

void appendText(char *buffer, std::size_t &length, const char *text)
{
    while (*text)
        buffer[length++] = *text++;
}

void onFatalSignal(int signal)
{
    // Large enough for the longest marker: 10 bytes of signal line, 26 of time line and 512 of
    // release line make 548.
    char buffer[768];
    std::size_t length = 0;
    appendText(buffer, length, "signal=");
    length += writeNumber(buffer + length, signal);
    buffer[length++] = '\n';
    timespec now{};
    if (clock_gettime(CLOCK_REALTIME, &now) == 0) {
        appendText(buffer, length, "time=");
        length += writeNumber(buffer + length, now.tv_sec);
        buffer[length++] = '\n';
    }
    std::memcpy(buffer + length, g_releaseLine, g_releaseLineLength);
    length += g_releaseLineLength;

    // O_TRUNC lets a newer crash replace a marker nobody has read yet.
    const int fd = ::open(g_markerPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
        const ssize_t written = ::write(fd, buffer, length);
        (void)written; // nothing more can be done inside a crash
        ::close(fd);
    }
    // Hand the signal to whatever was there before (usually the default
    // action: end the process with a core dump). It is delivered when this
    // handler returns, or at once for a fault that repeats.
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) {
        // Without the old action back in place, the raise below would enter this handler again.
        if (kFatalSignals[i] == signal)
            ::sigaction(signal, &g_previous[i], nullptr);
    }
    ::raise(signal);
}

} // namespace

bool CrashMarker::install(const std::filesystem::path &markerFile, const std::optional<std::string> &release)
{
    const std::string path = markerFile.string();
    // The terminator needs a byte too, so the longest accepted path has 4095 characters.
    if (path.empty() || path.size() >= sizeof(g_markerPath))
        return false;
    std::string releaseLine;
    if (release) {
        releaseLine = "release=" + *release;
        // parse() splits on line breaks, so one inside the release would cut it short or forge
        // another key.
        for (char &c : releaseLine) {
            if (c == '\n' || c == '\r')
                c = ' ';
        }
        releaseLine += '\n';
        // "release=" and the newline leave 503 characters. A longer release is left out whole, and
        // the install still succeeds.
        if (releaseLine.size() > sizeof(g_releaseLine))
            releaseLine.clear();
    }
    std::memcpy(g_markerPath, path.c_str(), path.size() + 1);
    std::memcpy(g_releaseLine, releaseLine.data(), releaseLine.size());
    g_releaseLineLength = releaseLine.size();
    // A repeated call changes only the path and release. Saving the actions again would record
    // this handler as its own predecessor.
    if (g_installed)
        return true;

    // After a stack overflow the normal stack has no room for a handler, so it needs this memory.
    g_alternateStack.resize(std::max<std::size_t>(SIGSTKSZ, 64 * 1024));
    stack_t stack{};
    stack.ss_sp = g_alternateStack.data();
    stack.ss_size = g_alternateStack.size();
    ::sigaltstack(&stack, nullptr);

    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_installed = true;
    return true;
}

void CrashMarker::uninstall()
{
    if (!g_installed)
        return;
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        ::sigaction(kFatalSignals[i], &g_previous[i], nullptr);
    // The separate stack stays registered with the system, so its memory is kept.
    g_installed = false;
}

std::optional<PreviousCrash> CrashMarker::takePrevious(const std::filesystem::path &markerFile)
{
    std::ifstream in(markerFile, std::ios::binary);
    if (!in)
        return std::nullopt;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::error_code ignored; // a marker that cannot be removed is read again next time; nothing else to do
    // Removed once read, so that the same crash is not reported by every later run.
    std::filesystem::remove(markerFile, ignored);
    return parse(text);
}

// Lines that make no sense are skipped, so a marker cut off after "signal=11" and its newline
// still gives a crash, without time or release. Without a usable signal there is no result.
std::optional<PreviousCrash> CrashMarker::parse(std::string_view text)
{
    PreviousCrash crash;
    bool haveSignal = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        const auto key = line.substr(0, equals);
        const auto value = line.substr(equals + 1);
        if (key == "signal" || key == "time") {
            long long number = 0;
            const auto [ptr, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            // The whole value must be a number: "11x" stops at the x and is ignored.
            if (error != std::errc() || ptr != value.data() + value.size())
                continue;
            if (key == "signal" && number > 0 && number < 128) {
                crash.signal = static_cast<int>(number);
                haveSignal = true;
            } else if (key == "time") {
                crash.time = async::WallTime(std::chrono::seconds(number));
            }
        } else if (key == "release" && !value.empty()) {
            crash.release = std::string(value);
        }
    }
    if (!haveSignal)
        return std::nullopt;
    crash.signalName = signalName(crash.signal);
    return crash;
}

std::string CrashMarker::signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGABRT:
        return "SIGABRT";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal " + std::to_string(signal);
    }
}

} // namespace quillo::reporting
