#pragma once
// The built-in application lists of the insertion classifier. Each entry
// names one program by its macOS bundle identifier and by the WM_CLASS class
// names of its Linux builds (none where it has no Linux build); an
// application identifier matches an entry when it equals either, compared
// case-sensitively. Programs that exist on Linux only have no bundle
// identifier and sit in lists of their own. Constants built once; thread-safe.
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
    // Terminal emulators of the Linux desktops (GNOME Terminal, Konsole,
    // xterm, XFCE Terminal, Tilix, Terminator, ...), by WM_CLASS.
    static std::span<const KnownApplication> linuxOnly();
    static bool contains(std::string_view applicationId);
    // Whether the terminal pastes the clipboard on Ctrl+Shift+V; xterm has no
    // clipboard paste chord by default.
    static bool hasClipboardPasteChord(std::string_view applicationId);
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
    // Browsers without a macOS counterpart in all() (Chromium), by WM_CLASS.
    static std::span<const KnownApplication> linuxOnly();
    static bool contains(std::string_view applicationId);
};

} // namespace quillo::platform
