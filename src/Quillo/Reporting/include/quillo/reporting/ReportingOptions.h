#pragma once
// The options of the error-reporting client, resolved from the process
// environment and the application's information file. Each option looks at
// QUILLO_SENTRY_<NAME>, then (for some) SENTRY_<NAME> in the environment, then
// SENTRY_<NAME> in the information file; malformed values fall through to the
// next source or the default. Pure: the environment and the file's values are
// passed in.
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>

#include "quillo/bridge/XdgPaths.h"

namespace quillo::reporting {

// One value of the information file: a boolean, a number, a text, or a value
// of some other kind (monostate).
using InfoValue = std::variant<std::monostate, bool, double, std::string>;
using ApplicationInfo = std::map<std::string, InfoValue>;

inline constexpr std::size_t kMaxAttachmentBytes = 5 * 1024 * 1024;

struct ReportingOptions {
    std::string dsn;
    bool debug = false;
    std::optional<std::string> release;
    std::optional<std::string> environment;
    bool sendDefaultPii = false;
    double tracesSampleRate = 0;
    bool enableAppHangTracking = true;
    double appHangTimeoutSeconds = 3;
    bool enableUncaughtExceptionReporting = true;
    std::size_t maxAttachmentSize = kMaxAttachmentBytes;

    friend bool operator==(const ReportingOptions &, const ReportingOptions &) = default;
};

// Nothing when no reporting address is configured.
std::optional<ReportingOptions> resolveReportingOptions(const paths::EnvLookup &env, const ApplicationInfo &info);

// Reads a JSON object of the information file (booleans, numbers and texts
// are kept; other values count as "another kind"). A missing or unreadable
// file gives an empty dictionary.
ApplicationInfo loadApplicationInfo(const std::filesystem::path &file);

// "info.json" in the resource folder beside the executable
// (<prefix>/bin/quillo -> <prefix>/share/quillo/info.json).
std::filesystem::path defaultApplicationInfoPath();

} // namespace quillo::reporting
