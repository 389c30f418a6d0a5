#pragma once
// A window system without a display, for tests: screens and the pointer are
// set by the test; every window records what was done to it, and the records
// outlive the windows so a test can inspect a torn-down one. Mouse events are
// sent by the test through the monitors, as the real system would.
#include <map>
#include <memory>
#include <vector>

#include "quillo/hud/HUDWindowSystem.h"

namespace quillo::hud {

struct FakeWindowRecord {
    QSizeF createdSize;
    // Every frame the window took, in order.
    std::vector<QRectF> frames;
    bool visible = false;
    int orderFrontCount = 0;
    int orderOutCount = 0;
    bool destroyed = false;
    std::function<void()> onEntered;
    std::function<void()> onExited;
    // The live window while it exists (for mouse events aimed at it).
    const HUDFloatingWindow *window = nullptr;

    QRectF frame() const { return frames.empty() ? QRectF(QPointF(), createdSize) : frames.back(); }
};

struct FakePanelRecord : FakeWindowRecord {
    bool hasShadow = false;
    bool ignoresMouseEvents = false;
    std::optional<QRectF> hoverRect;
    std::optional<QRectF> interactiveRect;
};

struct FakeTooltipRecord : FakeWindowRecord {
    HUDTooltipCard card = HUDTooltipCard::MiniHover;
    QString label;
    int fadeIns = 0;
    int fadeOuts = 0;
};

struct FakeDropdownRecord : FakeWindowRecord {
    ComposeDropdownContent content;
};

class FakeHUDWindowSystem final : public HUDWindowSystem {
public:
    std::unique_ptr<HUDPanelWindow> createPanel(DynamicIslandState &state, QSizeF size) override;
    std::unique_ptr<HUDTooltipWindow> createTooltipPanel(HUDTooltipCard card, const QString &label) override;
    std::unique_ptr<HUDDropdownWindow> createDropdownPanel(ComposeDropdownContent content) override;
    HUDMouseMonitorId addMouseMonitor(HUDMouseMonitor monitor) override;
    void removeMouseMonitor(HUDMouseMonitorId id) override;
    std::vector<HUDScreen> screens() const override { return m_screens; }
    std::optional<HUDScreen> mainScreen() const override;
    QPointF mouseLocation() const override { return m_mouse; }
    void activateApplication() override { ++activations; }
    void observeActiveDisplayChanges(std::function<void()> changed) override;
    void stopObservingActiveDisplayChanges() override;

    void setScreens(std::vector<HUDScreen> screens) { m_screens = std::move(screens); }
    void setMainScreenIndex(std::optional<std::size_t> index) { m_mainIndex = index; }
    void setMouseLocation(QPointF point) { m_mouse = point; }
    // Tells the observer that the user may have moved to another screen.
    void emitActiveDisplayChange();

    // Moves the pointer to `global` and sends the event through the monitors
    // as if it were for `window` (null: another window of the application).
    // True when a monitor swallowed it.
    bool sendMouse(HUDMouseEvent::Type type, const FakeWindowRecord *window, QPointF global);

    // Panels in creation order; the last one is the live panel, if any.
    const std::vector<std::shared_ptr<FakePanelRecord>> &panels() const { return m_panels; }
    std::shared_ptr<FakePanelRecord> lastPanel() const { return m_panels.empty() ? nullptr : m_panels.back(); }
    const std::vector<std::shared_ptr<FakeTooltipRecord>> &tooltips() const { return m_tooltips; }
    const std::vector<std::shared_ptr<FakeDropdownRecord>> &dropdowns() const { return m_dropdowns; }
    std::shared_ptr<FakeDropdownRecord> lastDropdown() const
    {
        return m_dropdowns.empty() ? nullptr : m_dropdowns.back();
    }

    // Panels tell the screen their centre is on (by default they tell none).
    bool panelsReportScreens = false;
    // The size the next windows are made at.
    QSizeF tooltipSize{180, 26};
    QSizeF dropdownSize{220, 120};

    int activations = 0;
    int observerRegistrations = 0;
    bool isObserving() const { return static_cast<bool>(m_observer); }
    std::size_t monitorCount() const { return m_monitors.size(); }

private:
    std::optional<HUDScreen> screenAt(const QRectF &frame) const;

    std::vector<HUDScreen> m_screens;
    std::optional<std::size_t> m_mainIndex;
    QPointF m_mouse;
    std::function<void()> m_observer;
    std::vector<std::shared_ptr<FakePanelRecord>> m_panels;
    std::vector<std::shared_ptr<FakeTooltipRecord>> m_tooltips;
    std::vector<std::shared_ptr<FakeDropdownRecord>> m_dropdowns;
    std::map<HUDMouseMonitorId, HUDMouseMonitor> m_monitors;
    HUDMouseMonitorId m_nextMonitor = 1;
};

} // namespace quillo::hud
