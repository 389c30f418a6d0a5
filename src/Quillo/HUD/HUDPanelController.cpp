/*
 * Reacts to phase changes, pointer movement and display changes for the floating panel. A phase
 * change is queued and handled once in a later turn, where mouse handling, frame size and timers
 * are brought in line with the phase of that moment. Hiding starts a delayed tear-down, which a
 * phase shown in the meantime cancels. Delayed callbacks check the phase again, since it may have
 * changed while they waited.
 */
#include "HUD/HUDPanelController.h"

#include "quillo/async/MainThread.h"

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

HUDPanelController::HUDPanelController(HUDWindowSystem &windows, async::Clock &clock, QObject *parent)
    : QObject(parent),
      m_windows(windows),
      m_clock(clock),
      m_spectrumUpdate(clock),
      m_autoHide(clock),
      m_pendingFrameSnap(clock),
      m_orderOut(clock),
      m_toolbarHoverExit(clock)
{
    // Connected for the controller's whole life; m_observingPhase decides whether a signal is
    // acted on.
    connect(&m_state, &DynamicIslandState::phaseChanged, this, &HUDPanelController::phaseDidChange);
}

HUDPanelController::~HUDPanelController()
{
    // Tear-down leaves the progress loops alone, so they are cleared separately.
    teardownPanel();
    m_progressLoops.clear();
}

void HUDPanelController::ensurePanel(const Phase &initialPhase)
{
    async::assertMainThread();
    // With a panel in place the call does nothing, so initialPhase is then ignored and the current
    // phase stays.
    if (m_panel)
        return;
    // Set before the observer exists: the initial phase is not a change to handle.
    m_state.setPhase(initialPhase);
    m_panel = m_windows.createPanel(m_state, panelSize(initialPhase));
    m_panel->setHoverHandlers([this] { handlePanelMouseEntered(); }, [this] { handlePanelMouseExited(); });
    m_state.setOnToolbarDismiss(HUDAction([this] { dismissToolbar(); }));
    startPhaseObservationIfNeeded();
    startActiveDisplayObservationIfNeeded();
    // No target rectangle means the panel keeps the frame it was created with.
    if (const auto target = targetPanelRect(m_state.phase())) {
        cancelPendingPanelFrameSnap();
        if (*target != m_panel->frame()) {
            m_panel->setFrame(*target);
            updateMouseInteraction();
        }
    }
}

void HUDPanelController::startPhaseObservationIfNeeded()
{
    if (m_observingPhase)
        return;
    m_observingPhase = true;
    m_phaseHandlerPending = false;
}

void HUDPanelController::phaseDidChange()
{
    // Several changes in one turn lead to one handler call, which sees only the last phase: Mini
    // followed by Toolbar is handled as Toolbar.
    if (!m_observingPhase || m_phaseHandlerPending)
        return;
    // React once, after the code that changed the phase has finished.
    m_phaseHandlerPending = true;
    // A tear-down raises the generation. If the panel is closed and created again before the
    // queued call runs, the old call finds a different number and leaves the new observation
    // alone.
    const auto generation = m_phaseObserverGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            if (generation != m_phaseObserverGeneration || !m_observingPhase)
                return;
            m_phaseHandlerPending = false;
            handlePhaseChanged();
        },
        Qt::QueuedConnection);
}

void HUDPanelController::handlePhaseChanged()
{
    const Phase phase = m_state.phase();
    if (phase.kind() != Kind::Toolbar)
        m_toolbarHoverExit.cancel();
    updateMouseInteraction();
    // Phases that share a panel size cause no frame update.
    if (m_panel && m_panel->frame().size() != panelSize(phase))
        updatePanelFrame(phase, true);
    if (phase.kind() == Kind::Hidden) {
        invalidateTransientTimers();
        scheduleOrderOutIfStillHidden();
        return;
    }
    // The HUD is visible again, so a tear-down left over from an earlier hide must not remove the
    // panel.
    m_orderOut.cancel();
    if (phase.kind() == Kind::Mini || phase.kind() == Kind::Error || phase.kind() == Kind::Hello)
        return; // a pending greeting or error timer survives
    invalidateTransientTimers();
}

