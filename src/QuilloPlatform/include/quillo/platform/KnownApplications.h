#pragma once
// The built-in application lists of the insertion classifier. Each entry
// names one program by its macOS bundle identifier and by the WM_CLASS class
// names of its Linux builds (none where it has no Linux build); an
// application identifier matches an entry when it equals either, compared
// case-sensitively. Constants built once; thread-safe.
#include <span>
#include <string_view>
#include <vector>

namespace quillo::platform {

struct KnownApplication {
    std::string_view bundleId;
    std::vector<std::string_view> wmClasses;
    bool matches(std::string_view applicationId) const;
};

struct TerminalApplications {
    static std::span<const KnownApplication> all();
    static bool contains(std::string_view applicationId);
};

struct EventDrivenSinglePassApplications {
    static std::span<const KnownApplication> exact();
    // Bundle identifier prefixes of programs made with the same desktop
    // wrapper ("com.todesktop.").
    static std::span<const std::string_view> prefixes();
    static bool contains(std::string_view applicationId);
};

struct BrowserApplications {
    static std::span<const KnownApplication> all();
    static bool contains(std::string_view applicationId);
};

} // namespace quillo::platform
