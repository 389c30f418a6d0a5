#pragma once
// The interaction coordinator's one port into the dictation model: preflight,
// policies, HUD, cues, recognition, insertion, logging and diagnostics are
// each one call here. The coordinator holds an InteractionBoundaryBridge,
// which forwards to the model while it exists and answers neutrally once it
// is gone. Main thread only.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "quillo/app/CapturedFocus.h"
#include "quillo/app/ComposeRecordingStartPlanner.h"
#include "quillo/app/FrozenSessionPolicy.h"
#include "quillo/app/InteractionReleaseStrategy.h"
#include "quillo/app/InteractionReliabilityStore.h"
#include "quillo/app/PushToTalkHotkeyStore.h"
#include "quillo/app/PushToTalkRecordingStartPlanner.h"
#include "quillo/async/Error.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/inference/transcribe/session/RecognitionSessionManager.h"
#include "quillo/interaction/HotkeyRecordingStopRuntime.h"
#include "quillo/interaction/InteractionSessionContinuing.h"
#include "quillo/interaction/ManagedRealtimeTranscriptionTarget.h"
#include "quillo/interaction/RecordingStartContext.h"

namespace quillo::interaction {

using inference::transcribe::session::SessionTransportSupplier;

// What a managed realtime recognition is started with.
struct ManagedRealtimeSessionRequest {
    audio::PcmChunkStream audioStream;
    std::shared_ptr<core::InferenceProvider> provider;
    SessionTransportSupplier transportSupplier;
    app::FrozenSessionPolicy policy;
    bool useStreamingHUD = false;
    app::InteractionReleaseStrategy releaseStrategy = app::InteractionReleaseStrategy::awaitHotkeyRelease;
    ManagedRealtimeTranscriptionTarget target;
    // Called once the recognition has started; keeps the pre-roll stream alive until then.
    std::function<void()> preRollBridgeRetainer;
    std::weak_ptr<InteractionSessionContinuing> continuation;
    SessionContinuationToken token;
};

class InteractionBoundary {
public:
    using State = app::PushToTalkHotkeyState;
    using Event = app::PushToTalkHotkeyEvent;
    using Effect = app::PushToTalkHotkeyEffect;
    using Phase = app::PushToTalkPhase;
    using FaultKind = app::InteractionReliabilityStore::HotkeyEffectFaultKind;

    virtual ~InteractionBoundary() = default;

    virtual void log(const std::string &message) = 0;
    // False when no interaction may start now; the model has shown why.
    virtual bool ensureReadyForTranscription() = 0;
    // Whether hotkey reports the listener has read are still waiting to be
    // delivered (it reads what has arrived first); none without a listener.
    virtual bool hotkeyReportsPending() { return false; }
    // Null provider: the current one.
    virtual app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider> provider) = 0;
    virtual void recordHotkeyReducerStep(const State &previous, const Event &event, const std::vector<Effect> &effects,
                                         const State &next) = 0;
    virtual void handleHotkeyPhaseChanged(const Phase &phase) = 0;
    // True once per armed fault, which it disarms.
    virtual bool consumeInjectedEffectFault(FaultKind kind) = 0;
    virtual std::optional<app::CapturedFocus> pushToTalkBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride) = 0;
    virtual std::uint64_t currentInteractionGeneration() = 0;
    virtual std::optional<app::CapturedFocus> composeBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride) = 0;
    virtual void pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason) = 0;
    virtual void composeCancelInteraction(std::uint64_t sessionID, const std::string &reason) = 0;
    virtual void finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                   bool notifyCoordinator) = 0;
    virtual QCoro::Task<std::optional<PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation) = 0;
    virtual void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan,
                                                   std::uint64_t sessionID) = 0;
    virtual void didReachCaptureReady(std::uint64_t sessionID) = 0;
    virtual Result<SessionTransportSupplier, async::Error> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &provider) = 0;
    virtual void startManagedRealtimeSession(ManagedRealtimeSessionRequest request) = 0;
    virtual QCoro::Task<std::optional<ComposeRecordingStartContext>> prepareComposeRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation) = 0;
    virtual void presentComposeRecordingHUD(bool useStreamingHUD) = 0;
    virtual void applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan, std::uint64_t sessionID) = 0;
    virtual void cancelDeferredSystemAudioMuteTask() = 0;
    virtual void signalRealtimeReleaseAsync() = 0;
    virtual QCoro::Task<> handlePushToTalkStreamingStopFailure(std::uint64_t sessionID,
                                                               std::string errorDescription) = 0;
    virtual QCoro::Task<> finalizePushToTalkStreamingStop(std::uint64_t sessionID, bool useStreamingHUD) = 0;
    virtual void handleNoSpeechDetected(std::uint64_t sessionID) = 0;
    virtual QCoro::Task<> finalizeStreamingStopFailure(std::uint64_t sessionID, bool clearComposeSessionIfMatching) = 0;
    // The answer is the model's own; it reports the anomaly and finishes itself.
    virtual bool hasActiveRecorderForStopRecording(std::uint64_t sessionID) = 0;
    virtual std::shared_ptr<HotkeyRecordingStopRuntime> recordingStopRuntime() = 0;
    virtual QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t sessionID,
                                                            std::string errorDescription) = 0;
    virtual QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t sessionID, bool useStreamingHUD) = 0;
};

