#pragma once
// Running applications as an EWMH window manager publishes them on X11: the
// active window (_NET_ACTIVE_WINDOW), the managed windows (_NET_CLIENT_LIST),
// each window's process (_NET_WM_PID) and, as the application identifier,
// the class part of its WM_CLASS. Activation sends the window manager a
// _NET_ACTIVE_WINDOW request for the process's topmost window (in the
// stacking order of _NET_CLIENT_LIST_STACKING when published). Without a display or a window manager that
// publishes these, nothing is known.
//
// Opens its own connection to the display named by DISPLAY; the reads are
// plain XCB requests and may be made from any thread.
#include <memory>

#include "quillo/platform/RunningApplications.h"

namespace quillo::platform {

class X11RunningApplications final : public RunningApplications {
public:
    X11RunningApplications();
    ~X11RunningApplications() override;
    X11RunningApplications(const X11RunningApplications &) = delete;
    X11RunningApplications &operator=(const X11RunningApplications &) = delete;

    bool hasDisplay() const;

    std::optional<std::string> applicationIdentifier(std::int32_t pid) override;
    std::optional<std::string> frontmostApplicationIdentifier() override;
    std::optional<std::int32_t> frontmostProcessId() override;
    bool activateApplication(std::int32_t pid) override;

private:
    struct Connection;
    std::unique_ptr<Connection> m_x;
};

} // namespace quillo::platform
