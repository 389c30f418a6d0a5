/*
 * Passes the interaction coordinator's calls on to the dictation model through a weak pointer that
 * is locked afresh for each call. When the lock fails, calls without a result do nothing and the
 * others give a neutral answer: false, zero, none, null, a fallback policy or an error. The
 * coroutines hold a strong pointer only long enough to create the model's task, then drop it and
 * await, so a pending wait here does not keep the model alive. Errors from making a transport
 * supplier are translated from the inference type to the async one.
 */
#include "QuilloModelLegacyEffectBridge.h"

#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/core/Logger.h"
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

namespace {

// The switch has no default, so a compiler that checks enum switches can point out a new kind. The
// two kinds that break out share the Internal result below.
async::ErrorKind errorKindOf(const InferenceError &error)
{
    switch (error.kind()) {
    case InferenceError::Kind::cancelled:
        return async::ErrorKind::Cancelled;
    case InferenceError::Kind::timeout:
        return async::ErrorKind::Timeout;
    case InferenceError::Kind::networkError:
        return async::ErrorKind::Network;
    case InferenceError::Kind::providerUnavailable:
        return async::ErrorKind::Unavailable;
    case InferenceError::Kind::transcriptionFailed:
    case InferenceError::Kind::serverError:
        break;
    }
    return async::ErrorKind::Internal;
}

} // namespace

void QuilloModelLegacyEffectBridge::log(const std::string &message)
{
    if (auto m = model.lock())
        m->m_logger.log(message);
}

// A model that has gone counts as not ready, so the caller gets a plain refusal.
bool QuilloModelLegacyEffectBridge::ensureReadyForTranscription()
{
    auto m = model.lock();
    return m && m->ensureReadyForTranscription();
}

bool QuilloModelLegacyEffectBridge::hotkeyReportsPending()
{
    auto m = model.lock();
    return m && m->hotkeyReportsPending();
}

// A policy has to be returned even without a model, so the boundary's fallback stands in; the
// provider is not consulted in that case.
app::FrozenSessionPolicy QuilloModelLegacyEffectBridge::resolveFrozenSessionPolicy(
    std::shared_ptr<core::InferenceProvider> provider)
{
    if (auto m = model.lock())
        return m->resolveFrozenSessionPolicy(std::move(provider));
    return interaction::InteractionBoundaryBridge::fallbackPolicy();
}

// Goes to the model's reliability store and not to a model operation; the step is simply not
// recorded once the model has gone.
void QuilloModelLegacyEffectBridge::recordHotkeyReducerStep(const State &previous, const Event &event,
                                                            const std::vector<Effect> &effects, const State &next)
{
    if (auto m = model.lock())
        m->m_interactionReliabilityStore.recordHotkeyReducerStep(previous, event, effects, next);
}

void QuilloModelLegacyEffectBridge::handleHotkeyPhaseChanged(const Phase &phase)
{
    if (auto m = model.lock())
        m->handleHotkeyPhaseChanged(phase);
}

// Testing and removing are one step: erase returns how many entries it removed, so the first call
// for an injected kind gives true and a repeat gives false until the kind is added again.
bool QuilloModelLegacyEffectBridge::consumeInjectedEffectFault(FaultKind kind)
{
    auto m = model.lock();
    return m && m->m_interactionReliabilityStore.dropNextHotkeyEffects.erase(kind) > 0;
}

// None is also the answer when the model has gone, so a caller cannot tell that apart from an
// interaction that began without a captured focus.
std::optional<app::CapturedFocus> QuilloModelLegacyEffectBridge::pushToTalkBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    if (auto m = model.lock())
        return m->pushToTalkBeginInteraction(sessionID, std::move(frozenPolicyOverride));
    return std::nullopt;
}

// Zero stands for a missing model; the live value comes from the session state.
std::uint64_t QuilloModelLegacyEffectBridge::currentInteractionGeneration()
{
    auto m = model.lock();
    return m ? m->m_interactionDomain.sessionState.currentInteractionGeneration() : 0;
}