// The error of makeSessionTransportSupplier() once the model is gone: domain
// "InteractionBoundary", code 1, "InteractionBoundary unavailable".
async::Error interactionBoundaryUnavailableError();

// The model's side, held weakly: every call is forwarded while the model
// lives; afterwards each answers neutrally (false, none, 0, the fallback
// policy "unavailable") and the transport supplier fails.
class InteractionBoundaryBridge final : public InteractionBoundary {
public:
    explicit InteractionBoundaryBridge(std::weak_ptr<InteractionBoundary> model) : m_model(std::move(model)) {}

    bool isModelAlive() const { return !m_model.expired(); }
    // Provider "unavailable", source fallback, push-to-talk watchdog 12 s,
    // compose unlimited, 15 s finalisations, 3 s connect timeout, 1 retry.
    static app::FrozenSessionPolicy fallbackPolicy();

    void log(const std::string &message) override;
    bool ensureReadyForTranscription() override;
    bool hotkeyReportsPending() override;
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider> provider) override;
    void recordHotkeyReducerStep(const State &previous, const Event &event, const std::vector<Effect> &effects,
                                 const State &next) override;
    void handleHotkeyPhaseChanged(const Phase &phase) override;
    bool consumeInjectedEffectFault(FaultKind kind) override;
    std::optional<app::CapturedFocus> pushToTalkBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride) override;
    std::uint64_t currentInteractionGeneration() override;
    std::optional<app::CapturedFocus> composeBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride) override;
    void pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason) override;
    void composeCancelInteraction(std::uint64_t sessionID, const std::string &reason) override;
    void finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching, bool notifyCoordinator) override;
    QCoro::Task<std::optional<PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation) override;
    void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan,
                                           std::uint64_t sessionID) override;
    void didReachCaptureReady(std::uint64_t sessionID) override;
    Result<SessionTransportSupplier, async::Error> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &provider) override;
    void startManagedRealtimeSession(ManagedRealtimeSessionRequest request) override;
    QCoro::Task<std::optional<ComposeRecordingStartContext>> prepareComposeRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation) override;
    void presentComposeRecordingHUD(bool useStreamingHUD) override;
    void applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &plan, std::uint64_t sessionID) override;
    void cancelDeferredSystemAudioMuteTask() override;
    void signalRealtimeReleaseAsync() override;
    QCoro::Task<> handlePushToTalkStreamingStopFailure(std::uint64_t sessionID,
                                                       std::string errorDescription) override;
    QCoro::Task<> finalizePushToTalkStreamingStop(std::uint64_t sessionID, bool useStreamingHUD) override;
    void handleNoSpeechDetected(std::uint64_t sessionID) override;
    QCoro::Task<> finalizeStreamingStopFailure(std::uint64_t sessionID, bool clearComposeSessionIfMatching) override;
    bool hasActiveRecorderForStopRecording(std::uint64_t sessionID) override;
    std::shared_ptr<HotkeyRecordingStopRuntime> recordingStopRuntime() override;
    QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t sessionID,
                                                    std::string errorDescription) override;
    QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t sessionID, bool useStreamingHUD) override;

private:
    std::weak_ptr<InteractionBoundary> m_model;
};

} // namespace quillo::interaction
