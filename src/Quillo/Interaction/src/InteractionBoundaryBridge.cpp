/*
 * Forwards interaction calls to a model that is held weakly, so the bridge does not keep it alive.
 * Each forwarding method locks the model for the length of its call. When the model is gone,
 * commands do nothing and queries answer with a neutral value: false, zero, null, an empty
 * optional, a fallback policy or an error. Callers therefore need no check of their own before
 * calling, but must expect those answers.
 */
#include "quillo/interaction/InteractionBoundary.h"

namespace quillo::interaction {

async::Error interactionBoundaryUnavailableError()
{
    // A fixed error, so callers can tell a missing model from a failure the model itself reports.
    return async::Error{"InteractionBoundary", 1, async::ErrorKind::Unavailable, "InteractionBoundary unavailable"};
}

app::FrozenSessionPolicy InteractionBoundaryBridge::fallbackPolicy()
{
    // The watchdog default is set before the policy is derived from the context, so a fallback
    // session gets that limit as its input.
    app::SessionPolicyContext context;
    context.defaultPushToTalkWatchdogMs = app::PushToTalkHotkeyConfig::defaultWatchdogMs;
    return app::FrozenSessionPolicy("unavailable", app::SessionPolicySource::fallback,
                                    app::SessionPolicy::fallbackDefaults(context));
}

void InteractionBoundaryBridge::log(const std::string &message)
{
    // The lock yields a strong reference, which keeps the model alive until the call returns.
    if (auto model = m_model.lock())
        model->log(message);
}

bool InteractionBoundaryBridge::ensureReadyForTranscription()
{
    auto model = m_model.lock();
    // A missing model counts as not ready. The coordinator then ignores a key press while idle and
    // cancels a session that is active.
    return model && model->ensureReadyForTranscription();
}

bool InteractionBoundaryBridge::hotkeyReportsPending()
{
    auto model = m_model.lock();
    // False lets the coordinator act on an elapsed hold threshold at once instead of queueing it.
    return model && model->hotkeyReportsPending();
}

app::FrozenSessionPolicy InteractionBoundaryBridge::resolveFrozenSessionPolicy(
    std::shared_ptr<core::InferenceProvider> provider)
{
    if (auto model = m_model.lock())
        return model->resolveFrozenSessionPolicy(std::move(provider));
    // A policy comes back in either case, so a key press can freeze one without testing for its
    // absence.
    return fallbackPolicy();
}

void InteractionBoundaryBridge::recordHotkeyReducerStep(const State &previous, const Event &event,
                                                        const std::vector<Effect> &effects, const State &next)
{
    // The step is lost without a model; nothing is stored for later.
    if (auto model = m_model.lock())
        model->recordHotkeyReducerStep(previous, event, effects, next);
}

void InteractionBoundaryBridge::handleHotkeyPhaseChanged(const Phase &phase)
{
    if (auto model = m_model.lock())
        model->handleHotkeyPhaseChanged(phase);
}

bool InteractionBoundaryBridge::consumeInjectedEffectFault(FaultKind kind)
{
    auto model = m_model.lock();
    // False means no fault was injected, so the effect runs as usual.
    return model && model->consumeInjectedEffectFault(kind);
}

std::optional<app::CapturedFocus> InteractionBoundaryBridge::pushToTalkBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    // The override is moved into the model's call. An empty result can mean a missing model as
    // well as whatever the model means by it.
    if (auto model = m_model.lock())
        return model->pushToTalkBeginInteraction(sessionID, std::move(frozenPolicyOverride));
    return std::nullopt;
}

std::uint64_t InteractionBoundaryBridge::currentInteractionGeneration()
{
    auto model = m_model.lock();
    // The coordinator stores this value as the generation of its session, so without a model the
    // session keeps generation 0.
    return model ? model->currentInteractionGeneration() : 0;
}

std::optional<app::CapturedFocus> InteractionBoundaryBridge::composeBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    if (auto model = m_model.lock())
        return model->composeBeginInteraction(sessionID, std::move(frozenPolicyOverride));
    return std::nullopt;
}

void InteractionBoundaryBridge::pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason)
{
    // The coordinator's own state has already changed by the time this is called, so a missing
    // model does not hold back the cancellation there.
    if (auto model = m_model.lock())
        model->pushToTalkCancelInteraction(sessionID, reason);
}

void InteractionBoundaryBridge::composeCancelInteraction(std::uint64_t sessionID, const std::string &reason)
{
    if (auto model = m_model.lock())
        model->composeCancelInteraction(sessionID, reason);
}

void InteractionBoundaryBridge::finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                                  bool notifyCoordinator)
{
    // Both flags pass through unchanged; the bridge adds no finish event of its own.
    if (auto model = m_model.lock())
        model->finishInteraction(sessionID, clearComposeSessionIfMatching, notifyCoordinator);
}

QCoro::Task<std::optional<PushToTalkRecordingStartContext>> InteractionBoundaryBridge::preparePushToTalkRecordingStart(
    std::uint64_t sessionID, std::uint64_t generation)
{
    // The strong reference lives in the coroutine frame, so the model stays alive across the wait
    // below.
    auto model = m_model.lock();
    if (!model)
        co_return std::nullopt;
    co_return co_await model->preparePushToTalkRecordingStart(sessionID, generation);
}

