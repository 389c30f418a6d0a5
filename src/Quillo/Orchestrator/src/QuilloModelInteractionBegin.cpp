// Opening an interaction: push-to-talk begin (recogniser, frozen policy,
// focus, listening HUD and, for realtime recognisers, the pre-roll that opens
// the microphone before the hold decision) and compose begin.
#include "quillo/orchestrator/QuilloModel.h"

#include <QList>
#include <QString>

#include <algorithm>

#include "quillo/audio/AudioPreRollStream.h"
#include "quillo/audio/AudioRecording.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/HUDPresenting.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/platform/RunningApplications.h"
#include "quillo/reporting/ErrorReporting.h"
#include "quillo/settings/SettingsStore.h"

namespace quillo::orchestrator {

using inference::transcribe::session::ActiveSessionTaskKind;

namespace {

// 16,000 samples a second at 2 bytes each are 32,000 bytes a second, or 32 a millisecond. The
// limits below depend on this format.
constexpr std::int64_t kPcm16BytesPerMs = 32; // 16 kHz mono, 16-bit
// 250 ms of sound, 8,000 bytes, kept on top of the hold threshold; the maximum below is 2,000 ms,
// or 64,000 bytes.
constexpr std::int64_t kPreRollLeadBytes = 250 * kPcm16BytesPerMs;
constexpr std::int64_t kPreRollMaxBytes = 2000 * kPcm16BytesPerMs;

// An exact match, narrower than isRealtime: another "realtime-" recogniser gets the pre-roll but
// shows the listening display.
bool showsStreamingSubtitles(const std::string &identifier)
{
    return identifier == "realtime-dashscope" || identifier == "realtime-volcengine";
}

bool isRealtime(const std::string &identifier)
{
    // Searching backwards from position 0 can match only at the very start, so the prefix found
    // later in the name does not count.
    return identifier.rfind("realtime-", 0) == 0;
}

std::optional<app::CapturedFocus> frontmostFocus(platform::RunningApplications *applications)
{
    if (!applications)
        return std::nullopt;
    const auto pid = applications->frontmostProcessId();
    if (!pid)
        return std::nullopt;
    return app::CapturedFocus{*pid};
}

} // namespace

// Room for the whole hold time plus the lead: 300 ms gives 300 * 32 + 8,000 = 17,600 bytes. A
// negative threshold gives the lead alone, and from (64,000 - 8,000) / 32 = 1,750 ms on the result
// stays at the maximum.
std::int64_t QuilloModel::preRollMaxBytes(std::int64_t holdThresholdMs)
{
    if (holdThresholdMs < 0)
        return kPreRollLeadBytes;
    // Past the cap there is nothing to multiply (and nothing to overflow).
    if (holdThresholdMs >= (kPreRollMaxBytes - kPreRollLeadBytes) / kPcm16BytesPerMs)
        return kPreRollMaxBytes;
    return holdThresholdMs * kPcm16BytesPerMs + kPreRollLeadBytes;
}

audio::AudioRecordingOptions QuilloModel::preRollRecordingOptions() const
{
    const bool mute = m_settings.muteSystemAudio();
    // The last flag needs both settings: with muting off it is false even when sounds are on.
    return audio::AudioRecordingOptions(true, audio::EnergyVADConfig{m_settings.vadThreshold(), 0.12, 0.18, 0.12}, 0,
                                        mute, mute && m_settings.playSound());
}

// Sets up session state before anything is shown or recorded, then picks the HUD and, if the
// conditions hold, starts the pre-roll as a task of the session's runtime. It returns the captured
// focus without waiting for the microphone.
std::optional<app::CapturedFocus> QuilloModel::pushToTalkBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    auto provider = makeInferenceProvider();
    const auto identifier = provider->identifier();
    // The provider is made even when a policy is handed in, because its identifier decides the HUD
    // and the pre-roll further down.
    auto policy = frozenPolicyOverride ? std::move(*frozenPolicyOverride) : resolveFrozenSessionPolicy(provider);
    // Read before the HUD is shown, so that the HUD cannot be taken for the application the user
    // was working in.
    const auto focus = frontmostFocus(m_env.runningApplications);
    logSessionPolicy(policy, sessionID, "ptt.begin", std::nullopt);
    beginPushToTalkSessionState(sessionID, focus, policy);
    resetInteractionRuntimeState(true, false, false);
    if (m_env.errorReporting)
        m_env.errorReporting->addBreadcrumb("info", "ptt",
                                            "begin sid=" + std::to_string(sessionID) + " provider=" + identifier);

