/*
 * Connects a real interaction coordinator to a model under test and keeps a record of what passed
 * between them. Calls travel from the coordinator into the boundary, which locks a weak pointer to
 * the model and hands them on; once the model is gone they get an empty answer. Cancels are
 * written down before they are forwarded, so a test can check both the request and its effect on
 * the model. Steps that would open a recorder or a transport answer with nothing or an error. Call
 * install() before sending a key press, since that puts this boundary behind the model's
 * coordinator.
 */
#pragma once
// The interaction coordinator's port for tests of the model: every press may
// start, begins, cancels, finishes and the stop guard go to the model, and the
// recording starts prepare nothing (so a begun session keeps its runtime and
// never records). install() gives the model a coordinator over it.
#include <memory>
#include <string>
#include <vector>

#include "quillo/interaction/InteractionBoundary.h"
#include "quillo/interaction/InteractionCoordinator.h"
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator::testing {

// Holds the model weakly: the model adopts a coordinator that is itself given this boundary, so a
// strong pointer here could close an ownership cycle and keep the model alive after the test.
class EndFlowBoundary final : public interaction::InteractionBoundary {
public:
    explicit EndFlowBoundary(std::weak_ptr<QuilloModel> model) : m_model(std::move(model)) {}

    // A coordinator over a new boundary, adopted by the model.
    static std::shared_ptr<interaction::InteractionCoordinator> install(const std::shared_ptr<QuilloModel> &model,
                                                                        audio::AudioRecording &recorder,
                                                                        async::Clock &clock,
                                                                        std::shared_ptr<EndFlowBoundary> *boundary = nullptr)
    {
        // The shared pointer converts to a weak one here, so the port does not become another
        // owner of the model.
        auto port = std::make_shared<EndFlowBoundary>(model);
        // A test that wants to read `cancels` or `logs` passes a pointer and shares the very port
        // the coordinator uses; with null this step is skipped.
        if (boundary)
            *boundary = port;
        // The recorder and the clock come in by reference and are not owned here, so the test must
        // keep them alive for as long as the coordinator may use them.
        auto coordinator = interaction::InteractionCoordinator::make(port, recorder, {}, clock);
        model->adoptInteractionCoordinator(coordinator);
        return coordinator;
    }

    // One line per cancel request, oldest first, with both kinds in the same list: cancelling
    // push-to-talk session 7 for "released" adds "ptt 7 released", and a compose session adds
    // "compose 7 released".
    std::vector<std::string> cancels;

    std::vector<std::string> logs;
    void log(const std::string &message) override { logs.push_back(message); }
    bool ensureReadyForTranscription() override { return true; }
    app::FrozenSessionPolicy resolveFrozenSessionPolicy(std::shared_ptr<core::InferenceProvider>) override
    {
        // The provider is ignored, so the frozen policy is the same whichever recogniser is
        // selected.
        return interaction::InteractionBoundaryBridge::fallbackPolicy();
    }
    void recordHotkeyReducerStep(const State &, const Event &, const std::vector<Effect> &, const State &) override {}
    void handleHotkeyPhaseChanged(const Phase &) override {}
    bool consumeInjectedEffectFault(FaultKind) override { return false; }
    std::optional<app::CapturedFocus> pushToTalkBeginInteraction(
        std::uint64_t sessionID, std::optional<app::FrozenSessionPolicy> policy) override
    {
        // The locked pointer keeps the model alive until the call returns; a model that is gone
        // gives no captured focus.
        auto model = m_model.lock();
        return model ? model->pushToTalkBeginInteraction(sessionID, std::move(policy)) : std::nullopt;
    }
    std::uint64_t currentInteractionGeneration() override
    {
        auto model = m_model.lock();
        // Read from the model on each call rather than cached, so a generation change made by the
        // model shows at the next question.
        return model ? model->interactionDomain().sessionState.currentInteractionGeneration() : 0;
    }
    std::optional<app::CapturedFocus> composeBeginInteraction(std::uint64_t sessionID,
                                                              std::optional<app::FrozenSessionPolicy> policy) override
    {
        auto model = m_model.lock();
        return model ? model->composeBeginInteraction(sessionID, std::move(policy)) : std::nullopt;
    }
    void pushToTalkCancelInteraction(std::uint64_t sessionID, const std::string &reason) override
    {
        // Noted before the lock, so the request is kept even when the model no longer exists to
        // receive it.
        cancels.push_back("ptt " + std::to_string(sessionID) + " " + reason);
        if (auto model = m_model.lock())
            model->pushToTalkCancelInteraction(sessionID, reason);
    }
    void composeCancelInteraction(std::uint64_t sessionID, const std::string &reason) override
    {
        cancels.push_back("compose " + std::to_string(sessionID) + " " + reason);
        if (auto model = m_model.lock())
            model->composeCancelInteraction(sessionID, reason);
    }
    void finishInteraction(std::uint64_t sessionID, bool clearCompose, bool notify) override
    {
        // A finish leaves no entry in `cancels` or `logs`; its effect has to be checked on the
        // model.
        if (auto model = m_model.lock())
            model->finishInteraction(sessionID, clearCompose, notify);
    }
    QCoro::Task<std::optional<interaction::PushToTalkRecordingStartContext>> preparePushToTalkRecordingStart(
        std::uint64_t, std::uint64_t) override
    {
        co_return std::nullopt;
    }
    void applyPushToTalkRecordingStartPlan(const app::PushToTalkRecordingStartPlan &, std::uint64_t) override {}
    void didReachCaptureReady(std::uint64_t) override {}
    Result<interaction::SessionTransportSupplier, async::Error> makeSessionTransportSupplier(
        const std::shared_ptr<core::InferenceProvider> &) override
    {
        return tl::unexpected(interaction::interactionBoundaryUnavailableError());
    }
    void startManagedRealtimeSession(interaction::ManagedRealtimeSessionRequest) override {}
    QCoro::Task<std::optional<interaction::ComposeRecordingStartContext>> prepareComposeRecordingStart(
        std::uint64_t, std::uint64_t) override
    {
        co_return std::nullopt;
    }
    void presentComposeRecordingHUD(bool) override {}
    void applyComposeRecordingStartPlan(const app::ComposeRecordingStartPlan &, std::uint64_t) override {}
    void cancelDeferredSystemAudioMuteTask() override {}
    void signalRealtimeReleaseAsync() override {}
    QCoro::Task<> handlePushToTalkStreamingStopFailure(std::uint64_t, std::string) override { co_return; }
    QCoro::Task<> finalizePushToTalkStreamingStop(std::uint64_t, bool) override { co_return; }
    void handleNoSpeechDetected(std::uint64_t) override {}
    QCoro::Task<> finalizeStreamingStopFailure(std::uint64_t, bool) override { co_return; }
    bool hasActiveRecorderForStopRecording(std::uint64_t sessionID) override
    {
        auto model = m_model.lock();
        // The answer is the model's own, and false once it is gone.
        return model && model->hasActiveRecorderForStopRecording(sessionID);
    }
    std::shared_ptr<interaction::HotkeyRecordingStopRuntime> recordingStopRuntime() override { return nullptr; }
    QCoro::Task<> handleComposeStreamingStopFailure(std::uint64_t, std::string) override { co_return; }
    QCoro::Task<> finalizeComposeStreamingStop(std::uint64_t, bool) override { co_return; }

private:
    std::weak_ptr<QuilloModel> m_model;
};

} // namespace quillo::orchestrator::testing
