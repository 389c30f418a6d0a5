// The compose-mode menu above the toolbar: opening and closing it, its
// placement, the pick of a mode, and closing it on a press elsewhere.
#include "quillo/hud/HUDPanelController.h"

#include <algorithm>

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

void HUDPanelController::showComposeDropdownMenu()
{
    if (!m_panel)
        return;
    if (m_dropdownPanel) {
        dismissComposeDropdown();
        return;
    }
    // The toolbar stays open while the menu opens.
    m_toolbarHoverExit.cancel();

    ComposeDropdownContent content;
    content.modes = m_composeModes;
    content.selectedId = m_currentComposeModeId;
    // The menu and its window belong to this controller and never outlive it.
    content.onSelect = [this](const Uuid &id) { selectComposeMode(id); };
    content.onDismiss = [this] { dismissComposeDropdown(); };
    m_dropdownPanel = m_windows.createDropdownPanel(std::move(content));
    m_dropdownPanel->setHoverHandlers([this] { m_toolbarHoverExit.cancel(); },
                                      [this] { scheduleToolbarHoverExitCheck(); });

    // Centred on the HUD panel, its bottom edge 4 points above the 44-point
    // toolbar that stands on the panel's bottom edge. Not kept on screen.
    const QSizeF size = m_dropdownPanel->frame().size();
    const QRectF anchor = m_panel->frame();
    m_dropdownPanel->setFrame(
        QRectF(QPointF(anchor.center().x() - size.width() / 2, anchor.bottom() - 44 - 4 - size.height()), size));
    m_dropdownPanel->orderFront();
    m_dropdownClickMonitor =
        m_windows.addMouseMonitor([this](const HUDMouseEvent &event) { return handleDropdownClick(event); });
}

bool HUDPanelController::handleDropdownClick(const HUDMouseEvent &event)
{
    using Type = HUDMouseEvent::Type;
    if (event.type != Type::LeftDown && event.type != Type::RightDown)
        return false;
    if (!m_dropdownPanel)
        return false;
    // The HUD panel of the moment the menu opened is the one it stands on;
    // the panel never changes while the menu is open.
    const bool ours = event.window && (event.window == m_dropdownPanel.get() || event.window == m_panel.get());
    if (!ours)
        dismissComposeDropdown();
    return false; // the press goes on to its window
}

void HUDPanelController::dismissComposeDropdown()
{
    if (m_dropdownClickMonitor)
        m_windows.removeMouseMonitor(*m_dropdownClickMonitor);
    m_dropdownClickMonitor.reset();
    if (m_dropdownPanel) {
        m_dropdownPanel->setHoverHandlers(nullptr, nullptr);
        m_dropdownPanel->orderOut();
        m_dropdownPanel.reset();
    }
    if (m_state.phase().kind() == Kind::Toolbar)
        scheduleToolbarHoverExitCheck();
}

void HUDPanelController::selectComposeMode(const Uuid &chosen)
{
    const Uuid id = chosen; // `chosen` may live in the menu being closed
    dismissComposeDropdown();
    const auto mode = std::find_if(m_composeModes.begin(), m_composeModes.end(),
                                   [&id](const ComposeMode &candidate) { return candidate.id == id; });
    if (mode != m_composeModes.end())
        updateComposeMode(ComposeMode(*mode));
    else
        m_currentComposeModeId = id;
    if (onComposeModeSelected)
        onComposeModeSelected(id);
}

} // namespace quillo::hud
