#pragma once
// What the running application knows about itself for its start lines and
// traces: its identifier and short version from the information file beside
// the executable ("CFBundleIdentifier", "CFBundleShortVersionString", each
// only when it is a text), and the executable's path. Any part may be
// unknown. A plain value; any thread.
#include <optional>
#include <string>

#include "quillo/reporting/ReportingOptions.h"

namespace quillo::orchestrator {

struct BundleInfo {
    std::optional<std::string> identifier;
    std::optional<std::string> shortVersion;
    std::optional<std::string> executablePath;

    static BundleInfo from(const reporting::ApplicationInfo &info, std::optional<std::string> executablePath);
    // The information file of this process and QCoreApplication's executable
    // path (unknown before the application object exists).
    static BundleInfo current();

    friend bool operator==(const BundleInfo &, const BundleInfo &) = default;
};

} // namespace quillo::orchestrator
