// The session-state operations, the session-processing task slot and the
// model's duties towards the floating panel HUD (compose modes, tooltip, the
// copy-last-result action, hiding).
#include "quillo/orchestrator/QuilloModel.h"

#include <algorithm>

#include "quillo/audio/AudioRecording.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/Pasteboard.h"
#include "quillo/rewrite/ComposeModeStore.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

using inference::transcribe::session::ActiveSessionTaskKind;

namespace {

// The HUD as the floating panel controller, when it is one.
hud::HUDPanelController *panelOf(hud::HUDPresenting &hud)
{
    // The cast gives null for another HUD implementation, and callers then skip their panel-only
    // work.
    return dynamic_cast<hud::HUDPanelController *>(&hud);
}

} // namespace

void QuilloModel::setHUDComposeSessionActive(bool active)
{
    auto &state = m_hud.state();
    // An unchanged value returns here, so repeated calls do not recompute the mouse interaction.
    if (state.isComposeSessionActive() == active)
        return;
    state.setComposeSessionActive(active);
    m_hud.updateMouseInteraction();
}

std::uint64_t QuilloModel::beginPushToTalkSessionState(std::uint64_t sessionID,
                                                       std::optional<app::CapturedFocus> capturedFocus,
                                                       std::optional<app::FrozenSessionPolicy> frozenPolicy)
{
    // This has an effect only if the current runtime already carries this id, so a transcript
    // belonging to another session survives.
    clearRecoveredTranscriptState(sessionID);
    // Turns off the compose flag that an earlier compose session may have left on the HUD.
    setHUDComposeSessionActive(false);
    const auto generation = m_interactionDomain.sessionState.beginPushToTalkInteraction(
        sessionID, std::move(capturedFocus), std::move(frozenPolicy));
    // Logged after the begin, so the snapshot includes the new session.
    logInteractionSnapshot("session.begin.ptt sid=" + std::to_string(sessionID));
    return generation;
}

std::uint64_t QuilloModel::beginComposeSessionState(std::uint64_t sessionID,
                                                    std::optional<app::CapturedFocus> capturedFocus,
                                                    std::optional<app::FrozenSessionPolicy> frozenPolicy)
{
    clearRecoveredTranscriptState(sessionID);
    // The counterpart of the push-to-talk begin: same order of steps, but the HUD flag goes on.
    setHUDComposeSessionActive(true);
    const auto generation = m_interactionDomain.sessionState.beginComposeInteraction(
        sessionID, std::move(capturedFocus), std::move(frozenPolicy));
    logInteractionSnapshot("session.begin.compose sid=" + std::to_string(sessionID));
    return generation;
}

void QuilloModel::clearPushToTalkSessionIfMatching(std::uint64_t sessionID)
{
    m_interactionDomain.sessionState.clearPushToTalkSessionIfMatching(sessionID);
    logInteractionSnapshot("session.clear.ptt_if_matching sid=" + std::to_string(sessionID));
}

void QuilloModel::clearComposeSessionIfMatching(std::uint64_t sessionID)
{
    auto &sessionState = m_interactionDomain.sessionState;
    // This test has to come before the clear, because afterwards the session no longer counts as
    // active and the HUD flag would stay on. An outdated id fails the test and leaves the flag of
    // a newer session alone.
    if (sessionState.isComposeSessionActive(sessionID))
        setHUDComposeSessionActive(false);
    sessionState.clearComposeSessionIfMatching(sessionID);
    logInteractionSnapshot("session.clear.compose_if_matching sid=" + std::to_string(sessionID));
}

void QuilloModel::clearRecoveredTranscriptState(std::optional<std::uint64_t> sessionID)
{
    // The member is tested directly instead of going through ensureInteractionCoordinator, so
    // clearing does not create a coordinator just to find nothing in it.
    if (!sessionID || !m_interactionCoordinator)
        return;
    const auto &runtime = m_interactionCoordinator->currentRuntime();
    // A late call for session 4 while the runtime belongs to session 5 stops here and keeps the
    // transcript of 5.
    if (!runtime || runtime->sessionID() != *sessionID)
        return;
    // The coordinator drops the runtime's transcript and tells the state machine.
    m_interactionCoordinator->clearRecoverableTranscript(*sessionID);
}

