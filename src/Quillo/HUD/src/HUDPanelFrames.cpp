// The panel's size and place per phase, with the deferred shrink.
#include "quillo/hud/HUDPanelController.h"

#include <cmath>

namespace quillo::hud {
namespace {

// QRectF::contains counts the edges as inside, so a point on the border of two screens goes to the
// one listed first.
std::optional<HUDScreen> screenContaining(const std::vector<HUDScreen> &screens, QPointF point)
{
    for (const auto &screen : screens) {
        if (screen.frame.contains(point))
            return screen;
    }
    return std::nullopt;
}

} // namespace

QSizeF HUDPanelController::panelSize(const Phase &phase) const
{
    return hud::panelSize(phase, m_state.hasLastResult());
}

// Falls back step by step, from the panel's own screen to the pointer's, the main one and the
// first listed; the result is empty only when no screen is known at all.
std::optional<HUDScreen> HUDPanelController::activeScreen() const
{
    const auto screens = m_windows.screens();
    if (m_panel) {
        const QRectF frame = m_panel->frame();
        // The resting pill follows the pointer; a panel still shrinking towards
        // the mini size stays where it is.
        if (m_state.phase().kind() == DynamicIslandPhase::Kind::Mini && std::abs(frame.width() - 80) < 0.5 &&
            std::abs(frame.height() - 20) < 0.5) {
            if (auto screen = screenContaining(screens, m_windows.mouseLocation()))
                return screen;
        }
        if (auto screen = m_panel->screen())
            return screen;
        if (auto screen = screenContaining(screens, frame.center()))
            return screen;
    }
    if (auto screen = screenContaining(screens, m_windows.mouseLocation()))
        return screen;
    if (auto screen = m_windows.mainScreen())
        return screen;
    if (!screens.empty())
        return screens.front();
    return std::nullopt;
}

std::optional<QRectF> HUDPanelController::targetPanelRect(const Phase &phase) const
{
    const auto screen = activeScreen();
    if (!screen)
        return std::nullopt;
    // Placement works within visibleFrame, while the screen search compares points with the full
    // frame.
    return placePanel(screen->visibleFrame, panelSize(phase), m_verticalPlacement);
}

// Needs an existing panel. The mouse rects are computed from the frame size, so they are renewed
// after a change.
void HUDPanelController::setPanelFrameNow(const QRectF &frame)
{
    if (frame == m_panel->frame())
        return;
    m_panel->setFrame(frame);
    updateMouseInteraction();
}

// Growing takes effect at once, since the island needs the room before it expands; animated
// matters for shrinking alone. Result to Listening goes from 340 by 180 to 120 by 44 and waits,
// the reverse does not.
void HUDPanelController::updatePanelFrame(const Phase &phase, bool animated)
{
    if (!m_panel)
        return;
    const auto target = targetPanelRect(phase);
    if (!target)
        return;
    if (animated && isShrink(*target, m_panel->frame())) {
        // Let the island's own animation finish inside the larger panel first.
        scheduleDelayedPanelFrameSnap(phase);
        return;
    }
    cancelPendingPanelFrameSnap();
    setPanelFrameNow(*target);
}

void HUDPanelController::scheduleDelayedPanelFrameSnap(const Phase &phase)
{
    const auto token = ++m_pendingFrameSnapToken;
    // The target is worked out when the timer fires, not now, so a screen or placement change in
    // between is respected.
    m_pendingFrameSnap.start(kPhaseAnimationDuration, [this, token, phase] {
        if (token != m_pendingFrameSnapToken || !(m_state.phase() == phase) || !m_panel)
            return;
        if (const auto target = targetPanelRect(phase)) {
            cancelPendingPanelFrameSnap();
            setPanelFrameNow(*target);
        }
    });
}

void HUDPanelController::cancelPendingPanelFrameSnap()
{
    // Raising the token also disables a callback that is already on its way despite the cancel.
    ++m_pendingFrameSnapToken;
    m_pendingFrameSnap.cancel();
}

void HUDPanelController::preparePanelFrameForPhaseTransition(const Phase &phase)
{
    ensurePanel(phase);
    if (!m_panel)
        return;
    m_panel->orderFront();
    const QSizeF needed = panelSize(phase);
    const QRectF frame = m_panel->frame();
    // Acts when either side is too small: a panel of 120 by 44 gets its 340 by 120 for a one-line
    // prompt before the state announces the prompt. A panel that is big enough is left for
    // updatePanelFrame.
    if (frame.width() < needed.width() || frame.height() < needed.height()) {
        if (const auto target = targetPanelRect(phase)) {
            cancelPendingPanelFrameSnap();
            setPanelFrameNow(*target);
        }
    }
}

void HUDPanelController::orderPanelFront()
{
    if (m_panel)
        m_panel->orderFront();
}

// Unlike an animated updatePanelFrame, this applies a shrink at once too.
void HUDPanelController::snapPanelFrame(const Phase &phase)
{
    if (!m_panel)
        return;
    if (const auto target = targetPanelRect(phase)) {
        cancelPendingPanelFrameSnap();
        setPanelFrameNow(*target);
    }
}

} // namespace quillo::hud
