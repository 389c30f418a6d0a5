#pragma once
// Which application runs with a process id and which one is in front, named
// by an application identifier. On X11 the identifier is the class part of a
// top-level window's WM_CLASS and the front application owns the active
// window. Activating an application asks the window manager to bring its
// window to the front. Implementations: X11RunningApplications, FakeRunningApplications.
// Main thread only.
#include <cstdint>
#include <optional>
#include <string>

namespace quillo::platform {

class RunningApplications {
public:
    virtual ~RunningApplications() = default;

    // The identifier of the application with process id `pid`; none when no
    // window of that process is known.
    virtual std::optional<std::string> applicationIdentifier(std::int32_t pid) = 0;
    // The identifier and process id of the application in front.
    virtual std::optional<std::string> frontmostApplicationIdentifier() = 0;
    virtual std::optional<std::int32_t> frontmostProcessId() = 0;
    // Asks for the topmost window of process `pid` to become the active one;
    // false when no window of that process is known. The window manager
    // decides when (and whether) it follows.
    virtual bool activateApplication(std::int32_t pid) = 0;
};

} // namespace quillo::platform
