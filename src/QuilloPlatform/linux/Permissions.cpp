#include "quillo/platform/Permissions.h"

#include "quillo/platform/WaylandSession.h"

#include <QProcess>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <memory>

namespace quillo::platform {
namespace {

struct CloseDisplay {
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayHandle = std::unique_ptr<Display, CloseDisplay>;

// A busy X server refuses a share of quick successive connections; a refused
// first try must not read as a missing permission, so it is tried again.
constexpr int kOpenAttempts = 3;

DisplayHandle openDisplay()
{
    for (int attempt = 0; attempt < kOpenAttempts; ++attempt)
        if (Display *display = XOpenDisplay(nullptr))
            return DisplayHandle(display);
    return nullptr;
}

void openPane(PrivacyPane pane)
{
    if (auto address = Permissions::privacyPaneAddress(pane))
        Permissions::openAddress(QStringLiteral("xdg-open"), *address);
}

} // namespace

bool Permissions::hasAccessibilityPermission(bool /*promptIfMissing: X11 has no consent prompt*/)
{
    auto display = openDisplay();
    if (!display)
        return false;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    return XTestQueryExtension(display.get(), &eventBase, &errorBase, &major, &minor) == True;
}

bool Permissions::hasInputMonitoringPermission()
{
    // XWayland passes X11 programs' keys only: the hotkey would miss every
    // native Wayland window.
    if (WaylandSession::isWayland())
        return false;
    auto display = openDisplay();
    if (!display)
        return false;
    int opcode = 0, eventBase = 0, errorBase = 0;
    if (!XQueryExtension(display.get(), "XInputExtension", &opcode, &eventBase, &errorBase))
        return false;
    // Answers BadRequest itself, without asking the server, when the server's
    // XInput is older than 2.0.
    int major = 2, minor = 0;
    return XIQueryVersion(display.get(), &major, &minor) == Success && major >= 2;
}

void Permissions::openAccessibilityPrivacyPane() { openPane(PrivacyPane::accessibility); }
void Permissions::openInputMonitoringPrivacyPane() { openPane(PrivacyPane::inputMonitoring); }
void Permissions::openMicrophonePrivacyPane() { openPane(PrivacyPane::microphone); }

std::optional<QString> Permissions::privacyPaneAddress(PrivacyPane pane)
{
    // Accessibility and input monitoring are properties of the X server with
    // nothing to switch on; the sound settings that hold the microphone have
    // no address shared by the Linux desktops.
    switch (pane) {
    case PrivacyPane::accessibility:
    case PrivacyPane::inputMonitoring:
    case PrivacyPane::microphone:
        return std::nullopt;
    }
    return std::nullopt;
}

bool Permissions::openAddress(const QString &opener, const QString &address)
{
    if (address.isEmpty())
        return false;
    return QProcess::startDetached(opener, {address});
}

} // namespace quillo::platform
