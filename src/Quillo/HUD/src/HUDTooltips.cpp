// The two hint cards above the HUD panel: when each may show, the delayed
// show, the fades, their windows and their placement.
#include "quillo/hud/HUDPanelController.h"

#include <algorithm>

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

// A press in progress suppresses the hint even though the pill counts as hovered.
bool HUDPanelController::shouldShowMiniHoverTooltip() const
{
    return m_state.phase().kind() == Kind::Mini && m_state.isMiniHovered() && !m_miniDragState;
}

bool HUDPanelController::composeHoverTooltipConditionHolds() const
{
    return shouldEnableComposeHoverTooltip() && m_isPointerInsidePanelFrame;
}

// The condition is passed as a callable because showTooltip() evaluates it both at the request and
// after the delay.
void HUDPanelController::showMiniHoverTooltip()
{
    showTooltip(m_miniTooltip, [this] { return shouldShowMiniHoverTooltip(); });
}

void HUDPanelController::dismissMiniHoverTooltip() { dismissTooltip(m_miniTooltip); }

void HUDPanelController::teardownMiniHoverTooltipPanel() { teardownTooltip(m_miniTooltip); }

void HUDPanelController::showComposeHoverTooltip()
{
    showTooltip(m_composeTooltip, [this] { return composeHoverTooltipConditionHolds(); });
}

void HUDPanelController::dismissComposeHoverTooltip() { dismissTooltip(m_composeTooltip); }

void HUDPanelController::teardownComposeHoverTooltipPanel() { teardownTooltip(m_composeTooltip); }

// Shared by both hints. A condition that fails at once acts as a dismiss; otherwise the card
// appears after kTooltipShowDelay if the condition still holds and the panel still exists.
void HUDPanelController::showTooltip(TooltipSlot &slot, std::function<bool()> condition)
{
    if (!condition()) {
        dismissTooltip(slot);
        return;
    }
    // A request that has run (shown or not) blocks the next until a dismiss.
    if (slot.isVisible || slot.showRequested)
        return;
    slot.showRequested = true;
    // The task keeps a reference to the slot. The callers here pass member slots, which live as
    // long as the controller.
    slot.showTask.start(kTooltipShowDelay, [this, &slot, condition = std::move(condition)] {
        if (!condition() || !m_panel)
            return;
        // The order matters: the window must exist before it gets its label and size, and
        // positioning reads that size.
        HUDTooltipWindow &tooltip = ensureTooltipPanel(slot);
        updateTooltipContent(slot);
        positionTooltipPanel(tooltip, *m_panel, 4);
        tooltip.fadeIn(kTooltipFadeDuration);
        slot.isVisible = true;
    });
}

// Cancels a show that is still waiting and allows new requests again. A visible card fades out,
// but its window is kept for the next show.
void HUDPanelController::dismissTooltip(TooltipSlot &slot)
{
    slot.showTask.cancel();
    slot.showRequested = false;
    if (slot.isVisible && slot.panel) {
        slot.isVisible = false;
        slot.panel->fadeOut(kTooltipFadeDuration);
        return;
    }
    slot.isVisible = false;
}

// Unlike a dismiss, this hides the window without a fade and releases it. A later show creates a
// new one.
void HUDPanelController::teardownTooltip(TooltipSlot &slot)
{
    slot.showTask.cancel();
    slot.showRequested = false;
    if (slot.panel) {
        slot.panel->orderOut();
        slot.panel.reset();
    }
    slot.isVisible = false;
}

HUDTooltipWindow &HUDPanelController::ensureTooltipPanel(TooltipSlot &slot)
{
    if (!slot.panel)
        slot.panel = m_windows.createTooltipPanel(slot.card, m_composeHoverTooltipShortcutLabel);
    return *slot.panel;
}

void HUDPanelController::updateTooltipContent(TooltipSlot &slot)
{
    if (!slot.panel)
        return;
    // The label goes in before the size is requested, because the fitting size depends on it. Only
    // the size changes here; the position follows in positionTooltipPanel().
    slot.panel->setLabel(m_composeHoverTooltipShortcutLabel);
    const QSizeF size = slot.panel->fittingSize();
    const QRectF frame = slot.panel->frame();
    if (frame.size() != size)
        slot.panel->setFrame(QRectF(frame.topLeft(), size));
}

// Centres the card above the anchor, then pushes it into the visible area less a margin of 6. For
// an anchor at x 400, 200 wide, with its top at 700, a card of 120 by 30 and a gap of 4 land at x
// 440, y 666. Without a screen the position is left as computed.
void HUDPanelController::positionTooltipPanel(HUDTooltipWindow &tooltip, const HUDFloatingWindow &anchor, double gap)
{
    const QSizeF size = tooltip.frame().size();
    const QRectF anchorFrame = anchor.frame();
    double x = anchorFrame.center().x() - size.width() / 2;
    double y = anchorFrame.top() - gap - size.height();
    if (const auto screen = anchor.screen()) {
        const QRectF area = screen->visibleFrame.adjusted(6, 6, -6, -6);
        // Too wide: the right edge stays inside; too tall: the top edge does.
        x = std::min(std::max(x, area.left()), area.right() - size.width());
        y = std::max(std::min(y, area.bottom() - size.height()), area.top());
    }
    tooltip.setFrame(QRectF(QPointF(x, y), size));
}

} // namespace quillo::hud
