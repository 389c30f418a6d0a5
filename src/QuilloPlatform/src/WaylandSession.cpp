/*
 * Decides from two environment variables whether the session runs on Wayland. Either is enough: a
 * non-empty WAYLAND_DISPLAY counts even when XDG_SESSION_TYPE says "x11".
 */
#include "quillo/platform/WaylandSession.h"

#include <cstdlib>

namespace quillo::platform {

bool WaylandSession::isWayland(const Environment &environment)
{
    const auto type = environment("XDG_SESSION_TYPE");
    if (type && *type == "wayland")
        return true;
    const auto display = environment("WAYLAND_DISPLAY");
    return display && !display->empty();
}

// Reads the real process environment, keeping an unset variable (nullopt) distinct from an empty
// one.
bool WaylandSession::isWayland()
{
    return isWayland([](const char *name) -> std::optional<std::string> {
        if (const char *value = std::getenv(name))
            return std::string(value);
        return std::nullopt;
    });
}

} // namespace quillo::platform