void QuilloModel::cancelComposeProcessingFailSafeTaskState()
{
    // Addresses the task by its slot, not by session: whatever the current fail-safe is gets
    // cancelled.
    if (m_interactionCoordinator)
        m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::composeProcessingFailSafe);
}

void QuilloModel::cancelSessionProcessingTask()
{
    if (m_interactionCoordinator)
        m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::sessionProcessing);
}

void QuilloModel::clearPreRollRuntimeState()
{
    if (m_interactionCoordinator)
        m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::preRollBootstrap);
    // The bootstrap task is cancelled at once, but clearing the pre-roll has to be awaited, so it
    // runs as a task of its own after this method has returned.
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model)
            co_return;
        // The coordinator owns the capture controller: keep it for the wait,
        // not the model.
        auto coordinator = model->ensureInteractionCoordinator().shared_from_this();
        model.reset();
        auto clearing = coordinator->captureController().clearPendingPreRoll(false);
        co_await clearing;
    });
}

void QuilloModel::registerSessionProcessingTask(std::uint64_t sessionID, std::uint64_t generation, SessionTask task)
{
    const auto &runtime = ensureInteractionCoordinator().currentRuntime();
    if (!runtime || runtime->sessionID() != sessionID)
        return; // a task for another session is dropped before it starts
    // Takes the slot that cancelSessionProcessingTask cancels.
    runtime->replaceTask(ActiveSessionTaskKind::sessionProcessing, generation, std::move(task));
}

// The floating panel HUD.

void QuilloModel::configurePanelHUD()
{
    auto *panel = panelOf(m_hud);
    if (!panel)
        return;
    // The panel receives its modes and current mode before the callbacks are attached.
    syncComposeModeHUDConfiguration();
    panel->setComposeTooltipShortcutLabel(QString::fromStdString(m_settings.hotkeyConfig().compactDisplayName()));
    // The panel stores this callback, so it holds the model weakly: the panel does not keep the
    // model alive, and a choice made after the model is gone does nothing.
    panel->onComposeModeSelected = [weak = weakSelf()](const Uuid &modeID) {
        auto model = weak.lock();
        if (!model)
            return;
        model->m_composeModeStore.selectMode(modeID);
        // The panel is updated from the store after the selection, so it shows the mode the store
        // now holds, not simply the one clicked.
        model->syncComposeModeHUDConfiguration();
    };
    panel->state().setOnCopyLastResult(hud::HUDAction([weak = weakSelf()] {
        if (auto model = weak.lock())
            model->copyLastResult();
    }));
}

void QuilloModel::copyLastResult()
{
    // With no result yet, the HUD stays as it is.
    if (!m_lastTranscription)
        return;
    if (m_env.pasteboard) {
        m_env.pasteboard->clearContents();
        m_env.pasteboard->setString(*m_lastTranscription);
    }
    hideHUD();
}

void QuilloModel::hideHUD()
{
    ensureInteractionCoordinator().captureController().cancelAllCapture();
    // The tap is what feeds the analyzer, so it is removed before the reset and a later buffer
    // cannot refill the spectrum.
    m_recorder.setTapObserver({});
    m_spectrumAnalyzer.reset();
    m_interactionDomain.presentationState.clearProcessingHUDStarted();
    if (auto *panel = panelOf(m_hud))
        panel->showMini();
}

void QuilloModel::syncComposeModeHUDConfiguration()
{
    auto *panel = panelOf(m_hud);
    if (!panel)
        return;
    const auto &modes = m_composeModeStore.modes();
    panel->setComposeModes(modes);
    const auto &selected = m_composeModeStore.selectedModeID();
    // The selected id may match no mode in the list, in which case the panel falls back to the
    // built-in rewrite mode.
    const auto current = std::find_if(modes.begin(), modes.end(), [&](const ComposeMode &mode) {
        return mode.id == selected;
    });
    panel->updateComposeMode(current != modes.end() ? *current : ComposeMode::rewrite());
}

} // namespace quillo::orchestrator
