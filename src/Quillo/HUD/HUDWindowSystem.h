#pragma once
// What the HUD needs of the window system: floating panels that never take
// the keyboard focus, the screens with their usable areas, the pointer, and
// notice of changes that may move the user to another screen. One Qt Quick
// implementation (QuickHUDWindowSystem) and a recording fake for tests.
// Main thread only. Coordinates are Qt's global ones (top left origin).
#include <QPointF>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quillo::hud {

class DynamicIslandState;

struct HUDScreen {
    QString name;
    QRectF frame;
    // The frame without docks and panels.
    QRectF visibleFrame;

    friend bool operator==(const HUDScreen &, const HUDScreen &) = default;
};

// One HUD panel window. Created hidden; destroyed by its owner.
class HUDPanelWindow {
public:
    virtual ~HUDPanelWindow() = default;

    virtual QRectF frame() const = 0;
    // Moves and resizes at once, without animation.
    virtual void setFrame(const QRectF &frame) = 0;
    // Shows the panel above other windows without activating the application.
    virtual void orderFront() = 0;
    virtual void orderOut() = 0;
    virtual bool isVisible() const = 0;
    // The screen the window system puts the panel on, if it says.
    virtual std::optional<HUDScreen> screen() const = 0;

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

class HUDWindowSystem {
public:
    virtual ~HUDWindowSystem() = default;

    // A borderless, transparent, always-on-top panel of `size` that never takes
    // focus and shows on every workspace, hosting the HUD view bound to `state`.
    virtual std::unique_ptr<HUDPanelWindow> createPanel(DynamicIslandState &state, QSizeF size) = 0;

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
