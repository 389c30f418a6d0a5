/*
 * Creates the HUD panel and keeps its mouse behaviour in step with the phase held in m_state.
 * ensurePanel builds the panel on first use, wires its handlers and starts observation; from then
 * on a phase change queues one handlePhaseChanged call, which clears leftovers of the old phase
 * and adjusts the panel and the timers. Timers that end a phase share m_autoHide and
 * m_transientToken: raising the token makes a callback that captured an older value do nothing.
 * Display changes move the panel in the Mini phase alone.
 */
#include "quillo/hud/HUDPanelController.h"

#include "quillo/async/MainThread.h"

namespace quillo::hud {

using Kind = DynamicIslandPhase::Kind;

HUDPanelController::HUDPanelController(HUDWindowSystem &windows, async::Clock &clock, QObject *parent)
    : QObject(parent),
      m_windows(windows),
      m_clock(clock),
      m_transcriptWidthFollower(m_state, clock),
      m_spectrumUpdate(clock),
      m_autoHide(clock),
      m_pendingFrameSnap(clock),
      m_orderOut(clock),
      m_toolbarHoverExit(clock),
      m_miniTooltip(clock, HUDTooltipCard::MiniHover),
      m_composeTooltip(clock, HUDTooltipCard::ComposeHover)
{
    connect(&m_state, &DynamicIslandState::phaseChanged, this, &HUDPanelController::phaseDidChange);
}

HUDPanelController::~HUDPanelController()
{
    teardownPanel();
    // Dropping the loops skips their completions, which run solely from a loop's own end step.
    m_progressLoops.clear();
}

void HUDPanelController::ensurePanel(const Phase &initialPhase)
{
    async::assertMainThread();
    // A second call leaves the phase and frame alone; moving an existing panel to a new phase is
    // the caller's work.
    if (m_panel)
        return;
    // Set before the observer exists: the initial phase is not a change to handle.
    m_state.setPhase(initialPhase);
    m_panel = m_windows.createPanel(m_state, panelSize(initialPhase));
    m_panel->setHoverHandlers([this] { handlePanelMouseEntered(); }, [this] { handlePanelMouseExited(); });
    m_state.setOnComposeSelect(HUDAction([this] { showComposeDropdownMenu(); }));
    m_miniMouseMonitor =
        m_windows.addMouseMonitor([this](const HUDMouseEvent &event) { return handleMiniMouseEvent(event); });
    m_state.setOnToolbarDismiss(HUDAction([this] { dismissToolbar(); }));
    startPhaseObservationIfNeeded();
    startActiveDisplayObservationIfNeeded();
    // The panel was created with a size but no position. If no screen can be found it stays where
    // the window system put it.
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

// Several changes in one turn are handled once, with the last phase: Listening, then Transcribing,
// then Processing gives one call that sees Processing.
void HUDPanelController::phaseDidChange()
{
    if (!m_observingPhase || m_phaseHandlerPending)
        return;
    // React once, after the code that changed the phase has finished.
    m_phaseHandlerPending = true;
    const auto generation = m_phaseObserverGeneration;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // A call queued for an earlier observer is dropped without clearing the pending flag,
            // which may by now belong to a newer call.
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
    if (phase.kind() != Kind::Mini) {
        m_miniDragState.reset();
        dismissMiniHoverTooltip();
    }
    if (phase.kind() != Kind::Toolbar) {
        m_toolbarHoverExit.cancel();
        dismissComposeDropdown();
    }
    if (!shouldEnableComposeHoverTooltip())
        dismissComposeHoverTooltip();
    updateMouseInteraction();
    if (m_panel && m_panel->frame().size() != panelSize(phase))
        updatePanelFrame(phase, true);
    if (phase.kind() == Kind::Hidden) {
        invalidateTransientTimers();
        scheduleOrderOutIfStillHidden();
        return;
    }
    // A pending order-out would take away a panel that is showing again.
    m_orderOut.cancel();
    // The timers for Hello and Error are started in the same call that sets the phase, before this
    // queued handler runs; raising the token here would kill them.
    if (phase.kind() == Kind::Mini || phase.kind() == Kind::Error || phase.kind() == Kind::Hello)
        return; // a pending greeting or error timer survives
    invalidateTransientTimers();
}

void HUDPanelController::updateMouseInteraction()
{
    if (!m_panel)
        return;
    const Phase &phase = m_state.phase();
    // This is the actual frame size, which may exceed what the phase needs while a shrink is
    // deferred; the rects still line up with the island at the bottom centre.
    const QSizeF size = m_panel->frame().size();
    m_panel->setHasShadow(phase.kind() != Kind::Mini && phase.kind() != Kind::Hidden);
    if (phase.kind() != Kind::Mini)
        dismissMiniHoverTooltip();
    switch (phase.kind()) {
    case Kind::Hidden:
        m_panel->setIgnoresMouseEvents(true);
        m_panel->setHoverRect(std::nullopt);
        m_panel->setInteractiveRect(std::nullopt);
        // Reset by hand, as a panel that ignores the mouse cannot be counted on to report the
        // pointer leaving.
        m_isPointerInsidePanelFrame = false;
        dismissComposeHoverTooltip();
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
    // Without a tooltip or a card, as in Boot or Listening, clicks pass through the panel.
    const bool takesClicks = tooltip || phase.isCard();
    m_panel->setIgnoresMouseEvents(!takesClicks);
    m_panel->setHoverRect(tooltip ? std::optional<QRectF>(rect) : std::nullopt);
    m_panel->setInteractiveRect(takesClicks ? std::optional<QRectF>(rect) : std::nullopt);
    if (tooltip && m_isPointerInsidePanelFrame)
        showComposeHoverTooltip();
    else
        dismissComposeHoverTooltip();
    if (phase.kind() == Kind::ErrorReport)
        m_windows.activateApplication();
}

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

// A drag in progress keeps control of the frame, and a panel in another phase stays on its screen.
void HUDPanelController::refreshMiniPlacementForActiveDisplayChange()
{
    if (m_state.phase().kind() != Kind::Mini || m_miniDragState || !m_panel)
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
    const auto kind = m_state.phase().kind();
    const bool processing = kind == Phase::Kind::Processing || kind == Phase::Kind::ComposeProcessing;
    // m_autoHide also serves the greeting and error timers. Those leave m_returnToMiniToken
    // behind, so equal tokens mean the pending timer is a return to mini: with both at 8, a
    // transient error raises m_transientToken to 9 and the match ends.
    const bool returning = m_autoHide.isPending() && m_returnToMiniToken == m_transientToken;
    return {m_state.phase(), m_state.isComposeSessionActive(), m_state.isTranscribingComposeContext(),
            m_state.isTranscribingPendingRewrite(), processing && returning};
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

} // namespace quillo::hud