    auto &coordinator = ensureInteractionCoordinator();
    if (m_settings.streamingSubtitleHUDEnabled() && showsStreamingSubtitles(identifier)) {
        // The subtitle display has no spectrum, so an observer set by an earlier capture is
        // removed.
        m_recorder.setTapObserver({});
        m_spectrumAnalyzer.reset();
        m_hud.showTranscribing(QStringLiteral("Listening..."), std::nullopt);
    } else {
        m_spectrumAnalyzer.reset();
        // The analyser outlives every capture: the model lives as long as the process.
        m_recorder.setTapObserver([analyzer = &m_spectrumAnalyzer](const audio::PcmBufferView &buffer) {
            analyzer->processBuffer(buffer);
        });
        // The HUD asks for the bands through a weak reference, so the callback does not keep the
        // model alive; once the model is gone it gets an empty list.
        m_hud.showListening(true, [weak = weakSelf()] {
            auto model = weak.lock();
            if (!model)
                return QList<float>();
            const auto bands = model->m_spectrumAnalyzer.spectrum();
            return QList<float>(bands.begin(), bands.end());
        });
    }

    const bool streams = dynamic_cast<audio::AudioStreamingRecording *>(&m_recorder) != nullptr;
    const bool microphone = m_env.permissionClient && m_env.permissionClient->isMicrophoneAuthorized();
    // Opening early needs all three: a realtime recogniser, microphone permission already granted
    // and a recorder that can stream. Otherwise the begin goes on without pre-roll.
    if (isRealtime(identifier) && microphone && streams) {
        const auto options = preRollRecordingOptions();
        const auto maxBytes = preRollMaxBytes(m_settings.holdThresholdMs());
        const auto &runtime = coordinator.currentRuntime();
        // The task must hang on this session's runtime; on another session's it would be replaced
        // or cancelled with the wrong interaction.
        if (runtime && runtime->sessionID() == sessionID) {
            runtime->replaceTask(ActiveSessionTaskKind::preRollBootstrap,
                                 m_interactionDomain.sessionState.currentInteractionGeneration(),
                                 [weak = weakSelf(), sessionID, options, maxBytes](async::CancellationToken token) {
                                     return runPreRollBootstrap(weak, sessionID, options, maxBytes, token);
                                 });
        }
        // Otherwise the bootstrap never starts: it belongs to no runtime.
    }
    return focus;
}

