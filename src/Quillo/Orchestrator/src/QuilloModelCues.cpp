// The three sound cues of an interaction (ready, completion, cancel), each at
// most once and only after the microphone really captured; capture readiness;
// the system-audio mute that waits for the ready cue; the no-speech outcome.
#include "quillo/orchestrator/QuilloModel.h"

#include "quillo/async/Sleep.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/audio/SoundCuePlaying.h"
#include "quillo/core/InferenceTrace.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

using inference::transcribe::session::ActiveSessionTaskKind;

namespace {

// Cue progress is kept as flags on the coordinator's current runtime, read through cueStateOf and
// written through updateCueStateIfCurrent, so an id that is not the current session's cannot alter
// it. didReachCaptureReady has to run first, because the cue methods refuse to play until capture
// is marked ready. It also schedules the delayed mute, which the completion and cancel paths call
// off. A cue suppressed by the sound setting still updates the flags, as if it had played.
constexpr std::chrono::milliseconds kDeferredMuteMargin{30};

const char *flag(bool value)
{
    return value ? "true" : "false";
}

// Arms the recorder's mute after `delay`, while the session still records.
QCoro::Task<> armDeferredMute(std::weak_ptr<QuilloModel> weak, std::uint64_t sessionID, async::Duration delay,
                              async::Clock &clock, async::CancellationToken token)
{
    auto sleeping = async::sleepFor(delay, token, clock);
    // A cancelled sleep ends the task before the mute is touched.
    if (co_await sleeping == async::SleepOutcome::Cancelled)
        co_return;
    auto model = weak.lock();
    if (!model)
        co_return;
    auto &recorder = *model->env().recorder;
    const auto &state = model->interactionDomain().sessionState;
    // The session is checked again because the recording may have stopped, or another session
    // begun, during the sleep.
    if (!recorder.isRecording() ||
        (!state.isPushToTalkSessionActive(sessionID) && !state.isComposeSessionActive(sessionID)))
        co_return;
    auto *mute = dynamic_cast<audio::SystemAudioMuteControlling *>(&recorder);
    if (!mute)
        co_return;
    auto arming = mute->armSystemAudioMuteIfNeeded();
    model.reset(); // the mute may take a while; the model may go meanwhile
    auto armed = co_await arming;
    // The model is locked again only on failure, to reach its logger; if it is gone, the error
    // goes unlogged.
    if (!armed && (model = weak.lock()))
        model->env().logger->log("SoundCuePlayer: deferred mute arm failed sid=" + std::to_string(sessionID) +
                                 " err=" + audio::describe(armed.error()));
}

} // namespace

void QuilloModel::debugCueLog(const std::string &message)
{
    if (!m_settings.debugTraceEnabled())
        return;
    // The trace prefix is built only when tracing is on, though callers have composed the message
    // by then.
    m_logger.log(interactionTrace().prefix("TRACE") + "cue " + message);
}

app::InteractionCueState QuilloModel::cueStateOf(std::uint64_t sessionID) const
{
    if (!m_interactionCoordinator)
        return app::InteractionCueState::empty();
    const auto &runtime = m_interactionCoordinator->currentRuntime();
    if (!runtime || runtime->sessionID() != sessionID)
        return app::InteractionCueState::empty();
    // The caller gets a copy, so a change to it takes effect only through updateCueStateIfCurrent.
    return runtime->cueState;
}

void QuilloModel::updateCueStateIfCurrent(std::uint64_t sessionID, app::InteractionCueState cueState)
{
    // The coordinator changes only the session's own runtime and mirrors it
    // to the state machine.
    if (m_interactionCoordinator)
        m_interactionCoordinator->updateCueState(cueState, sessionID);
}

void QuilloModel::didReachCaptureReady(std::uint64_t sessionID)
{
    auto &coordinator = ensureInteractionCoordinator();
    const auto &state = m_interactionDomain.sessionState;
    // Id 0 and an id active in neither mode leave the capture owner unchanged.
    if (sessionID != 0 && state.isPushToTalkSessionActive(sessionID))
        coordinator.setCaptureOwner(app::CaptureOwner::pushToTalk(sessionID));
    else if (sessionID != 0 && state.isComposeSessionActive(sessionID))
        coordinator.setCaptureOwner(app::CaptureOwner::compose(sessionID));
    // All three flags are replaced, so a new readiness report starts the session's cues afresh.
    // This must precede the ready cue, which checks captureReady.
    updateCueStateIfCurrent(sessionID, app::InteractionCueState{true, false, false});
    debugCueLog("capture ready sid=" + std::to_string(sessionID) + " playSound=" + flag(m_settings.playSound()));
    playReadyCueIfEligible(sessionID);
    // Scheduled after the cue is requested, since the delay is meant to cover the cue's length.
    scheduleDeferredSystemAudioMuteIfNeeded(sessionID);
}

