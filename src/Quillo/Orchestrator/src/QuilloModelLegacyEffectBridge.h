/*
 * Lets interaction code drive the dictation model through an abstract boundary without owning it.
 * Each override locks the one weak pointer, forwards the call and gives a neutral answer if the
 * lock fails, so the object adds no state of its own and sets no order of calls. A neutral answer
 * is not reported as an error except by the transport supplier, so callers have to treat false,
 * none or null as an ordinary outcome.
 */
#pragma once
// The interaction coordinator's port into the dictation model. It holds the
// model weakly: the recording starts, the streaming stops, the transport
// supplier and the release signal are its own; every other call goes to the
// model operation of the same name. Once the model is gone the starts answer
// none, the stops and the release do nothing and the supplier fails. Made by
// the model only; main thread.
#include <memory>

#include "quillo/interaction/InteractionBoundary.h"

namespace quillo::orchestrator {

// A forward declaration is enough here, since a weak_ptr member may name an incomplete type; the
// full model header is needed only where the calls are made.
class QuilloModel;

class QuilloModelLegacyEffectBridge final : public interaction::InteractionBoundary {
public:
    // Explicit, so that a weak pointer does not turn into a bridge by accident. An expired pointer
    // is accepted and gives the neutral answers from the start.
    explicit QuilloModelLegacyEffectBridge(std::weak_ptr<QuilloModel> owner) : model(std::move(owner)) {}

    void log(const std::string &message) override;
    bool ensureReadyForTranscription() override;
    bool hotkeyReportsPending() override;
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider> provider) override;
    void recordHotkeyReducerStep(const State &previous, const Event &event, const std::vector<Effect> &effects,
                                 const State &next) override;
    void handleHotkeyPhaseChanged(const Phase &phase) override;
    // Not a plain query: a true answer also removes the pending fault.
    bool consumeInjectedEffectFault(FaultKind kind) override;
    std::optional<app::CapturedFocus> pushToTalkBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride) override;
    std::uint64_t currentInteractionGeneration() override;
    std::optional<app::CapturedFocus> composeBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> frozenPolicyOverride) override;
    void pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason) override;
    void composeCancelInteraction(std::uint64_t sessionID, const std::string &reason) override;
    void finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching, bool notifyCoordinator) override;
    // The task yields none if the session is no longer active, so a finished task does not mean
    // that a recording can start.
    QCoro::Task<std::optional<interaction::PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(
        std::uint64_t sessionID, std::uint64_t generation) override;
    void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &plan,
                                           std::uint64_t sessionID) override;
    void didReachCaptureReady(std::uint64_t sessionID) override;
    // The provider is passed by reference and may be null as far as this signature goes; the
    // outcome is a supplier or an async error.
    Result<interaction::SessionTransportSupplier, async::Error> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &provider) override;
    void startManagedRealtimeSession(interaction::ManagedRealtimeSessionRequest request) override;
    QCoro::Task<std::optional<interaction::ComposeRecordingStartContext>> prepareComposeRecordingStart(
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
    // May be null. Otherwise it is the model's single shared runtime, the same object on repeated
    // calls.
    std::shared_ptr<interaction::HotkeyRecordingStopRuntime> recordingStopRuntime() override;
    QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t sessionID,
                                                    std::string errorDescription) override;
    QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t sessionID, bool useStreamingHUD) override;

private:
    // Weak, so holding the bridge does not prolong the model's life. Code that adds a call should
    // lock it once, test the result and, in a coroutine, release the lock before awaiting.
    std::weak_ptr<QuilloModel> model;
};

} // namespace quillo::orchestrator
