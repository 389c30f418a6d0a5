#pragma once
// What the post-stop transcription needs of the dictation model. Main thread.
#include <qcoro/qcorotask.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "quillo/async/CancellationToken.h"
#include "quillo/core/InferenceProvider.h"
#include "quillo/hud/HUDPresenting.h"

namespace quillo::interaction {

class HotkeyRecordingStopRuntime {
public:
    virtual ~HotkeyRecordingStopRuntime() = default;

    // The interaction HUD's panel.
    virtual hud::HUDPresenting &interactionHUD() = 0;
    // The active sessions of the interaction session state; 0 when none.
    virtual std::uint64_t activeComposeSessionID() const = 0;
    virtual std::uint64_t activePushToTalkSessionID() const = 0;
    virtual bool isInteractionGenerationCurrent(std::uint64_t generation) const = 0;
    virtual void showThinkingHUD(const std::string &reason) = 0;
    // With a session it also arms that session's processing fail-safe.
    virtual void showComposeProcessingHUD(const std::string &reason, std::optional<std::uint64_t> sessionID) = 0;
    // Transcribe, post-process and insert (or rewrite and insert); return when
    // done and report their own failures. `cancel` (the stop task's) reaches
    // the recogniser and the rewrite.
    virtual QCoro::Task<> transcribeAndInsert(std::filesystem::path recordingURL, std::uint64_t generation,
                                              std::shared_ptr<core::InferenceProvider> providerOverride,
                                              std::optional<std::uint64_t> pushToTalkSessionID,
                                              async::CancellationToken cancel = {}) = 0;
    virtual QCoro::Task<> transcribeAndCompose(std::filesystem::path recordingURL, std::uint64_t generation,
                                               std::uint64_t sessionID, async::CancellationToken cancel = {}) = 0;
    virtual void finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                   bool notifyCoordinator) = 0;
};

} // namespace quillo::interaction