void InteractionBoundaryBridge::applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan,
                                                                  std::uint64_t sessionID)
{
    if (auto model = m_model.lock())
        model->applyPushToTalkRecordingStartPlan(plan, sessionID);
}

void InteractionBoundaryBridge::didReachCaptureReady(std::uint64_t sessionID)
{
    if (auto model = m_model.lock())
        model->didReachCaptureReady(sessionID);
}

Result<SessionTransportSupplier, async::Error> InteractionBoundaryBridge::makeSessionTransportSupplier(
    const std::shared_ptr<core::InferenceProvider> &provider)
{
    // The model's own failure is passed on as it stands; the error below covers just the missing
    // model.
    if (auto model = m_model.lock())
        return model->makeSessionTransportSupplier(provider);
    return fail(interactionBoundaryUnavailableError());
}

void InteractionBoundaryBridge::startManagedRealtimeSession(ManagedRealtimeSessionRequest request)
{
    if (auto model = m_model.lock())
        model->startManagedRealtimeSession(std::move(request));
}

QCoro::Task<std::optional<ComposeRecordingStartContext>> InteractionBoundaryBridge::prepareComposeRecordingStart(
    std::uint64_t sessionID, std::uint64_t generation)
{
    // Held across the wait, as for push-to-talk. An empty result gives the caller no context to
    // start a recording with.
    auto model = m_model.lock();
    if (!model)
        co_return std::nullopt;
    co_return co_await model->prepareComposeRecordingStart(sessionID, generation);
}

void InteractionBoundaryBridge::presentComposeRecordingHUD(bool useStreamingHUD)
{
    if (auto model = m_model.lock())
        model->presentComposeRecordingHUD(useStreamingHUD);
}

void InteractionBoundaryBridge::applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan,
                                                               std::uint64_t sessionID)
{
    if (auto model = m_model.lock())
        model->applyComposeRecordingStartPlan(plan, sessionID);
}

void InteractionBoundaryBridge::cancelDeferredSystemAudioMuteTask()
{
    // The coordinator calls this after a session's capture was released, so a mute still waiting
    // does not strike once recording is over.
    if (auto model = m_model.lock())
        model->cancelDeferredSystemAudioMuteTask();
}

void InteractionBoundaryBridge::signalRealtimeReleaseAsync()
{
    if (auto model = m_model.lock())
        model->signalRealtimeReleaseAsync();
}

QCoro::Task<> InteractionBoundaryBridge::handlePushToTalkStreamingStopFailure(std::uint64_t sessionID,
                                                                              std::string errorDescription)
{
    // Without a model the task finishes at once. The description is taken by value, so it outlives
    // any suspension of the model's work.
    if (auto model = m_model.lock())
        co_await model->handlePushToTalkStreamingStopFailure(sessionID, std::move(errorDescription));
}

QCoro::Task<> InteractionBoundaryBridge::finalizePushToTalkStreamingStop(std::uint64_t sessionID, bool useStreamingHUD)
{
    // The model reference declared in the condition stays in scope until the awaited work is done.
    if (auto model = m_model.lock())
        co_await model->finalizePushToTalkStreamingStop(sessionID, useStreamingHUD);
}

void InteractionBoundaryBridge::handleNoSpeechDetected(std::uint64_t sessionID)
{
    if (auto model = m_model.lock())
        model->handleNoSpeechDetected(sessionID);
}

QCoro::Task<> InteractionBoundaryBridge::finalizeStreamingStopFailure(std::uint64_t sessionID,
                                                                      bool clearComposeSessionIfMatching)
{
    // The caller can await this in either case; a missing model just means there is nothing to
    // wait for.
    if (auto model = m_model.lock())
        co_await model->finalizeStreamingStopFailure(sessionID, clearComposeSessionIfMatching);
}

bool InteractionBoundaryBridge::hasActiveRecorderForStopRecording(std::uint64_t sessionID)
{
    auto model = m_model.lock();
    // Without a model the answer is that no recorder is active for the session.
    return model && model->hasActiveRecorderForStopRecording(sessionID);
}

std::shared_ptr<HotkeyRecordingStopRuntime> InteractionBoundaryBridge::recordingStopRuntime()
{
    auto model = m_model.lock();
    // The result can be null, and HotkeyRecordingStopExecutor uses its runtime without a test, so
    // the caller has to check before passing it on.
    return model ? model->recordingStopRuntime() : nullptr;
}

QCoro::Task<> InteractionBoundaryBridge::handleComposeStreamingStopFailure(std::uint64_t sessionID,
                                                                           std::string errorDescription)
{
    // The compose counterpart of the push-to-talk failure path, with the same lifetime rule for
    // the model and the description.
    if (auto model = m_model.lock())
        co_await model->handleComposeStreamingStopFailure(sessionID, std::move(errorDescription));
}

QCoro::Task<> InteractionBoundaryBridge::finalizeComposeStreamingStop(std::uint64_t sessionID, bool useStreamingHUD)
{
    if (auto model = m_model.lock())
        co_await model->finalizeComposeStreamingStop(sessionID, useStreamingHUD);
}

} // namespace quillo::interaction
