/*
 * Translates interaction intents into calls on the HUD controller. Each intent goes through one
 * visitor, and most become a single show or hide call carrying the intent's values. A result takes
 * a longer path, in which the panel is prepared and sized before the shared HUD state switches to
 * it.
 */
#include "quillo/hud/InteractionHUDCoordinator.h"

#include "quillo/bridge/Overloaded.h"

namespace quillo::hud {

void InteractionHUDCoordinator::present(const InteractionHUDIntent &intent)
{
    // The visitor has no catch-all, so a new intent type does not compile until it gets a handler
    // here.
    std::visit(Overloaded{
                   [this](const intent::ComposeSessionActive &i) {
                       // An unchanged value skips the mouse interaction update as well.
                       if (m_hud.state().isComposeSessionActive() == i.active)
                           return;
                       m_hud.state().setComposeSessionActive(i.active);
                       m_hud.updateMouseInteraction();
                   },
                   [this](const intent::Listening &i) { m_hud.showListening(i.active, i.spectrumProvider); },
                   [this](const intent::Composing &i) { m_hud.showComposing(i.active, i.spectrumProvider); },
                   [this](const intent::Transcribing &i) { m_hud.showTranscribing(i.confirmed, i.provisional); },
                   [this](const intent::TranscribingPending &i) { m_hud.showTranscribingPending(i.confirmed); },
                   [this](const intent::Thinking &i) { m_hud.showThinking(i.durationSeconds, i.onComplete); },
                   [this](const intent::ComposeProcessing &i) {
                       m_hud.showComposeProcessing(i.durationSeconds, i.onComplete);
                   },
                   [this](const intent::TransientError &i) {
                       m_hud.showTransientError(i.title, i.message, i.autoHideAfter);
                   },
                   [this](const intent::FinishProcessing &i) { m_hud.finishProcessingAndHide(i.after); },
                   [this](const intent::Result &i) { presentResult(i); },
                   [this](const intent::Mini &) { m_hud.showMini(); },
               },
               intent);
}

// Works with two phases: the local one describes the coming card while the state still holds the
// old phase, and the state's own is used once showResult() has switched it.
void InteractionHUDCoordinator::presentResult(const intent::Result &result)
{
    const auto phase = DynamicIslandPhase::result(result.text);
    // Timers left from an earlier transient display are invalidated before the result is set up.
    m_hud.invalidateTransientTimers();
    m_hud.ensurePanel(phase);
    m_hud.orderPanelFront();
    // The panel takes the card's size before the phase changes.
    m_hud.snapPanelFrame(phase);
    auto &state = m_hud.state();
    // The actions are set before showResult(), so whatever reacts to the phase change already
    // finds the ones for this result.
    state.setOnDismiss(HUDAction(result.onDismiss));
    state.setOnCopy(HUDAction(result.onCopy));
    state.setOnAskAI(HUDAction(result.onAskAI));
    state.showResult(result.text);
    m_hud.updatePanelFrame(state.phase(), true);
    m_hud.updateMouseInteraction();
}

} // namespace quillo::hud
