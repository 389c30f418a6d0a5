#pragma once
// A plain-text report written to the logs folder when the on-device model
// fails to warm up, the short machine summary that error reports carry, and the
// cleaning of technical failure texts for display.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillo/async/Clock.h"

namespace quillo::diagnostics {

struct AppIdentity {
    std::optional<std::string> bundle;
    std::optional<std::string> version;
    std::optional<std::string> build;
    std::optional<std::string> executable;
};

// The device the on-device model computes on (the CPU tensor backend here).
struct TensorDevice {
    std::string name;
    bool lowPower = false;
    bool removable = false;
    bool headless = true;
    std::uint64_t maxWorkingSet = 0;
};

struct SystemFacts {
    std::string os;
    std::optional<std::string> arch;
    std::optional<std::string> cpu;
    std::uint64_t memoryBytes = 0;
    // Absent where the machine cannot say (always on Linux).
    std::optional<bool> translated;
    std::optional<TensorDevice> device;
};

// Everything a report is made of, gathered from the machine or given by tests.
struct ReportInputs {
    std::optional<AppIdentity> app;
    SystemFacts system;
    std::string backendDiagnostics;
    std::filesystem::path modelsRoot;
    std::vector<std::pair<std::string, std::string>> environment;
    std::filesystem::path logFolder;
    async::WallTime now;
};

class DiagnosticsReport {
public:
    // The folder of the daily log files.
    static std::filesystem::path logFolder();

    // Writes the report (0600) and returns its path; nothing when it could not.
    static std::optional<std::filesystem::path> writeWarmupFailureReport(const std::string &error,
                                                                         const std::string &model);
    static std::optional<std::filesystem::path> writeWarmupFailureReport(const std::string &error,
                                                                         const std::string &model,
                                                                         const ReportInputs &inputs);
    static std::string buildReportText(const std::string &error, const std::string &model,
                                       const ReportInputs &inputs);

    static std::map<std::string, std::string> systemSnapshot();
    static std::map<std::string, std::string> systemSnapshot(const SystemFacts &facts);

    // A technical failure text made short and free of private paths.
    static std::string sanitizeForDisplay(const std::string &text);

    // What this machine and process say about themselves.
    static SystemFacts gatherSystemFacts();
    // The identifier, short version and build of an application information
    // file ("CFBundleIdentifier", "CFBundleShortVersionString",
    // "CFBundleVersion", each only when it is a text); a missing or unreadable
    // file leaves them unknown.
    static AppIdentity appIdentityFromInfoFile(const std::filesystem::path &file,
                                               std::optional<std::string> executable);
    static ReportInputs gatherInputs();
    // "yyyyMMdd-HHmmss" in local time.
    static std::string timestamp(async::WallTime time);
};

} // namespace quillo::diagnostics
