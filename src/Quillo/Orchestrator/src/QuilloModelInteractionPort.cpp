// What the interaction coordinator asks of the model around a recording: the
// capture options, the push-to-talk and compose recording starts, the start
// of a streaming recognition through the managed realtime session, and the
// ends of a streaming capture.
#include "quillo/orchestrator/QuilloModel.h"

#include <QString>

#include <algorithm>

#include "QuilloModelRealtimeSessionHost.h"
#include "QuilloModelRecordingStopRuntime.h"
#include "quillo/async/MainThread.h"
#include "quillo/core/CaptureAudioChunks.h"
#include "quillo/core/Logger.h"
#include "quillo/hud/InteractionHUDCoordinator.h"
#include "quillo/inference/transcribe/realtime/ManagedRealtimeSession.h"
#include "quillo/inference/transcribe/session/SessionTransportProviding.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/platform/PermissionClient.h"
#include "quillo/settings/SettingsStore.h"
#include "quillo/startup/BuiltinModelWarmupCoordinator.h"

namespace quillo::orchestrator {

namespace {

// Both strings are compared with the provider's identifier: the first for equality, where it turns
// VAD off for push-to-talk and adds a warm-up, the second as a prefix.
constexpr std::string_view kBuiltinProviderIdentifier = "local-mlx";
constexpr std::string_view kRealtimePrefix = "realtime-";

// Searching backwards from position 0 can match only at the very start, so "realtime-dashscope"
// passes, while "x-realtime-dashscope" and the empty string do not.
bool isRealtimeIdentifier(const std::string &identifier)
{
    return identifier.rfind(kRealtimePrefix, 0) == 0;
}

// The match is on two exact identifiers, not on the prefix: another "realtime-" provider gets the
// realtime recording options but no streaming HUD, whatever the subtitle setting says.
bool usesStreamingHUD(bool subtitlesEnabled, const std::string &identifier)
{
    return subtitlesEnabled && (identifier == "realtime-dashscope" || identifier == "realtime-volcengine");
}

// No provider gives the empty string, which is not the built-in identifier and lacks the realtime
// prefix, so the option builders fall back to VAD on and the hold floor.
std::string identifierOf(const std::shared_ptr<core::InferenceProvider> &provider)
{
    return provider ? provider->identifier() : std::string();
}

// A dynamic_cast of a null pointer gives null, so a missing provider simply counts as offering no
// transport.
bool offersSessionTransport(const std::shared_ptr<core::InferenceProvider> &provider)
{
    return dynamic_cast<inference::transcribe::session::SessionTransportProviding *>(provider.get()) != nullptr;
}

// The last argument is true only when playSound and muteSystemAudio are both on; with sound on and
// muting off it is false.
audio::AudioRecordingOptions recordingOptions(const settings::SettingsStore &settings, bool enableVAD,
                                              double minDurationSeconds)
{
    const audio::EnergyVADConfig gate{settings.vadThreshold(), 0.12, 0.18, 0.12};
    const bool mute = settings.muteSystemAudio();
    return audio::AudioRecordingOptions(enableVAD, gate, minDurationSeconds, mute, settings.playSound() && mute);
}

double holdFloorSeconds(std::int64_t holdThresholdMs)
{
    return std::max(double(holdThresholdMs) / 1000.0, 0.12);
}

// A coroutine keeps its parameters in its own frame, so the model lives until the awaited task has
// ended even though the body does not read the pointer. A capture in the calling lambda alone
// would end with that lambda.
template <class T>
QCoro::Task<T> holding([[maybe_unused]] std::shared_ptr<QuilloModel> model, QCoro::Task<T> task)
{
    co_return co_await std::move(task);
}

// Stands in for a recognition when there is no provider. The shared start stays in the frame
// across the hop, which keeps whatever onStart captured alive until the session is finished.
QCoro::Task<> handBackSession(std::shared_ptr<QuilloModel::ManagedRealtimeTranscriptionStart> start,
                              async::CancellationToken cancel)
{
    co_await async::resumeOnMainThread(); // after the task has been registered
    // A cancelled task leaves without calling onStart or finishSession, so the session is not
    // handed back from here in that case.
    if (cancel.isCancelled())
        co_return;
    if (start->onStart)
        start->onStart();
    // The continuation is held weakly; if its owner has gone, there is nobody to tell and the
    // coroutine just ends.
    if (auto continuation = start->continuation.lock())
        continuation->finishSession(start->token);
}

} // namespace

audio::AudioRecordingOptions QuilloModel::pushToTalkRecordingOptions(const std::string &providerIdentifier) const
{
    const bool builtin = providerIdentifier == kBuiltinProviderIdentifier;
    double minDuration = holdFloorSeconds(m_settings.holdThresholdMs());
    if (isRealtimeIdentifier(providerIdentifier))
        minDuration = 0;
    else if (builtin)
        minDuration = 0.05;
    return recordingOptions(m_settings, !builtin, minDuration);
}

// Unlike push-to-talk there is no built-in case: at 300 ms, "local-mlx" records with VAD on and a
// minimum of 0.3 seconds instead of 0.05.
audio::AudioRecordingOptions QuilloModel::composeRecordingOptions(const std::string &providerIdentifier) const
{
    const double minDuration =
        isRealtimeIdentifier(providerIdentifier) ? 0 : holdFloorSeconds(m_settings.holdThresholdMs());
    return recordingOptions(m_settings, true, minDuration);
}

// Answers none when the session is not active, when the built-in warm-up fails, or when the model
// or the session ends during that warm-up.
QCoro::Task<std::optional<interaction::PushToTalkRecordingStartContext>>
QuilloModel::preparePushToTalkRecordingStart(std::uint64_t sessionID, std::uint64_t generation)
{
    // Held weakly so that waiting for the warm-up does not by itself keep the model alive.
    const auto weak = weakSelf();
    auto &sessions = m_interactionDomain.sessionState;
    if (!sessions.isPushToTalkSessionActive(sessionID))
        co_return std::nullopt;

    auto provider = makeInferenceProvider();
    auto policy = sessions.frozenSessionPolicy(sessionID);
    // A session without a stored policy gets one resolved now and stored under its ID, and the log
    // label marks the recovery.
    if (!policy) {
        policy = resolveFrozenSessionPolicy(provider);
        sessions.setFrozenSessionPolicy(*policy, sessionID);
        logSessionPolicy(*policy, sessionID, "ptt.start_recover_missing_policy", std::nullopt);
    }
    const auto identifier = identifierOf(provider);
    const bool builtin = identifier == kBuiltinProviderIdentifier;
    // Read before the first suspension, so a setting changed during the warm-up or the capture
    // start does not alter this choice, and the final return needs no model member.
    const bool streamingHUD = usesStreamingHUD(m_settings.streamingSubtitleHUDEnabled(), identifier);
    const bool streaming = offersSessionTransport(provider);

    if (builtin) {
        ensureBuiltinWarmupCoordinator();
        auto ready = m_startupAndObservationDomain.startupState.builtinWarmupCoordinator
                         ->ensureReadyForUseCurrentSelection(startup::WarmupSource::foreground);
        const auto result = co_await std::move(ready);
        // The model may have been destroyed during the await, so the pointer is locked before a
        // member is touched; the local then keeps it alive for the rest of this block.
        auto model = weak.lock();
        if (!model)
            co_return std::nullopt;
        // A failed warm-up ends the session here: the flags leave the compose session uncleared
        // and ask for the coordinator to be notified.
        if (!result) {
            finishInteraction(sessionID, false, true);
            co_return std::nullopt;
        }
        // The session may have ended while the warm-up ran; without this second check a capture
        // would be prepared for it anyway.
        if (!m_interactionDomain.sessionState.isPushToTalkSessionActive(sessionID))
            co_return std::nullopt;
    }

    interaction::CaptureStartRequest request{
        {sessionID, generation, app::InteractionMode::pushToTalk}, pushToTalkRecordingOptions(identifier), streaming, {},
        {}};
    // Both hold the model while they run.
    request.requestMicrophone = [self = shared_from_this()] {
        return holding(self, self->m_env.permissionClient->requestMicrophone());
    };
    // The options are copied into the closure now, because the request they come from is moved
    // away below.
    request.startFileRecording = [self = shared_from_this(), options = request.options] {
        return holding(self, self->startRecordingIfAllowed(options));
    };
    auto preparing = ensureInteractionCoordinator().captureController().preparePushToTalkStart(std::move(request));
    auto result = co_await std::move(preparing);
    co_return interaction::PushToTalkRecordingStartContext{std::move(provider), std::move(*policy), streamingHUD,
                                                           interaction::pushToTalkPreparation(std::move(result))};
}

// Follows the push-to-talk start but has no warm-up step, so the session is checked only once,
// before the first await.
QCoro::Task<std::optional<interaction::ComposeRecordingStartContext>>
QuilloModel::prepareComposeRecordingStart(std::uint64_t sessionID, std::uint64_t generation)
{
    auto &sessions = m_interactionDomain.sessionState;
    if (!sessions.isComposeSessionActive(sessionID))
        co_return std::nullopt;

    auto provider = makeInferenceProvider();
    auto policy = sessions.frozenSessionPolicy(sessionID);
    if (!policy) {
        policy = resolveFrozenSessionPolicy(provider);
        sessions.setFrozenSessionPolicy(*policy, sessionID);
        logSessionPolicy(*policy, sessionID, "compose.start_recover_missing_policy", std::nullopt);
    }
    const auto identifier = identifierOf(provider);

    interaction::CaptureStartRequest request{{sessionID, generation, app::InteractionMode::compose},
                                             composeRecordingOptions(identifier), offersSessionTransport(provider),
                                             {}, {}};
    // Both hold the model while they run.
    request.requestMicrophone = [self = shared_from_this()] {
        return holding(self, self->m_env.permissionClient->requestMicrophone());
    };
    request.startFileRecording = [self = shared_from_this(), options = request.options] {
        return holding(self, self->startRecordingIfAllowed(options));
    };
    const auto weak = weakSelf();
    auto preparing = ensureInteractionCoordinator().captureController().prepareComposeStart(std::move(request));
    auto result = co_await std::move(preparing);
    // The settings belong to the model and are read next, so it must be locked again after the
    // wait.
    auto model = weak.lock();
    if (!model)
        co_return std::nullopt;
    // The subtitle setting is read after the capture start here, so a change made during the wait
    // counts, unlike in push-to-talk.
    const bool streamingHUD = usesStreamingHUD(m_settings.streamingSubtitleHUDEnabled(), identifier);
    co_return interaction::ComposeRecordingStartContext{std::move(provider), std::move(*policy), streamingHUD,
                                                        interaction::composePreparation(std::move(result))};
}

void QuilloModel::startManagedRealtimeSession(interaction::ManagedRealtimeSessionRequest request)
{
    ManagedRealtimeTranscriptionStart start;
    start.audioStream = std::move(request.audioStream);
    start.provider = std::move(request.provider);
    start.transportSupplier = std::move(request.transportSupplier);
    start.policy = std::move(request.policy);
    start.useStreamingHUD = request.useStreamingHUD;
    // One strategy alone sets this; with a different one the session starts without waiting for a
    // release.
    start.waitForRelease = request.releaseStrategy == app::InteractionReleaseStrategy::awaitHotkeyRelease;
    start.target = request.target;
    // An empty retainer leaves onStart unset, and the hand-back without a provider then skips the
    // call.
    if (request.preRollBridgeRetainer)
        start.onStart = std::move(request.preRollBridgeRetainer);
    start.continuation = std::move(request.continuation);
    start.token = request.token;
    startManagedRealtimeTranscriptionTask(std::move(start));
}

// Both objects are made on first use and kept. The host comes first because the session is built
// on a reference to it.
inference::transcribe::realtime::ManagedRealtimeSession &QuilloModel::managedRealtimeSession()
{
    if (!m_managedRealtimeSession) {
        m_realtimeSessionHost = std::make_shared<QuilloModelRealtimeSessionHost>(*this);
        m_managedRealtimeSession =
            std::make_shared<inference::transcribe::realtime::ManagedRealtimeSession>(*m_realtimeSessionHost);
    }
    return *m_managedRealtimeSession;
}

void QuilloModel::replaceManagedRealtimePasses(ManagedRealtimePasses passes)
{
    // Called for its side effect: without it the host pointer could still be null on the next
    // line.
    managedRealtimeSession();
    m_realtimeSessionHost->replacePasses(std::move(passes));
}

void QuilloModel::startManagedRealtimeTranscriptionTask(ManagedRealtimeTranscriptionStart start)
{
    namespace realtime = inference::transcribe::realtime;
    // Copied out first, because the branch below moves the whole start away and still needs the
    // token to register the task.
    const auto token = start.token;
    if (!start.provider) {
        // Nothing to recognise with: the task keeps the pre-roll alive until
        // it runs, then hands the session back.
        auto shared = std::make_shared<ManagedRealtimeTranscriptionStart>(std::move(start));
        registerSessionProcessingTask(
            token.sessionID, token.generation,
            [shared](async::CancellationToken cancel) { return handBackSession(shared, std::move(cancel)); });
        return;
    }
    // This call also creates the host used below, so it has to come before expectSession.
    auto &session = managedRealtimeSession();
    const realtime::SessionContinuationToken sessionToken{token.sessionID, token.generation};
    // The host is given the token and the continuation before the task starts, and the same token
    // goes into the task, so the two can be matched.
    m_realtimeSessionHost->expectSession(sessionToken, std::move(start.continuation));

    realtime::ManagedRealtimeSession::TaskStart task;
    task.audioStream = core::captureAudioChunks(std::move(start.audioStream), &m_logger);
    task.provider = std::move(start.provider);
    task.transportSupplier = std::move(start.transportSupplier);
    task.policy = std::move(start.policy);
    task.useStreamingHUD = start.useStreamingHUD;
    task.waitForRelease = start.waitForRelease;
    // Compose is the only mode tested; a different mode becomes a push-to-talk target with the
    // same session ID.
    task.target = start.target.mode == app::InteractionMode::compose
                      ? realtime::ManagedRealtimeTranscriptionTarget::compose(start.target.sessionID)
                      : realtime::ManagedRealtimeTranscriptionTarget::pushToTalk(start.target.sessionID);
    task.onStart = std::move(start.onStart);
    task.token = sessionToken;
    session.startManagedRealtimeTranscriptionTask(std::move(task));
}

// The thinking HUD is shown only when the streaming HUD was not in use. The session ID plays no
// part here.
QCoro::Task<> QuilloModel::finalizePushToTalkStreamingStop(std::uint64_t, bool useStreamingHUD)
{
    clearPreRollRuntimeState();
    if (!useStreamingHUD)
        showThinkingHUD("ptt-streaming-release");
    co_return;
}

// Same order as for push-to-talk, but the processing HUD is tied to the session ID.
QCoro::Task<> QuilloModel::finalizeComposeStreamingStop(std::uint64_t sessionID, bool useStreamingHUD)
{
    clearPreRollRuntimeState();
    if (!useStreamingHUD)
        showComposeProcessingHUD("compose-streaming-stop", sessionID);
    co_return;
}

// The error is put up for two seconds before the session is wound up. The false flag leaves the
// compose session uncleared.
QCoro::Task<> QuilloModel::handlePushToTalkStreamingStopFailure(std::uint64_t sessionID, std::string errorDescription)
{
    m_logger.log("Recording stop failed: " + errorDescription);
    interactionHUD().present(hud::intent::TransientError{QStringLiteral("Recording failed. Try again."), std::nullopt,
                                                         std::chrono::seconds(2)});
    co_await finalizeStreamingStopFailure(sessionID, false);
}

// Differs from the push-to-talk failure in passing true, which lets the compose session be cleared
// if it matches this ID.
QCoro::Task<> QuilloModel::handleComposeStreamingStopFailure(std::uint64_t sessionID, std::string errorDescription)
{
    m_logger.log("Compose: recording stop failed sid=" + std::to_string(sessionID) + ": " + errorDescription);
    interactionHUD().present(hud::intent::TransientError{QStringLiteral("Recording failed. Try again."), std::nullopt,
                                                         std::chrono::seconds(2)});
    co_await finalizeStreamingStopFailure(sessionID, true);
}

// Made once and reused. It gets a weak pointer because the model owns the runtime, and a strong
// one back would form a cycle that keeps both alive.
std::shared_ptr<interaction::HotkeyRecordingStopRuntime> QuilloModel::recordingStopRuntime()
{
    if (!m_recordingStopRuntime)
        m_recordingStopRuntime = std::make_shared<QuilloModelRecordingStopRuntime>(weakSelf(), m_hud);
    return m_recordingStopRuntime;
}

} // namespace quillo::orchestrator