std::optional<app::CapturedFocus> QuilloModelLegacyEffectBridge::composeBeginInteraction(
    std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride)
{
    if (auto m = model.lock())
        return m->composeBeginInteraction(sessionID, std::move(frozenPolicyOverride));
    return std::nullopt;
}

void QuilloModelLegacyEffectBridge::pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason)
{
    if (auto m = model.lock())
        m->pushToTalkCancelInteraction(sessionID, reason);
}

void QuilloModelLegacyEffectBridge::composeCancelInteraction(std::uint64_t sessionID, const std::string &reason)
{
    if (auto m = model.lock())
        m->composeCancelInteraction(sessionID, reason);
}

// The two flags go through unchanged: the first concerns the compose session, the second whether
// the coordinator hears of the end.
void QuilloModelLegacyEffectBridge::finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                                      bool notifyCoordinator)
{
    if (auto m = model.lock())
        m->finishInteraction(sessionID, clearComposeSessionIfMatching, notifyCoordinator);
}

// None can mean that the model has gone or that its own preparation gave up, and the caller sees
// no difference.
QCoro::Task<std::optional<interaction::PushToTalkRecordingStartContext>>
QuilloModelLegacyEffectBridge::preparePushToTalkRecordingStart(std::uint64_t sessionID, std::uint64_t generation)
{
    auto m = model.lock();
    if (!m)
        co_return std::nullopt;
    // QCoro tasks start at the call, so the model's coroutine has already run to its first
    // suspension when the strong pointer is dropped. From there on it must guard its own use of
    // the model.
    auto task = m->preparePushToTalkRecordingStart(sessionID, generation);
    m.reset();
    co_return co_await std::move(task);
}

void QuilloModelLegacyEffectBridge::applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan,
                                                                      std::uint64_t sessionID)
{
    if (auto m = model.lock())
        m->applyPushToTalkRecordingStartPlan(plan, sessionID);
}

void QuilloModelLegacyEffectBridge::didReachCaptureReady(std::uint64_t sessionID)
{
    if (auto m = model.lock())
        m->didReachCaptureReady(sessionID);
}

// Two failures come back through the same error type: a fixed boundary error when the model has
// gone, and a translated one when the model cannot make a supplier.
Result<interaction::SessionTransportSupplier, async::Error> QuilloModelLegacyEffectBridge::makeSessionTransportSupplier(
    const std::shared_ptr<core::InferenceProvider> &provider)
{
    auto m = model.lock();
    if (!m)
        return tl::unexpected(interaction::interactionBoundaryUnavailableError());
    auto supplier = m->makeSessionTransportSupplier(provider);
    if (!supplier) {
        const auto &error = supplier.error();
        // The numeric kind is kept as the code and the description as the text, so a timeout
        // arrives as ErrorKind::Timeout without losing its original details.
        return tl::unexpected(
            async::Error{"InferenceError", int(error.kind()), errorKindOf(error), error.describe()});
    }
    // The explicit move is needed because the value sits inside the result object, where a plain
    // return would copy it.
    return std::move(*supplier);
}

// Without a model the request is destroyed on return, together with the stream and the callbacks
// it owns.
void QuilloModelLegacyEffectBridge::startManagedRealtimeSession(interaction::ManagedRealtimeSessionRequest request)
{
    if (auto m = model.lock())
        m->startManagedRealtimeSession(std::move(request));
}

QCoro::Task<std::optional<interaction::ComposeRecordingStartContext>>
QuilloModelLegacyEffectBridge::prepareComposeRecordingStart(std::uint64_t sessionID, std::uint64_t generation)
{
    auto m = model.lock();
    if (!m)
        co_return std::nullopt;
    auto task = m->prepareComposeRecordingStart(sessionID, generation);
    // Dropped before the await for the same reason as in the push-to-talk start: the wait may be
    // long and should not extend the model's life.
    m.reset();
    co_return co_await std::move(task);
}

