// Starting the recorder for a file capture (with the diagnostics' one-shot
// injected failure) and the recorder's capture events: a start is logged with
// its device; an interruption is logged, ends a running interaction and tells
// the user.
#include "quillo/orchestrator/QuilloModel.h"

#include <QString>

#include <cmath>

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/audio/AudioRecordingError.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPanelController.h"
#include "quillo/hud/InteractionHUDCoordinator.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/PermissionClient.h"

namespace quillo::orchestrator {

namespace {

// The failures the diagnostics can arm.
enum class InjectedInteractionFault { recordingStartFailure };

// The text ends up in the failed outcome of startRecordingIfAllowed, in the same place as a real
// recorder error.
std::string describe(InjectedInteractionFault fault)
{
    // A fault added to the enum needs its own return here; if its case only breaks, it reports the
    // recording start text below.
    switch (fault) {
    case InjectedInteractionFault::recordingStartFailure:
        break;
    }
    return "Injected recording start failure";
}

// Wraps a value for a log line so that its only double quotes are the outer pair. Inner ones turn
// into apostrophes: My "USB" mic is written as "My 'USB' mic".
std::string quoted(const std::string &text)
{
    std::string out = "\"";
    for (const char c : text)
        out += c == '"' ? '\'' : c;
    return out + "\"";
}

// An absent uid prints a bare nil, while a device whose uid really is the text nil prints it in
// quotes, so the two stay apart in the log.
std::string uidText(const std::optional<std::string> &uid)
{
    return uid ? quoted(*uid) : std::string("nil");
}

// Whole hertz, halves away from zero; a rate that is not a number prints 0.
std::string rateText(double rate)
{
    // Infinity prints 0 as well. The check comes first because llround has no defined result for
    // values that are not finite. A rate of 44100.5 prints 44101.
    return std::isfinite(rate) ? std::to_string(std::llround(rate)) : std::string("0");
}

// `devicePrefix` names the uid and name keys, `formatPrefix` the rate and channel keys.
std::string devicePairs(const std::string &devicePrefix, const std::string &formatPrefix,
                        const audio::AudioInputDeviceSnapshot &snapshot)
{
    // With "device_" and "" this yields device_uid="a" device_name="Mic" sample_rate=48000
    // input_channels=1.
    return devicePrefix + "uid=" + uidText(snapshot.uid) + " " + devicePrefix + "name=" + quoted(snapshot.name) + " " +
           formatPrefix + "sample_rate=" + rateText(snapshot.nominalSampleRate) + " " + formatPrefix +
           "input_channels=" + std::to_string(snapshot.inputChannelCount);
}

bool isCaptureOrProcessingPhase(hud::DynamicIslandPhase::Kind kind)
{
    using Kind = hud::DynamicIslandPhase::Kind;
    // Kinds not listed here count as idle for the interruption check, so a new phase that records
    // or processes has to be added.
    return kind == Kind::Transcribing || kind == Kind::Listening || kind == Kind::Composing ||
           kind == Kind::Processing || kind == Kind::ComposeProcessing;
}

} // namespace

QCoro::Task<app::RecordingStartOutcome> QuilloModel::startRecordingIfAllowed(audio::AudioRecordingOptions options)
{
    // The flag is cleared before returning, so one arming fails one start. This path returns
    // before the coordinator, the permission request and the recorder are touched.
    if (m_interactionReliabilityStore.failNextRecordingStart) {
        m_interactionReliabilityStore.failNextRecordingStart = false;
        m_logger.log("interaction.fault.inject failNextRecordingStart");
        co_return app::RecordingStartOutcome::failed(describe(InjectedInteractionFault::recordingStartFailure));
    }
    ensureInteractionCoordinator();
    // Taken before the first suspension, because the model may be destroyed while the permission
    // request is pending. After resuming, no member may be used until the lock below succeeds.
    const auto weak = weakSelf();
    const bool granted = co_await m_env.permissionClient->requestMicrophone();
    // This strong reference lives in the coroutine frame until the end, so it also keeps the model
    // and its recorder alive across the second await.
    auto model = weak.lock();
    if (!model)
        co_return app::RecordingStartOutcome::failed(describe(audio::AudioRecordingError::notRecording()));
    // A refusal has its own outcome, so callers can tell it from a recorder failure, which carries
    // a text.
    if (!granted)
        co_return app::RecordingStartOutcome::permissionDenied();
    const auto started = co_await m_recorder.start(options);
    if (!started)
        co_return app::RecordingStartOutcome::failed(describe(started.error()));
    co_return app::RecordingStartOutcome::started();
}

std::string QuilloModel::recorderCaptureStartedLog(const audio::AudioInputDeviceSnapshot &snapshot,
                                                   audio::AudioCaptureMode mode)
{
    return "AudioCapture: started mode=" + std::string(audio::toString(mode)) + " " + devicePairs("device_", "", snapshot);
}

std::string QuilloModel::recorderCaptureInterruptedLog(
    audio::AudioCaptureInterruptionReason reason, const audio::AudioInputDeviceSnapshot &previousSnapshot,
    const std::optional<audio::AudioInputDeviceSnapshot> &newDefaultSnapshot)
{
    // Both prefixes are the same here, unlike in the started line, so that the old device's rate
    // and channel keys cannot be confused with those of the new default.
    auto line = "AudioCapture: interrupted reason=" + std::string(audio::toString(reason)) + " " +
                devicePairs("previous_", "previous_", previousSnapshot);
    if (newDefaultSnapshot)
        return line + " " + devicePairs("new_default_", "new_default_", *newDefaultSnapshot);
    // Without a new default device only the uid and name keys are written; its rate and channel
    // keys are left out.
    return line + " new_default_uid=nil new_default_name=nil";
}

// Looks for activity in three places, in order: session ids, the coordinator's running tasks, then
// the phase the HUD shows. The later ones catch work that has no active session id, such as a task
// still running.
bool QuilloModel::hasCaptureActivityForRecorderEvent() const
{
    const auto &sessions = m_interactionDomain.sessionState;
    if (sessions.activePushToTalkSessionID() != 0 || sessions.activeComposeSessionID() != 0)
        return true;
    if (m_interactionCoordinator) {
        const auto &runtime = m_interactionCoordinator->currentRuntime();
        if (runtime && !runtime->activeTaskKinds().empty())
            return true;
    }
    // The cast gives null when the HUD is another implementation; its phase is then unknown and
    // the answer is no activity.
    if (const auto *panel = dynamic_cast<const hud::HUDPanelController *>(&m_hud))
        return isCaptureOrProcessingPhase(panel->runtimeSnapshot().phase.kind());
    return false;
}

void QuilloModel::handleRecorderCaptureInterrupted(audio::AudioCaptureInterruptionReason reason,
                                                   const audio::AudioInputDeviceSnapshot &,
                                                   const std::optional<audio::AudioInputDeviceSnapshot> &)
{
    // With nothing in progress, the event neither resets state nor shows a message.
    if (!hasCaptureActivityForRecorderEvent())
        return;
    const auto &sessions = m_interactionDomain.sessionState;
    // An active session is ended through convergence, with the interruption reason in its text.
    // Otherwise the activity was found only through a task or the HUD phase, there is no session
    // to converge, and the runtime state is reset directly.
    if (sessions.activePushToTalkSessionID() != 0 || sessions.activeComposeSessionID() != 0)
        convergeActiveInteractionState("audio-capture-" + std::string(audio::toString(reason)));
    else
        resetInteractionRuntimeState(true, true, true);
    interactionHUD().present(hud::intent::TransientError{QStringLiteral("Audio input changed. Recording stopped."),
                                                         std::nullopt, std::chrono::seconds(2)});
}

} // namespace quillo::orchestrator
