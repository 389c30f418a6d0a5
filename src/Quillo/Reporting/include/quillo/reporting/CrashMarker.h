#pragma once
// Detection of a crash in the previous run. Handlers for the fatal signals
// (segmentation fault, bus error, abort - which is also where an uncaught
// exception ends -, illegal instruction, floating-point error, trap, bad
// system call) write a small marker file with the signal, the time and the
// release, then let the signal take its course. The next start reads and
// removes the marker. A run that ends by SIGKILL, a power cut or a normal
// exit leaves no marker, so only real crashes are reported.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "quillo/async/Clock.h"

namespace quillo::reporting {

struct PreviousCrash {
    int signal = 0;
    std::string signalName;               // "SIGSEGV"; "signal <n>" for others
    std::optional<async::WallTime> time;  // when the crash happened
    std::optional<std::string> release;   // the release that crashed

    friend bool operator==(const PreviousCrash &, const PreviousCrash &) = default;
};

class CrashMarker {
public:
    CrashMarker() = delete;

    // Installs the handlers. The calling thread gets an alternate signal
    // stack, so a stack overflow on that thread is caught too; other threads
    // have none, and an overflow there ends the process without a marker. A
    // later call replaces the marker path and release. Returns false when the
    // path is too long to keep.
    static bool install(const std::filesystem::path &markerFile, const std::optional<std::string> &release);
    // Puts the handlers that were there before install() back.
    static void uninstall();

    // Reads the marker left by a crashed run and removes it.
    static std::optional<PreviousCrash> takePrevious(const std::filesystem::path &markerFile);
    static std::optional<PreviousCrash> parse(std::string_view text);
    static std::string signalName(int signal);
};

} // namespace quillo::reporting
