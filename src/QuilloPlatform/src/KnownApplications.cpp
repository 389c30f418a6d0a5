/*
 * Answers whether an application id belongs to fixed tables of terminals, event-driven editors and
 * browsers. A row matches when the id equals its bundle id or one of its window class names, so a
 * single query serves both kinds of id. Each table is a function-local static, built on first use
 * and constant afterwards, which keeps the spans handed out valid for the rest of the program.
 * Terminals and browsers have a second, Linux-only table that their contains() also searches,
 * while the editors add a match by prefix.
 */
#include "quillo/platform/KnownApplications.h"

#include <algorithm>
#include <array>

namespace quillo::platform {
namespace {

// The WM_CLASS class names are those the programs' Linux builds set on their
// windows; an empty list means the program has no Linux build.
const std::vector<KnownApplication> &terminals()
{
    // Names are compared whole and case-sensitively: "Alacritty" matches its row, "alacritty" does
    // not.
    static const std::vector<KnownApplication> list{
        {"com.apple.Terminal", {}},
        {"com.googlecode.iterm2", {}},
        {"com.github.wez.wezterm", {"org.wezfurlong.wezterm"}},
        {"io.alacritty", {"Alacritty"}},
        {"net.kovidgoyal.kitty", {"kitty"}},
        {"com.mitchellh.ghostty", {"com.mitchellh.ghostty"}},
        {"dev.warp.Warp-Stable", {"dev.warp.Warp"}},
        {"co.zeit.hyper", {"Hyper"}},
        {"org.tabby", {"tabby"}},
        {"com.raphaelamorim.rio", {"rio"}},
        {"dev.commandline.waveterm", {"Wave"}},
        {"org.contourterminal.Contour", {"contour"}},
        {"com.superset.desktop", {}},
        {"com.superset.desktop.canary", {}},
    };
    return list;
}

// Kept apart from terminals() so that linuxOnly() can hand out these rows alone; a terminal added
// here is still found by TerminalApplications::contains().
const std::vector<KnownApplication> &linuxTerminals()
{
    // Several class names in one row are alternatives, and any one of them is enough for a match.
    static const std::vector<KnownApplication> list{
        {"", {"Gnome-terminal", "gnome-terminal-server"}},
        {"", {"konsole"}},
        {"", {"XTerm", "UXTerm"}},
        {"", {"Xfce4-terminal"}},
        {"", {"Tilix", "com.gexperts.Tilix"}},
        {"", {"Terminator"}},
        {"", {"URxvt"}},
        {"", {"Mate-terminal"}},
        {"", {"Lxterminal"}},
        {"", {"qterminal"}},
        {"", {"kgx", "org.gnome.Console"}},
        {"", {"foot"}},
    };
    return list;
}

// Terminals that paste the clipboard on no key chord by default.
constexpr std::array<std::string_view, 2> kTerminalsWithoutPasteChord{"XTerm", "UXTerm"};

// Ids that can be listed in full belong here; families of ids that share only their beginning go
// to kEventDrivenPrefixes.
const std::vector<KnownApplication> &eventDrivenEditors()
{
    static const std::vector<KnownApplication> list{
        {"com.microsoft.VSCode", {"Code"}},
        {"com.microsoft.VSCodeInsiders", {"Code - Insiders"}},
        {"com.vscodium", {"VSCodium"}},
        {"com.openai.codex", {}},
        {"dev.zed.Zed", {"dev.zed.Zed"}},
        {"dev.zed.Zed-Preview", {"dev.zed.Zed-Preview"}},
        {"com.tinyspeck.slackmacgap", {"Slack"}},
        {"com.tencent.xinWeChat", {"wechat"}},
        {"com.electron.lark", {}},
        {"com.bytedance.macos.feishu", {"Bytedance-feishu"}},
        {"com.larksuite.larkApp", {"Bytedance-lark"}},
    };
    return list;
}

const std::vector<KnownApplication> &browsers()
{
    static const std::vector<KnownApplication> list{
        {"com.apple.Safari", {}},
        {"com.google.Chrome", {"Google-chrome"}},
        {"com.google.Chrome.canary", {}},
        {"org.mozilla.firefox", {"firefox", "firefox-esr"}},
        {"org.mozilla.firefoxdeveloperedition", {"firefox-aurora"}},
        {"com.microsoft.edgemac", {"Microsoft-edge"}},
        {"com.brave.Browser", {"Brave-browser"}},
        {"company.thebrowser.Browser", {}},
        {"com.vivaldi.Vivaldi", {"Vivaldi-stable"}},
        {"com.operasoftware.Opera", {"Opera"}},
    };
    return list;
}

const std::vector<KnownApplication> &linuxBrowsers()
{
    static const std::vector<KnownApplication> list{
        {"", {"Chromium", "chromium", "Chromium-browser"}},
    };
    return list;
}

// The closing dot is part of the comparison: "com.todesktop.abc" matches, while "com.todesktop"
// and "com.todesktopx" do not.
constexpr std::array<std::string_view, 1> kEventDrivenPrefixes{"com.todesktop."};

// A linear scan that stops at the first matching row and gives false for an empty list.
bool anyMatches(std::span<const KnownApplication> list, std::string_view applicationId)
{
    return std::any_of(list.begin(), list.end(),
                       [applicationId](const KnownApplication &app) { return app.matches(applicationId); });
}

} // namespace

// The bundle id is compared only when it is set. Without that guard, an empty application id would
// match every row that has no bundle id.
bool KnownApplication::matches(std::string_view applicationId) const
{
    return (!bundleId.empty() && applicationId == bundleId)
           || std::find(wmClasses.begin(), wmClasses.end(), applicationId) != wmClasses.end();
}

std::span<const KnownApplication> TerminalApplications::all() { return terminals(); }

std::span<const KnownApplication> TerminalApplications::linuxOnly() { return linuxTerminals(); }

bool TerminalApplications::contains(std::string_view applicationId)
{
    return anyMatches(all(), applicationId) || anyMatches(linuxOnly(), applicationId);
}

// Tests the exceptions only, so any id outside that list gives true, even one that is no terminal:
// "XTerm" gives false, "kitty" and an unknown id give true. A caller that also needs to know
// whether the id is a terminal has to ask contains().
bool TerminalApplications::hasClipboardPasteChord(std::string_view applicationId)
{
    return std::find(kTerminalsWithoutPasteChord.begin(), kTerminalsWithoutPasteChord.end(), applicationId)
           == kTerminalsWithoutPasteChord.end();
}

// These rows alone do not cover everything contains() accepts; code that walks the lists itself
// needs prefixes() too.
std::span<const KnownApplication> EventDrivenSinglePassApplications::exact() { return eventDrivenEditors(); }

std::span<const std::string_view> EventDrivenSinglePassApplications::prefixes() { return kEventDrivenPrefixes; }

// Exact rows are tried first, then the prefixes; the order affects only the work done, not the
// answer.
bool EventDrivenSinglePassApplications::contains(std::string_view applicationId)
{
    if (anyMatches(exact(), applicationId))
        return true;
    return std::any_of(kEventDrivenPrefixes.begin(), kEventDrivenPrefixes.end(),
                       [applicationId](std::string_view prefix) { return applicationId.starts_with(prefix); });
}

std::span<const KnownApplication> BrowserApplications::all() { return browsers(); }

// Disjoint from all(), so a caller that wants every browser has to read both spans, as contains()
// does.
std::span<const KnownApplication> BrowserApplications::linuxOnly() { return linuxBrowsers(); }

bool BrowserApplications::contains(std::string_view applicationId)
{
    return anyMatches(all(), applicationId) || anyMatches(linuxOnly(), applicationId);
}

} // namespace quillo::platform
