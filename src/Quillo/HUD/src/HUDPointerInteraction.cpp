// The pointer over the HUD: the resting pill's hover, its press, drag and
// release, the panel's hover reactions per phase, the toolbar's exit check,
// and the tear-down of the panel with everything attached to it.
#include "quillo/hud/HUDPanelController.h"

#include <algorithm>
#include <cmath>

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

// Does nothing outside the Mini phase, so leaving Mini with the flag still set needs a direct
// write to the state, as reconcileMiniHoverWithCursor() does.
void HUDPanelController::setMiniHover(bool hovered, bool animated)
{
    // The view animates the change itself (a spring when `animated`); the state
    // only holds the value.
    Q_UNUSED(animated);
    if (m_state.phase().kind() != Kind::Mini || m_state.isMiniHovered() == hovered)
        return;
    m_state.setMiniHovered(hovered);
}

// Recomputes the hover from where the pointer is now instead of waiting for an enter or exit
// event. A drag needs this because the panel moves under the pointer.
void HUDPanelController::reconcileMiniHoverWithCursor()
{
    if (!m_panel) {
        setMiniHover(false, false);
        return;
    }
    // setMiniHover() would ignore the call in this phase, so the flag is cleared on the state
    // itself.
    if (m_state.phase().kind() != Kind::Mini) {
        m_state.setMiniHovered(false);
        return;
    }
    const QRectF frame = m_panel->frame();
    // phaseRect() works in panel coordinates, so the global pointer position is made relative to
    // the panel's top left first.
    const QPointF local = m_windows.mouseLocation() - frame.topLeft();
    setMiniHover(phaseRect(Phase::mini(), false, frame.size()).contains(local), true);
}

// Follows one press through m_miniDragState: a press inside the pill creates it, drags read it,
// and the release clears it and decides between a click and a drag. Returns true only for events
// that belong to such a press. Drags and releases without one are left to others.
bool HUDPanelController::handleMiniMouseEvent(const HUDMouseEvent &event)
{
    using Type = HUDMouseEvent::Type;
    switch (event.type) {
    case Type::LeftDown: {
        if (!m_panel || m_state.phase().kind() != Kind::Mini || event.window != m_panel.get())
            return false;
        const QRectF pill = phaseRect(Phase::mini(), false, m_panel->frame().size());
        if (!pill.contains(event.windowPosition))
            return false;
        // While m_miniDragState is set, shouldShowMiniHoverTooltip() is false, so the hint stays
        // away until the release.
        dismissMiniHoverTooltip();
        m_miniDragState = MiniDragState{event.globalPosition.y(), m_panel->frame().bottom(), false};
        setMiniHover(true, false);
        return true;
    }
    case Type::LeftDragged: {
        if (!m_miniDragState)
            return false;
        // The phase can change under a held button. The press is then forgotten, and its later
        // release opens no toolbar.
        if (m_state.phase().kind() != Kind::Mini) {
            m_miniDragState.reset();
            return false;
        }
        // Every step measures from the press, not from the previous step. Once
        // dragging, the pill follows the pointer also back to where it started.
        const double deltaY = event.globalPosition.y() - m_miniDragState->startMouseY;
        if (m_miniDragState->hasDragged || std::abs(deltaY) >= kMiniDragThreshold) {
            applyMiniDrag(deltaY);
            // Moving the panel runs other controller code, so the press is checked again before it
            // is written to.
            if (m_miniDragState)
                m_miniDragState->hasDragged = true;
        }
        return true;
    }
    case Type::LeftUp: {
        if (!m_miniDragState)
            return false;
        const bool dragged = m_miniDragState->hasDragged;
        // Cleared before the branches below, because the tooltip condition requires that no press
        // is in progress. The hover is then reconciled before the tooltip is requested, since that
        // condition reads it too.
        m_miniDragState.reset();
        if (m_state.phase().kind() != Kind::Mini)
            return false;
        if (dragged) {
            reconcileMiniHoverWithCursor();
            showMiniHoverTooltip(); // dismisses when its conditions fail
        } else {
            showToolbar();
        }
        return true;
    }
    case Type::RightDown:
        return false;
    }
    return false;
}

// Turns the pointer's vertical travel into a bottom offset, stores it as the placement and moves
// the panel to match. Y grows downwards: with the visible bottom at 800, a panel bottom of 780 at
// the press and a deltaY of -100, the bottom becomes 680 and the offset 120. A deltaY of +50 would
// give -30, which is clamped to 12.
void HUDPanelController::applyMiniDrag(double deltaY)
{
    if (!m_miniDragState)
        return;
    const auto screen = activeScreen();
    if (!screen)
        return;
    const QRectF visible = screen->visibleFrame;
    // Offsets of the bottom edge above the visible area's bottom.
    const double lower = 12;
    // A visible height of 800 allows offsets up to 272, and one of 500 up to 218. At a height of
    // 60 the inner value is -2, and the outer max lifts it to `lower`, because std::clamp requires
    // that its bounds are not reversed.
    const double upper = std::max(lower, std::min(lower + 260, visible.height() / 2 - 20 - 12));
    const double bottom = m_miniDragState->startPanelBottom + deltaY;
    const double offset = std::clamp(visible.bottom() - bottom, lower, upper);
    // Stored even when there is no panel to move, and before the target rectangle is requested
    // below.
    m_verticalPlacement = VerticalPlacement::bottom(offset);
    if (!m_panel)
        return;
    if (const auto target = targetPanelRect(m_state.phase())) {
        // A frame snap still pending is called off before the drag sets a frame of its own.
        cancelPendingPanelFrameSnap();
        if (*target != m_panel->frame()) {
            m_panel->setFrame(*target);
            updateMouseInteraction();
        }
    }
}