// Opening the microphone can outlast the session, so the session state is checked before the start
// and again after it. Between the waits the model is held only weakly, and each early return after
// the start must decide who owns the capture that was opened.
QCoro::Task<> QuilloModel::runPreRollBootstrap(std::weak_ptr<QuilloModel> weak, std::uint64_t sessionID,
                                               audio::AudioRecordingOptions options, std::int64_t maxPreRollBytes,
                                               async::CancellationToken token)
{
    auto model = weak.lock();
    if (!model)
        co_return;
    {
        // The inner scope ends this reference before model.reset() below, after which it might
        // dangle.
        const auto &state = model->m_interactionDomain.sessionState;
        // Nothing has been opened yet, so there is nothing to undo.
        if (state.isPushToTalkStopRequested(sessionID) || state.activeComposeSessionID() != 0 ||
            state.activePushToTalkSessionID() != sessionID || token.isCancelled())
            co_return;
    }
    // The coordinator owns the capture controller: keep it for the wait, not the model.
    auto coordinator = model->ensureInteractionCoordinator().shared_from_this();
    model.reset();
    auto starting = coordinator->captureController().startTentativePreRollInput(options);
    auto input = co_await starting;
    model = weak.lock();
    if (!model)
        co_return;
    const auto sid = std::to_string(sessionID);
    if (!input) {
        model->m_logger.log("AudioRecorder: pre-roll start failed: " + audio::describe(input.error()));
        co_return;
    }
    const auto &state = model->m_interactionDomain.sessionState;
    // Read afresh, because the user may have released the key or begun another session during the
    // wait.
    const auto pushToTalkID = state.activePushToTalkSessionID();
    const auto composeID = state.activeComposeSessionID();
    if (token.isCancelled()) {
        // The capture this start opened belongs to nobody now: close it,
        // unless another interaction may be capturing.
        auto *streaming = dynamic_cast<audio::AudioStreamingRecording *>(&model->m_recorder);
        // For session 7 the stream is closed if push-to-talk is idle or still on 7 and no compose
        // session runs. If session 8 is active, the stream may be its own and is left alone.
        if (composeID == 0 && (pushToTalkID == 0 || pushToTalkID == sessionID) && streaming &&
            streaming->isStreaming())
            streaming->cancelStreaming();
        model->m_logger.log("AudioRecorder: pre-roll bootstrap canceled sid=" + sid);
        co_return;
    }
    // The session was stopped, or none is active, so nobody will use the sound.
    if (state.isPushToTalkStopRequested(sessionID) || (pushToTalkID == 0 && composeID == 0)) {
        // Forgets the pending pre-roll and cancels the recorder's streaming.
        coordinator->captureController().discardPendingPreRoll();
        model->m_logger.log("AudioRecorder: stale pre-roll start canceled sid=" + sid);
        co_return;
    }
    // Another session has taken over. Discarding here would cancel the recorder's streaming and
    // could cut off that session's capture, so this start is only dropped.
    if (composeID != 0 || pushToTalkID != sessionID) {
        model->m_logger.log("AudioRecorder: stale pre-roll start ignored sid=" + sid);
        co_return;
    }
    auto stream = std::make_shared<audio::AudioPreRollStream>(std::move(*input), maxPreRollBytes);
    // Built while the model is still held, since state points into it. The generation is the one
    // current after the wait and marks which interaction the capture belongs to.
    const interaction::CaptureLease lease{sessionID, state.currentInteractionGeneration(),
                                          app::InteractionMode::pushToTalk};
    model.reset();
    auto adopting = coordinator->captureController().adoptPendingPreRoll(stream, lease);
    co_await adopting;
    // The adoption needs only the coordinator, so it is completed even if the model has gone; just
    // the log line is then left out.
    if (auto alive = weak.lock())
        alive->m_logger.log("AudioRecorder: pre-roll streaming started (maxBytes=" + std::to_string(maxPreRollBytes) +
                            ")");
}

// Sets up the session state and returns the focus at once. Unlike the push-to-talk begin it
// neither shows a HUD nor opens a pre-roll here, and the cloud token refresh runs as a separate
// task so that the begin does not wait for it.
std::optional<app::CapturedFocus> QuilloModel::composeBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    auto provider = makeInferenceProvider();
    auto policy = frozenPolicyOverride ? std::move(*frozenPolicyOverride) : resolveFrozenSessionPolicy(provider);
    // Taken before the session state is set up, which stores it for the focus restore ahead of the
    // insertion.
    const auto focus = frontmostFocus(m_env.runningApplications);
    logSessionPolicy(policy, sessionID, "compose.begin", std::nullopt);
    beginComposeSessionState(sessionID, focus, std::move(policy));
    m_tasks.start([weak = weakSelf()](async::CancellationToken) -> QCoro::Task<> {
        auto model = weak.lock();
        if (!model)
            co_return;
        // The refresh is the model's own coroutine: the model stays for it.
        auto refreshing = model->requestComposeCloudTokenRefreshIfNeeded("compose-begin");
        co_await refreshing;
    });
    return focus;
}

} // namespace quillo::orchestrator
