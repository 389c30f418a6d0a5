// Ending an interaction: the push-to-talk and compose cancels, convergence
// when an outside event makes the running interaction invalid, the finish
// that every ending goes through, the teardown after a failed streaming
// stop, the stop guard, the recording-start plans, and bringing the target
// window back to the front before text is inserted. Each brings the session
// state, the cue state, the per-session tasks, capture and the HUD to rest.
#include "quillo/orchestrator/QuilloModel.h"

#include <QScopeGuard>

#include <unistd.h>

#include <utility>

#include "quillo/async/Sleep.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/RunningApplications.h"

namespace quillo::orchestrator {

using inference::transcribe::session::ActiveSessionTaskKind;

namespace {

constexpr std::chrono::seconds kRecordingNotStartedAutoHide{2};
constexpr std::chrono::seconds kStartErrorAutoHide{2};
// Time the window manager gets to raise the target before text goes in.
constexpr std::chrono::milliseconds kFocusRestoreSettle{40};

} // namespace

void QuilloModel::adoptInteractionCoordinator(std::shared_ptr<interaction::InteractionCoordinator> coordinator)
{
    m_interactionCoordinator = std::move(coordinator);
}

// Shared steps.

void QuilloModel::resetCueStateForSession(std::uint64_t sessionID)
{
    if (!m_interactionCoordinator)
        return;
    m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::deferredSystemMute);
    // Only the session's own runtime is reset; the coordinator tells the state machine.
    m_interactionCoordinator->updateCueState(app::InteractionCueState::empty(), sessionID);
}

void QuilloModel::notifyInteractionFinished(std::uint64_t sessionID)
{
    if (m_interactionCoordinator)
        m_interactionCoordinator->notifyInteractionFinished(sessionID);
}

void QuilloModel::resetComposeFlag()
{
    setHUDComposeSessionActive(false);
    m_interactionDomain.sessionState.clearComposeSession();
    logInteractionSnapshot("session.clear.compose");
}

// Cancels.

void QuilloModel::pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason)
{
    m_logger.log("PushToTalkHotkey: cancelInteraction sid=" + std::to_string(sessionID) + " reason=" + reason);
    const auto terminal = app::sessionTerminalReasonFromRawValue(reason);
    const bool showMiniHUD = terminal != app::SessionTerminalReason::watchdogTimeout;
    auto &sessionState = m_interactionDomain.sessionState;
    sessionState.markPushToTalkStopRequested(sessionID);
    resetCueStateForSession(sessionID);
    clearPushToTalkSessionIfMatching(sessionID);
    bumpInteractionGeneration();
    sessionState.setMicPermissionGranted(false);
    resetInteractionRuntimeState(true, true, showMiniHUD);
    // The finish notification tears the session's runtime down, and the
    // kept transcript with it: the recovered result is taken first.
    const bool recovered = terminal && presentRecoveredPartialResult(*terminal, sessionID, "ptt.cancel");
    notifyInteractionFinished(sessionID);
    if (!terminal || recovered)
        return;
    if (*terminal == app::SessionTerminalReason::watchdogTimeout)
        m_hud.showTransientError(QStringLiteral("Session timed out"), QStringLiteral("Partial result was unavailable."),
                                 kNoSpeechErrorAutoHide);
}

void QuilloModel::composeCancelInteraction(std::uint64_t sessionID, const std::string &reason)
{
    m_logger.log("ComposeHotkey: cancelInteraction sid=" + std::to_string(sessionID) + " reason=" + reason);
    const auto terminal = app::sessionTerminalReasonFromRawValue(reason);
    const bool showMiniHUD = terminal != app::SessionTerminalReason::watchdogTimeout;
    bumpInteractionGeneration();
    m_interactionDomain.sessionState.setMicPermissionGranted(false);
    resetCueStateForSession(sessionID);
    clearComposeSessionIfMatching(sessionID);
    resetInteractionRuntimeState(false, true, showMiniHUD);
    // The finish notification tears the session's runtime down, and the
    // kept transcript with it: the recovered result is taken first.
    const bool recovered = terminal && presentRecoveredPartialResult(*terminal, sessionID, "compose.cancel");
    notifyInteractionFinished(sessionID);
    if (!terminal || recovered)
        return;
    if (*terminal == app::SessionTerminalReason::watchdogTimeout)
        m_hud.showTransientError(QStringLiteral("Session timed out"), QStringLiteral("Partial result was unavailable."),
                                 kNoSpeechErrorAutoHide);
}

// Finish.

