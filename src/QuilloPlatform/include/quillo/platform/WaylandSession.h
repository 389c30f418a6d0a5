#pragma once
// Whether the desktop session is a Wayland one. There, even with XWayland,
// the X11 hotkey listener and key synthesis reach only X11 windows, so
// global keys and insertion need an X11 session. Reads the environment on
// every call; any thread.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillo::platform {

struct WaylandSession {
    // What the listener logs and the onboarding shows in a Wayland session.
    static constexpr std::string_view kNeedsX11Message =
        "This is a Wayland session: global keys and text insertion need an X11 session.";

    using Environment = std::function<std::optional<std::string>(const char *name)>;

    // XDG_SESSION_TYPE is "wayland", or WAYLAND_DISPLAY is set.
    static bool isWayland(const Environment &environment);
    static bool isWayland();
};

} // namespace quillo::platform