void QuilloModelLegacyEffectBridge::presentComposeRecordingHUD(bool useStreamingHUD)
{
    if (auto m = model.lock())
        m->presentComposeRecordingHUD(useStreamingHUD);
}

void QuilloModelLegacyEffectBridge::applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan,
                                                                   std::uint64_t sessionID)
{
    if (auto m = model.lock())
        m->applyComposeRecordingStartPlan(plan, sessionID);
}

void QuilloModelLegacyEffectBridge::cancelDeferredSystemAudioMuteTask()
{
    if (auto m = model.lock())
        m->cancelDeferredSystemAudioMuteTask();
}

void QuilloModelLegacyEffectBridge::signalRealtimeReleaseAsync()
{
    if (auto m = model.lock())
        m->signalRealtimeReleaseAsync();
}

// The description is taken by value because a coroutine can outlive its caller's string; it is
// then moved on into the model's task.
QCoro::Task<> QuilloModelLegacyEffectBridge::handlePushToTalkStreamingStopFailure(std::uint64_t sessionID,
                                                                                 std::string errorDescription)
{
    auto m = model.lock();
    if (!m)
        co_return;
    auto task = m->handlePushToTalkStreamingStopFailure(sessionID, std::move(errorDescription));
    m.reset();
    co_await std::move(task);
}

QCoro::Task<> QuilloModelLegacyEffectBridge::finalizePushToTalkStreamingStop(std::uint64_t sessionID,
                                                                            bool useStreamingHUD)
{
    auto m = model.lock();
    if (!m)
        co_return;
    auto task = m->finalizePushToTalkStreamingStop(sessionID, useStreamingHUD);
    m.reset();
    co_await std::move(task);
}

void QuilloModelLegacyEffectBridge::handleNoSpeechDetected(std::uint64_t sessionID)
{
    if (auto m = model.lock())
        m->handleNoSpeechDetected(sessionID);
}

// The flag decides whether a matching compose session is cleared too; the model's own failure
// handlers pass false for push-to-talk and true for compose.
QCoro::Task<> QuilloModelLegacyEffectBridge::finalizeStreamingStopFailure(std::uint64_t sessionID,
                                                                         bool clearComposeSessionIfMatching)
{
    auto m = model.lock();
    if (!m)
        co_return;
    auto task = m->finalizeStreamingStopFailure(sessionID, clearComposeSessionIfMatching);
    m.reset();
    co_await std::move(task);
}

bool QuilloModelLegacyEffectBridge::hasActiveRecorderForStopRecording(std::uint64_t sessionID)
{
    auto m = model.lock();
    return m && m->hasActiveRecorderForStopRecording(sessionID);
}

// Null means the model has gone, so the result has to be tested before use.
std::shared_ptr<interaction::HotkeyRecordingStopRuntime> QuilloModelLegacyEffectBridge::recordingStopRuntime()
{
    auto m = model.lock();
    return m ? m->recordingStopRuntime() : nullptr;
}

QCoro::Task<> QuilloModelLegacyEffectBridge::handleComposeStreamingStopFailure(std::uint64_t sessionID,
                                                                              std::string errorDescription)
{
    auto m = model.lock();
    if (!m)
        co_return;
    auto task = m->handleComposeStreamingStopFailure(sessionID, std::move(errorDescription));
    m.reset();
    co_await std::move(task);
}

// Completes without effect when the model has gone, so an awaiting caller still resumes.
QCoro::Task<> QuilloModelLegacyEffectBridge::finalizeComposeStreamingStop(std::uint64_t sessionID,
                                                                         bool useStreamingHUD)
{
    auto m = model.lock();
    if (!m)
        co_return;
    auto task = m->finalizeComposeStreamingStop(sessionID, useStreamingHUD);
    m.reset();
    co_await std::move(task);
}

} // namespace quillo::orchestrator