void QuilloModel::finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                    bool notifyCoordinator)
{
    const auto finishing = std::exchange(m_finishingSessionID, sessionID);
    const auto restore = qScopeGuard([this, finishing] { m_finishingSessionID = finishing; });
    cancelAndClearSessionProcessingTask();
    resetCueStateForSession(sessionID);
    clearRecoveredTranscriptState(sessionID);
    cancelComposeProcessingFailSafeTaskState();
    clearPushToTalkSessionIfMatching(sessionID);
    if (clearComposeSessionIfMatching)
        this->clearComposeSessionIfMatching(sessionID);
    if (notifyCoordinator)
        notifyInteractionFinished(sessionID);
    logInteractionSnapshot("interaction.finish sid=" + std::to_string(sessionID));
    convergeHUDIfNeededAfterInteractionFinish(sessionID);
    applyDeferredRecoveredRealtimeProviderSelectionIfNeeded();
}

void QuilloModel::convergeHUDIfNeededAfterInteractionFinish(std::uint64_t sessionID)
{
    const auto &sessionState = m_interactionDomain.sessionState;
    if (sessionState.activePushToTalkSessionID() != 0 || sessionState.activeComposeSessionID() != 0 ||
        m_recorder.isRecording())
        return;
    auto *panel = dynamic_cast<hud::HUDPanelController *>(&m_hud);
    if (!panel)
        return;
    // A processing phase already on its way back to the pill (the short hold
    // after the result) is no orphan.
    const auto hud = panel->runtimeSnapshot();
    if (!hud.phase.isCapturePhase() || hud.isProcessingEnding)
        return;
    logInteractionSnapshot("interaction.finish.converge_hud sid=" + std::to_string(sessionID),
                           "orphan_capture_hud_after_finish");
    panel->showMini();
}

QCoro::Task<> QuilloModel::finalizeStreamingStopFailure(std::uint64_t sessionID, bool clearComposeSessionIfMatching)
{
    clearPreRollRuntimeState();
    ensureInteractionCoordinator().captureController().cancelAllCapture();
    cancelSessionProcessingTask();
    // The manager cancels its run and lets a pending release wait go.
    m_transcriptionLifecycleDomain.runtimeSessionManager().cancel();
    finishInteraction(sessionID, clearComposeSessionIfMatching, true);
    co_return;
}

bool QuilloModel::hasActiveRecorderForStopRecording(std::uint64_t sessionID)
{
    if (m_recorder.isRecording())
        return true;
    logInteractionSnapshot("recording.stop.no_active_recorder sid=" + std::to_string(sessionID),
                           "stop_without_active_recorder");
    m_hud.showTransientError(QStringLiteral("Recording not started yet. Try again."), std::nullopt,
                             kRecordingNotStartedAutoHide);
    finishInteraction(sessionID, false, true);
    return false;
}

// Recording-start plans.

void QuilloModel::applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan,
                                                    std::uint64_t sessionID)
{
    m_interactionDomain.sessionState.setMicPermissionGranted(plan.micPermissionGranted);
    for (const auto &message : plan.logMessages)
        m_logger.log(message);
    if (plan.transientErrorTitle)
        m_hud.showTransientError(QString::fromStdString(*plan.transientErrorTitle), std::nullopt,
                                 plan.transientErrorUsesNoSpeechAutoHide
                                     ? std::chrono::duration_cast<async::Duration>(kNoSpeechErrorAutoHide)
                                     : std::chrono::duration_cast<async::Duration>(kStartErrorAutoHide));
    if (plan.finishInteraction)
        finishInteraction(sessionID, false, true);
}

void QuilloModel::applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan, std::uint64_t sessionID)
{
    m_interactionDomain.sessionState.setMicPermissionGranted(plan.micPermissionGranted);
    for (const auto &message : plan.logMessages)
        m_logger.log(message);
    if (plan.transientErrorTitle)
        m_hud.showTransientError(QString::fromStdString(*plan.transientErrorTitle), std::nullopt,
                                 plan.transientErrorUsesNoSpeechAutoHide
                                     ? std::chrono::duration_cast<async::Duration>(kNoSpeechErrorAutoHide)
                                     : std::chrono::duration_cast<async::Duration>(kStartErrorAutoHide));
    if (plan.resetComposeSession)
        resetComposeFlag();
    if (plan.finishInteraction)
        finishInteraction(sessionID, false, true);
}

// Focus.

QCoro::Task<> QuilloModel::restoreTargetFocusIfNeeded()
{
    const auto &focus = m_interactionDomain.sessionState.currentCapturedFocus();
    if (!focus || !focus->frontmostPID)
        co_return;
    const auto target = *focus->frontmostPID;
    auto *applications = m_env.runningApplications;
    if (!applications)
        co_return;
    const auto own = static_cast<std::int32_t>(::getpid());
    // Only when this application took the front (the HUD, a card) from another one.
    if (applications->frontmostProcessId() != own || target == own)
        co_return;
    if (!applications->activateApplication(target))
        co_return;
    auto &clock = m_clock;
    co_await async::sleepForBootTime(kFocusRestoreSettle, async::CancellationToken{}, clock);
}

} // namespace quillo::orchestrator
