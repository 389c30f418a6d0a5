#pragma once
// What the HUD needs of the window system: floating panels that never take
// the keyboard focus, the screens with their usable areas, the pointer, and
// notice of changes that may move the user to another screen. One Qt Quick
// implementation (QuickHUDWindowSystem) and a recording fake for tests.
// Main thread only. Coordinates are Qt's global ones (top left origin).
#include <QPointF>
#include <QRectF>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "quillo/async/Clock.h"
#include "quillo/bridge/ComposeMode.h"

namespace quillo::hud {

class DynamicIslandState;

struct HUDScreen {
    QString name;
    QRectF frame;
    // The frame without docks and panels.
    QRectF visibleFrame;

    friend bool operator==(const HUDScreen &, const HUDScreen &) = default;
};

// What every floating window of the HUD offers. Created hidden; destroyed by
// its owner.
class HUDFloatingWindow {
public:
    virtual ~HUDFloatingWindow() = default;

    virtual QRectF frame() const = 0;
    // Moves and resizes at once, without animation.
    virtual void setFrame(const QRectF &frame) = 0;
    // Shows the window above other windows without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // The screen the window system puts the window on, if it says.
    virtual std::optional<HUDScreen> screen() const = 0;
};

// The HUD panel: hosts the island view bound to the state.
class HUDPanelWindow : public HUDFloatingWindow {
public:

    virtual void setHasShadow(bool shadow) = 0;
    // True: every click and hover passes through to the windows below.
    virtual void setIgnoresMouseEvents(bool ignores) = 0;
    // Rectangles in panel coordinates. Hover: where the pointer counts as
    // inside (none: the whole panel). Interactive: the only region that takes
    // clicks; a click elsewhere in the panel reaches nothing (none: everywhere).
    virtual void setHoverRect(std::optional<QRectF> rect) = 0;
    virtual void setInteractiveRect(std::optional<QRectF> rect) = 0;
    // Called when the pointer enters or leaves the hover rectangle.
    virtual void setHoverHandlers(std::function<void()> entered, std::function<void()> exited) = 0;
};

// The two hint cards shown above the HUD panel.
enum class HUDTooltipCard {
    // "Hold <key> to talk, tap to compose", over the resting pill.
    MiniHover,
    // "Done? Press again to finish <key>", while composing.
    ComposeHover,
};

// A hint card's window: click-through, always on top, on every workspace,
// without a shadow, sized by its owner to the card's fitting size.
class HUDTooltipWindow : public HUDFloatingWindow {
public:
    // Rebuilds the card for `label` (the key shown in its key cap).
    virtual void setLabel(const QString &label) = 0;
    // The card's own size for its current label.
    virtual QSizeF fittingSize() const = 0;
    // From transparent to opaque over `duration`, ordered front first.
    virtual void fadeIn(async::Duration duration) = 0;
    // To transparent over `duration`, then ordered out and made opaque again.
    virtual void fadeOut(async::Duration duration) = 0;
};

// What the compose-mode menu shows and where its clicks go. Both callbacks run
// on the main thread, from the click itself.
struct ComposeDropdownContent {
    std::vector<ComposeMode> modes;
    std::optional<Uuid> selectedId;
    std::function<void(const Uuid &)> onSelect;
    std::function<void()> onDismiss;
};

// The compose-mode menu's window: takes clicks, never the keyboard focus,
// stands above the HUD panel and its hint cards, and is made at the menu's
// fitting size (its frame's size when created).
class HUDDropdownWindow : public HUDFloatingWindow {
public:
    // Called when the pointer enters or leaves the window.
    virtual void setHoverHandlers(std::function<void()> entered, std::function<void()> exited) = 0;
};

// A mouse event on its way to one of this application's windows.
struct HUDMouseEvent {
    enum class Type { LeftDown, LeftDragged, LeftUp, RightDown };
    Type type = Type::LeftDown;
    // The HUD window it is for; null for the application's other windows.
    const HUDFloatingWindow *window = nullptr;
    // In the window's coordinates, and in global ones.
    QPointF windowPosition;
    QPointF globalPosition;
};

// Sees a mouse event before its window does; true swallows it (it reaches no
// window and no later monitor), false passes it on.
using HUDMouseMonitor = std::function<bool(const HUDMouseEvent &)>;
using HUDMouseMonitorId = std::uint64_t;

class HUDWindowSystem {
public:
    virtual ~HUDWindowSystem() = default;

    // A borderless, transparent, always-on-top panel of `size` that never takes
    // focus and shows on every workspace, hosting the HUD view bound to `state`.
    virtual std::unique_ptr<HUDPanelWindow> createPanel(DynamicIslandState &state, QSizeF size) = 0;
    // A hint card's window for `label`, at the card's fitting size.
    virtual std::unique_ptr<HUDTooltipWindow> createTooltipPanel(HUDTooltipCard card, const QString &label) = 0;
    // The compose-mode menu's window, at the menu's fitting size.
    virtual std::unique_ptr<HUDDropdownWindow> createDropdownPanel(ComposeDropdownContent content) = 0;

    // Monitors of mouse presses, drags and releases in this application's own
    // windows (events in other applications never reach them), called in the
    // order they were added. Removing an unknown id does nothing.
    virtual HUDMouseMonitorId addMouseMonitor(HUDMouseMonitor monitor) = 0;
    virtual void removeMouseMonitor(HUDMouseMonitorId id) = 0;

    // All screens, primary first.
    virtual std::vector<HUDScreen> screens() const = 0;
    // The screen that has the keyboard focus, if known.
    virtual std::optional<HUDScreen> mainScreen() const = 0;
    virtual QPointF mouseLocation() const = 0;

    // Brings the application to the front (for cards that want attention).
    virtual void activateApplication() = 0;

    // Calls `changed` whenever the user may have moved to another screen:
    // screens changed, another application was activated, the workspace
    // changed. Replaces an earlier observer; `stop` removes it.
    virtual void observeActiveDisplayChanges(std::function<void()> changed) = 0;
    virtual void stopObservingActiveDisplayChanges() = 0;
};

} // namespace quillo::hud