void HUDPanelController::updateMouseInteraction()
{
    if (!m_panel)
        return;
    const Phase &phase = m_state.phase();
    // Uses the panel's actual size, not the phase's target size, because a shrink is applied late
    // and the rectangles must fit the frame as it is now.
    const QSizeF size = m_panel->frame().size();
    m_panel->setHasShadow(phase.kind() != Kind::Mini && phase.kind() != Kind::Hidden);
    switch (phase.kind()) {
    // The pointer flag is reset by hand, since with the hover rectangle removed no exit can be
    // relied on.
    case Kind::Hidden:
        m_panel->setIgnoresMouseEvents(true);
        m_panel->setHoverRect(std::nullopt);
        m_panel->setInteractiveRect(std::nullopt);
        m_isPointerInsidePanelFrame = false;
        return;
    case Kind::Mini:
    case Kind::Toolbar: {
        const QRectF rect = phaseRect(phase, m_state.hasLastResult(), size);
        m_panel->setIgnoresMouseEvents(false);
        m_panel->setHoverRect(rect);
        m_panel->setInteractiveRect(rect);
        return;
    }
    default:
        break;
    }
    const QRectF rect = phaseRect(phase, m_state.hasLastResult(), size);
    const bool tooltip = shouldEnableComposeHoverTooltip();
    // Cards take clicks without reporting hover; the compose tooltip needs both. Any other phase
    // reaching this point lets clicks through to what lies below.
    const bool takesClicks = tooltip || phase.isCard();
    m_panel->setIgnoresMouseEvents(!takesClicks);
    m_panel->setHoverRect(tooltip ? std::optional<QRectF>(rect) : std::nullopt);
    m_panel->setInteractiveRect(takesClicks ? std::optional<QRectF>(rect) : std::nullopt);
    if (phase.kind() == Kind::ErrorReport)
        m_windows.activateApplication();
}

// Stops the auto-hide and the deferred frame change only. The toolbar exit check, the tear-down
// timer and the progress loops keep running.
void HUDPanelController::invalidateTransientTimers()
{
    ++m_transientToken;
    m_autoHide.cancel();
    cancelPendingPanelFrameSnap();
}

void HUDPanelController::startActiveDisplayObservationIfNeeded()
{
    if (m_observingActiveDisplay)
        return;
    m_observingActiveDisplay = true;
    m_windows.observeActiveDisplayChanges([this] {
        // Re-place in a later turn, after whatever caused the notice.
        QMetaObject::invokeMethod(this, [this] { refreshMiniPlacementForActiveDisplayChange(); }, Qt::QueuedConnection);
    });
}

void HUDPanelController::stopActiveDisplayObservation()
{
    if (!m_observingActiveDisplay)
        return;
    m_observingActiveDisplay = false;
    m_windows.stopObservingActiveDisplayChanges();
}

void HUDPanelController::refreshMiniPlacementForActiveDisplayChange()
{
    // Only the mini pill follows the active display; a panel in another phase stays where it is.
    if (m_state.phase().kind() != Kind::Mini || !m_panel)
        return;
    if (const auto target = targetPanelRect(Phase::mini())) {
        cancelPendingPanelFrameSnap();
        if (*target != m_panel->frame()) {
            m_panel->setFrame(*target);
            updateMouseInteraction();
        }
    }
}

HUDPanelController::RuntimeSnapshot HUDPanelController::runtimeSnapshot() const
{
    return {m_state.phase(), m_state.isComposeSessionActive(), m_state.isTranscribingComposeContext(),
            m_state.isTranscribingPendingRewrite()};
}