void QuilloModel::playReadyCueIfEligible(std::uint64_t sessionID)
{
    // The completion and cancel methods return when there is no coordinator, whereas this one
    // creates it.
    ensureInteractionCoordinator();
    const auto sid = std::to_string(sessionID);
    auto cues = cueStateOf(sessionID);
    if (!cues.captureReady) {
        debugCueLog("ready skipped sid=" + sid + " reason=no_capture_ready");
        return;
    }
    if (cues.readyPlayed) {
        debugCueLog("ready skipped sid=" + sid + " reason=already_played");
        return;
    }
    // Marked even when sounds are off, so switching them on during the session does not bring a
    // late ready cue.
    cues.readyPlayed = true;
    updateCueStateIfCurrent(sessionID, cues);
    if (!m_settings.playSound()) {
        debugCueLog("ready suppressed sid=" + sid + " playSound=false");
        return;
    }
    debugCueLog("ready play sid=" + sid);
    if (m_env.soundCuePlayer)
        m_env.soundCuePlayer->playReadyCue();
}

void QuilloModel::playCompletionCueIfEligible(std::uint64_t sessionID)
{
    if (!m_interactionCoordinator)
        return;
    // A mute that has not been armed yet must not arm after the outcome.
    m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::deferredSystemMute);
    const auto sid = std::to_string(sessionID);
    auto cues = cueStateOf(sessionID);
    if (!cues.captureReady) {
        debugCueLog("completion skipped sid=" + sid + " reason=no_capture_ready");
        return;
    }
    if (cues.completionPlayed) {
        debugCueLog("completion skipped sid=" + sid + " reason=already_played");
        return;
    }
    // This flag blocks a second completion cue and also a later cancel cue, so a session that
    // completed does not sound cancelled as well.
    cues.completionPlayed = true;
    updateCueStateIfCurrent(sessionID, cues);
    if (!m_settings.playSound()) {
        debugCueLog("completion suppressed sid=" + sid + " playSound=false");
        return;
    }
    debugCueLog("completion play sid=" + sid);
    if (m_env.soundCuePlayer)
        m_env.soundCuePlayer->playCompletionCue();
}

void QuilloModel::playCancelCueIfEligible(std::uint64_t sessionID)
{
    if (!m_interactionCoordinator)
        return;
    m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::deferredSystemMute);
    const auto sid = std::to_string(sessionID);
    const auto cues = cueStateOf(sessionID);
    if (!cues.captureReady) {
        debugCueLog("cancel skipped sid=" + sid + " reason=no_eligible_state");
        return;
    }
    // The completion cue has already announced the outcome, so a cancel arriving afterwards stays
    // silent and leaves the flags alone.
    if (cues.completionPlayed) {
        debugCueLog("cancel skipped sid=" + sid + " reason=completion_already_played");
        return;
    }
    const std::string flags =
        "captureReady=true readyPlayed=" + std::string(flag(cues.readyPlayed)) + " completionPlayed=false";
    if (m_settings.playSound()) {
        debugCueLog("cancel play sid=" + sid + " " + flags);
        if (m_env.soundCuePlayer)
            m_env.soundCuePlayer->playCancelCue();
    } else {
        debugCueLog("cancel suppressed sid=" + sid + " playSound=false " + flags);
    }
    // Emptying the state also withdraws captureReady. A second cancel then stops at the first
    // check, and a late completion is skipped with no_capture_ready.
    updateCueStateIfCurrent(sessionID, app::InteractionCueState::empty());
}

void QuilloModel::handleNoSpeechDetected(std::optional<std::uint64_t> sessionID)
{
    debugCueLog("no speech detected sid=" + (sessionID ? std::to_string(*sessionID) : std::string("nil")));
    // No speech is treated as a cancel, so it sounds only if capture was ready and no completion
    // came before. Without an id just the HUD is returned to its mini form.
    if (sessionID)
        playCancelCueIfEligible(*sessionID);
    m_hud.showMini();
}

void QuilloModel::scheduleDeferredSystemAudioMuteIfNeeded(std::uint64_t sessionID)
{
    // With sounds off there is no ready cue to wait for, so no delayed mute is scheduled.
    if (!m_settings.playSound() || !m_settings.muteSystemAudio())
        return;
    if (!dynamic_cast<audio::SystemAudioMuteControlling *>(&m_recorder) || !m_interactionCoordinator)
        return;
    const auto cueLength = m_env.soundCuePlayer ? m_env.soundCuePlayer->readyCueDuration() : std::chrono::milliseconds(0);
    // A ready cue of 800 ms gives a delay of 830 ms, so the mute does not cut off the cue's end.
    // Without a player the delay is the 30 ms margin alone.
    const async::Duration delay = cueLength + kDeferredMuteMargin;
    const auto &runtime = m_interactionCoordinator->currentRuntime();
    if (!runtime || runtime->sessionID() != sessionID)
        return; // a mute for another session's runtime never starts
    // Occupies the slot that the completion cue, the cancel cue and
    // cancelDeferredSystemAudioMuteTask cancel. No generation is attached.
    runtime->replaceTask(ActiveSessionTaskKind::deferredSystemMute, std::nullopt,
                         [weak = weakSelf(), sessionID, delay, clock = &m_clock](async::CancellationToken token) {
                             // The task uses the clock through a plain pointer, so the clock has
                             // to outlive it, while the model is held weakly.
                             return armDeferredMute(weak, sessionID, delay, *clock, token);
                         });
}

void QuilloModel::cancelDeferredSystemAudioMuteTask()
{
    if (m_interactionCoordinator)
        m_interactionCoordinator->cancelTask(ActiveSessionTaskKind::deferredSystemMute);
}

} // namespace quillo::orchestrator
