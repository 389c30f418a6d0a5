#include "QuilloModelRecordingStopRuntime.h"

#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

hud::HUDPresenting &QuilloModelRecordingStopRuntime::interactionHUD()
{
    return m_hud;
}

std::uint64_t QuilloModelRecordingStopRuntime::activeComposeSessionID() const
{
    auto model = m_model.lock();
    return model ? model->interactionDomain().sessionState.activeComposeSessionID() : 0;
}

std::uint64_t QuilloModelRecordingStopRuntime::activePushToTalkSessionID() const
{
    auto model = m_model.lock();
    return model ? model->interactionDomain().sessionState.activePushToTalkSessionID() : 0;
}

bool QuilloModelRecordingStopRuntime::isInteractionGenerationCurrent(std::uint64_t generation) const
{
    auto model = m_model.lock();
    return model && model->interactionDomain().sessionState.isInteractionGenerationCurrent(generation);
}

void QuilloModelRecordingStopRuntime::showThinkingHUD(const std::string &reason)
{
    if (auto model = m_model.lock())
        model->showThinkingHUD(reason);
}

void QuilloModelRecordingStopRuntime::showComposeProcessingHUD(const std::string &reason,
                                                               std::optional<std::uint64_t> sessionID)
{
    if (auto model = m_model.lock())
        model->showComposeProcessingHUD(reason, sessionID);
}

QCoro::Task<> QuilloModelRecordingStopRuntime::transcribeAndInsert(std::filesystem::path, std::uint64_t,
                                                                   std::shared_ptr<core::InferenceProvider>,
                                                                   std::optional<std::uint64_t>)
{
    co_return;
}

QCoro::Task<> QuilloModelRecordingStopRuntime::transcribeAndCompose(std::filesystem::path, std::uint64_t,
                                                                    std::uint64_t)
{
    co_return;
}

void QuilloModelRecordingStopRuntime::finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                                        bool notifyCoordinator)
{
    if (auto model = m_model.lock())
        model->finishInteraction(sessionID, clearComposeSessionIfMatching, notifyCoordinator);
}

} // namespace quillo::orchestrator
