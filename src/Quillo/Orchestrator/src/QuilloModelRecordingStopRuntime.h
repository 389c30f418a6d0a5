#pragma once
// What the coordinator's post-stop transcription reaches of the dictation
// model: the HUD, the active sessions and generation, the processing HUDs and
// the finish. Holds the model weakly; once it is gone the answers are empty
// (no session, no current generation) and the calls do nothing. Main thread.
#include <memory>

#include "quillo/interaction/HotkeyRecordingStopRuntime.h"

namespace quillo::orchestrator {

class QuilloModel;

class QuilloModelRecordingStopRuntime final : public interaction::HotkeyRecordingStopRuntime {
public:
    // The HUD outlives the model.
    QuilloModelRecordingStopRuntime(std::weak_ptr<QuilloModel> model, hud::HUDPresenting &hud)
        : m_model(std::move(model)), m_hud(hud)
    {
    }

    hud::HUDPresenting &interactionHUD() override;
    std::uint64_t activeComposeSessionID() const override;
    std::uint64_t activePushToTalkSessionID() const override;
    bool isInteractionGenerationCurrent(std::uint64_t generation) const override;
    void showThinkingHUD(const std::string &reason) override;
    void showComposeProcessingHUD(const std::string &reason, std::optional<std::uint64_t> sessionID) override;
    // The model's file recognition passes.
    QCoro::Task<> transcribeAndInsert(std::filesystem::path recordingURL, std::uint64_t generation,
                                      std::shared_ptr<core::InferenceProvider> providerOverride,
                                      std::optional<std::uint64_t> pushToTalkSessionID,
                                      async::CancellationToken cancel) override;
    QCoro::Task<> transcribeAndCompose(std::filesystem::path recordingURL, std::uint64_t generation,
                                       std::uint64_t sessionID, async::CancellationToken cancel) override;
    void finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                           bool notifyCoordinator) override;

private:
    std::weak_ptr<QuilloModel> m_model;
    hud::HUDPresenting &m_hud;
};

} // namespace quillo::orchestrator
