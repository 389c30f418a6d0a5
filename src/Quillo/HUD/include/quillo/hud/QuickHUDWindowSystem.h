#pragma once
// The HUD's window system on Qt Quick: each panel is a frameless, transparent,
// always-on-top tool window that never takes the focus and, on X11, shows on
// every workspace; it hosts the HUD's QML root view bound to the state.
// Requires a QGuiApplication. Main thread only.
#include <QList>
#include <QMetaObject>

#include <memory>
#include <utility>
#include <vector>

#include "quillo/hud/HUDWindowSystem.h"

class QQmlEngine;
class QScreen;

namespace quillo::hud {

class QuickHUDWindowSystem final : public HUDWindowSystem {
public:
    QuickHUDWindowSystem();
    ~QuickHUDWindowSystem() override;

    std::unique_ptr<HUDPanelWindow> createPanel(DynamicIslandState &state, QSizeF size) override;
    std::unique_ptr<HUDTooltipWindow> createTooltipPanel(HUDTooltipCard card, const QString &label) override;
    std::unique_ptr<HUDDropdownWindow> createDropdownPanel(ComposeDropdownContent content) override;
    // The monitors watch through an event filter on the application.
    HUDMouseMonitorId addMouseMonitor(HUDMouseMonitor monitor) override;
    void removeMouseMonitor(HUDMouseMonitorId id) override;
    std::vector<HUDScreen> screens() const override;
    std::optional<HUDScreen> mainScreen() const override;
    QPointF mouseLocation() const override;
    void activateApplication() override;
    void observeActiveDisplayChanges(std::function<void()> changed) override;
    void stopObservingActiveDisplayChanges() override;

    // The engine the panels' views run in.
    QQmlEngine &engine() const { return *m_engine; }

private:
    class DesktopEventFilter;
    class MouseMonitorFilter;
    void watchScreen(QScreen *screen);
    bool dispatchMouseEvent(const HUDMouseEvent &event);

    std::unique_ptr<QQmlEngine> m_engine;
    std::function<void()> m_changed;
    QList<QMetaObject::Connection> m_connections;
    std::unique_ptr<DesktopEventFilter> m_desktopFilter;
    std::unique_ptr<MouseMonitorFilter> m_mouseFilter;
    std::vector<std::pair<HUDMouseMonitorId, HUDMouseMonitor>> m_monitors;
    HUDMouseMonitorId m_nextMonitor = 1;
};

} // namespace quillo::hud