void HUDPanelController::handlePanelMouseEntered()
{
    // Set before the switch because composeHoverTooltipConditionHolds() reads it. Phases without a
    // case of their own only record the flag.
    m_isPointerInsidePanelFrame = true;
    switch (m_state.phase().kind()) {
    case Kind::Mini:
        setMiniHover(true, true);
        showMiniHoverTooltip();
        break;
    case Kind::Composing:
        showComposeHoverTooltip();
        break;
    case Kind::Transcribing:
        if (shouldEnableComposeHoverTooltip())
            showComposeHoverTooltip();
        break;
    case Kind::Toolbar:
        // Coming back in time calls off the check that the exit had scheduled.
        m_toolbarHoverExit.cancel();
        break;
    default:
        break;
    }
}

void HUDPanelController::handlePanelMouseExited()
{
    m_isPointerInsidePanelFrame = false;
    switch (m_state.phase().kind()) {
    case Kind::Mini:
        dismissMiniHoverTooltip();
        // A press keeps the pill hovered while the pointer leaves it.
        if (!m_miniDragState)
            setMiniHover(false, true);
        break;
    case Kind::Composing:
        dismissComposeHoverTooltip();
        break;
    case Kind::Transcribing:
        if (shouldEnableComposeHoverTooltip())
            dismissComposeHoverTooltip();
        break;
    case Kind::Toolbar:
        scheduleToolbarHoverExitCheck();
        break;
    default:
        break;
    }
}

// Closes the toolbar only if the pointer is still outside when the delay ends. The position is
// read at that moment, not at the exit, which leaves time to cross into the dropdown.
void HUDPanelController::scheduleToolbarHoverExitCheck()
{
    if (m_state.phase().kind() != Kind::Toolbar)
        return;
    m_toolbarHoverExit.start(kToolbarHoverExitDelay, [this] {
        // The phase may have changed during the delay, so it is tested again.
        if (m_state.phase().kind() != Kind::Toolbar)
            return;
        if (!isCursorInsideToolbarSessionBounds(m_windows.mouseLocation()))
            dismissToolbar();
    });
}

// Takes a global point and accepts the toolbar, the open dropdown and the gap between them, so
// that moving from one to the other does not count as leaving.
bool HUDPanelController::isCursorInsideToolbarSessionBounds(QPointF point) const
{
    if (!m_panel)
        return false;
    const QRectF frame = m_panel->frame();
    const QRectF toolbar = phaseRect(Phase::toolbar(), m_state.hasLastResult(), frame.size())
                               .translated(frame.topLeft())
                               .adjusted(-6, -6, 6, 6);
    if (toolbar.contains(point))
        return true;
    if (!m_dropdownPanel)
        return false;
    const QRectF dropdown = m_dropdownPanel->frame().adjusted(-6, -6, 6, 6);
    if (dropdown.contains(point))
        return true;
    // The band between the toolbar's top edge and the menu's bottom edge, as
    // wide as both together.
    const double left = std::min(toolbar.left(), dropdown.left());
    const double right = std::max(toolbar.right(), dropdown.right());
    // With a toolbar top at 500 and a menu bottom at 480, the margins make them 494 and 486, and
    // the band covers 486 to 494. Taking min and max keeps the height from going negative when the
    // enlarged rectangles overlap.
    const double top = std::min(toolbar.top(), dropdown.bottom());
    const double bottom = std::max(toolbar.top(), dropdown.bottom());
    const QRectF band(left, top, right - left, bottom - top);
    return band.width() > 0 && band.height() > 0 && band.contains(point);
}

// Waits for the phase animation before removing the panel. If another phase has begun by then, the
// panel stays.
void HUDPanelController::scheduleOrderOutIfStillHidden()
{
    m_orderOut.start(kPhaseAnimationDuration, [this] {
        if (m_state.phase().kind() == Kind::Hidden)
            teardownPanel();
    });
}

// Clears the stored monitor after removing it, so a repeated call removes nothing twice.
void HUDPanelController::removeMiniMouseMonitor()
{
    if (m_miniMouseMonitor)
        m_windows.removeMouseMonitor(*m_miniMouseMonitor);
    m_miniMouseMonitor.reset();
}

// Stops observation and timers first, then takes down the attached windows, and releases the panel
// last. Neither the phase nor m_verticalPlacement is written here.
void HUDPanelController::teardownPanel()
{
    m_observingPhase = false;
    m_phaseHandlerPending = false;
    ++m_phaseObserverGeneration;
    m_orderOut.cancel();
    m_toolbarHoverExit.cancel();
    cancelPendingPanelFrameSnap();
    stopActiveDisplayObservation();
    m_spectrumProvider = nullptr;
    m_spectrumUpdate.cancel();
    m_autoHide.cancel();
    dismissComposeDropdown();
    dismissComposeHoverTooltip();
    teardownComposeHoverTooltipPanel();
    dismissMiniHoverTooltip();
    teardownMiniHoverTooltipPanel();
    m_isPointerInsidePanelFrame = false;
    removeMiniMouseMonitor();
    m_miniDragState.reset();
    if (m_panel) {
        // The handlers are detached before the window is ordered out, so hiding it cannot call
        // back into the enter and exit handling.
        m_panel->setHoverHandlers(nullptr, nullptr);
        m_panel->orderOut();
        m_panel.reset();
    }
}

} // namespace quillo::hud
