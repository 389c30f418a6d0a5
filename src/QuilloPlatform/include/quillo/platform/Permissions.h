#pragma once
// Accessibility and input monitoring on X11, and the settings panes. Linux
// asks no per-application consent for either: Quillo may read other windows
// and synthesise keys when it reaches an X display with the XTest extension
// (accessibility), and may watch the hotkey when that display offers XInput2
// (input monitoring), except in a Wayland session, where the hotkey would
// reach X11 windows only. There is no prompt to show, so `promptIfMissing`
// changes nothing. A pane opens through xdg-open where the desktop has an
// address for it; none of the three has one that works across Linux
// desktops, so the openers do nothing. Each call opens the display named by
// DISPLAY afresh. Main thread.
#include <QString>

#include <optional>

namespace quillo::platform {

enum class PrivacyPane { accessibility, inputMonitoring, microphone };

struct Permissions {
    static bool hasAccessibilityPermission(bool promptIfMissing);
    static bool hasInputMonitoringPermission();
    static void openAccessibilityPrivacyPane();
    static void openInputMonitoringPrivacyPane();
    static void openMicrophonePrivacyPane();

    // The address xdg-open is given for a pane; none where there is none.
    static std::optional<QString> privacyPaneAddress(PrivacyPane pane);
    // Starts `opener` with `address` as its only argument (an argument
    // vector, never a shell); whether it could be started.
    static bool openAddress(const QString &opener, const QString &address);
};

} // namespace quillo::platform
