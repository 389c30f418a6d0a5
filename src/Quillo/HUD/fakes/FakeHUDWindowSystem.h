#pragma once
// A window system without a display, for tests: screens and the pointer are
// set by the test; every panel records what was done to it, and the records
// outlive the panels so a test can inspect a torn-down panel.
#include <memory>
#include <vector>

#include "HUD/HUDWindowSystem.h"

namespace quillo::hud {

struct FakePanelRecord {
    QSizeF createdSize;
    // Every frame the panel took, in order.
    std::vector<QRectF> frames;
    bool visible = false;
    int orderFrontCount = 0;
    int orderOutCount = 0;
    bool destroyed = false;
    bool hasShadow = false;
    bool ignoresMouseEvents = false;
    std::optional<QRectF> hoverRect;
    std::optional<QRectF> interactiveRect;
    std::function<void()> onEntered;
    std::function<void()> onExited;

    QRectF frame() const { return frames.empty() ? QRectF(QPointF(), createdSize) : frames.back(); }
};

class FakeHUDWindowSystem final : public HUDWindowSystem {
public:
    std::unique_ptr<HUDPanelWindow> createPanel(DynamicIslandState &state, QSizeF size) override;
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

    // Panels in creation order; the last one is the live panel, if any.
    const std::vector<std::shared_ptr<FakePanelRecord>> &panels() const { return m_panels; }
    std::shared_ptr<FakePanelRecord> lastPanel() const { return m_panels.empty() ? nullptr : m_panels.back(); }

    int activations = 0;
    int observerRegistrations = 0;
    bool isObserving() const { return static_cast<bool>(m_observer); }

private:
    std::vector<HUDScreen> m_screens;
    std::optional<std::size_t> m_mainIndex;
    QPointF m_mouse;
    std::function<void()> m_observer;
    std::vector<std::shared_ptr<FakePanelRecord>> m_panels;
};

} // namespace quillo::hud