bool HUDPanelController::shouldEnableComposeHoverTooltip() const
{
    switch (m_state.phase().kind()) {
    case Kind::Composing:
        return true;
    case Kind::Transcribing:
        return m_state.isComposeSessionActive() || m_state.isTranscribingComposeContext();
    default:
        return false;
    }
}

void HUDPanelController::setMiniHover(bool hovered, bool animated)
{
    // The view animates the change itself (a spring when `animated`); the state
    // only holds the value.
    Q_UNUSED(animated);
    // Hover belongs to the mini phase, so calls in other phases are ignored, even those that would
    // clear it.
    if (m_state.phase().kind() != Kind::Mini || m_state.isMiniHovered() == hovered)
        return;
    m_state.setMiniHovered(hovered);
}

void HUDPanelController::reconcileMiniHoverWithCursor()
{
    if (!m_panel) {
        setMiniHover(false, false);
        return;
    }
    if (m_state.phase().kind() != Kind::Mini) {
        // Written to the state directly, because setMiniHover returns early outside the mini phase
        // and would leave an old hover set.
        m_state.setMiniHovered(false);
        return;
    }
    const QRectF frame = m_panel->frame();
    // Turns the global pointer position into panel coordinates: a pointer at (510, 300) over a
    // frame starting at (500, 290) gives (10, 10), which can be compared with the phase rectangle.
    const QPointF local = m_windows.mouseLocation() - frame.topLeft();
    setMiniHover(phaseRect(Phase::mini(), false, frame.size()).contains(local), true);
}

void HUDPanelController::handlePanelMouseEntered()
{
    m_isPointerInsidePanelFrame = true;
    switch (m_state.phase().kind()) {
    case Kind::Mini:
        setMiniHover(true, true);
        break;
    case Kind::Toolbar:
        // Coming back within the exit delay keeps the toolbar open.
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
        setMiniHover(false, true);
        break;
    case Kind::Toolbar:
        scheduleToolbarHoverExitCheck();
        break;
    default:
        break;
    }
}

void HUDPanelController::scheduleToolbarHoverExitCheck()
{
    if (m_state.phase().kind() != Kind::Toolbar)
        return;
    // The delay forgives a brief slip off the toolbar. The pointer is read again when it ends, so
    // the exit event alone does not dismiss anything.
    m_toolbarHoverExit.start(kToolbarHoverExitDelay, [this] {
        if (m_state.phase().kind() != Kind::Toolbar)
            return;
        if (!isCursorInsideToolbarSessionBounds(m_windows.mouseLocation()))
            dismissToolbar();
    });
}

bool HUDPanelController::isCursorInsideToolbarSessionBounds(QPointF point) const
{
    if (!m_panel)
        return false;
    const QRectF frame = m_panel->frame();
    // The phase rectangle is relative to the panel, so it is moved to global coordinates first. A
    // toolbar spanning x from 100 to 300 then accepts 94 to 306.
    const QRectF toolbar = phaseRect(Phase::toolbar(), m_state.hasLastResult(), frame.size()).translated(frame.topLeft());
    return toolbar.adjusted(-6, -6, 6, 6).contains(point);
}

void HUDPanelController::scheduleOrderOutIfStillHidden()
{
    m_orderOut.start(kPhaseAnimationDuration, [this] {
        if (m_state.phase().kind() == Kind::Hidden)
            teardownPanel();
    });
}

// Can be called without a panel and more than once. Observation is switched off first, so phase
// changes during the rest are ignored; the next ensurePanel arms it again.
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
    m_isPointerInsidePanelFrame = false;
    if (m_panel) {
        // The handlers capture this controller and are removed before the panel is ordered out, so
        // that its disappearance is not handled as a pointer exit.
        m_panel->setHoverHandlers(nullptr, nullptr);
        m_panel->orderOut();
        m_panel.reset();
    }
}

} // namespace quillo::hud
