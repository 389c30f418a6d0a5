/*
 * Passes the calls of post-stop transcription on to the model, locking the weak reference anew for
 * each call that needs it. Queries and HUD updates hold the model just for the duration of the
 * call. The two transcription passes start the model's coroutine under the lock, then let go of
 * the model before awaiting it, so a long recognition is not what keeps the model alive through
 * this object.
 */
#include "QuilloModelRecordingStopRuntime.h"

#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

// Uses the stored reference, not the model, so it still works after the model is gone.
hud::HUDPresenting &QuilloModelRecordingStopRuntime::interactionHUD()
{
    return m_hud;
}

// 0 means no active compose session, and is also the answer once the model is gone.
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

// A model that is gone makes every generation stale, so work checking this after an await sees its
// result as outdated.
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

// If the model is already gone, the task completes at once without an error, and the recording is
// not transcribed.
QCoro::Task<> QuilloModelRecordingStopRuntime::transcribeAndInsert(std::filesystem::path recordingURL,
                                                                   std::uint64_t generation,
                                                                   std::shared_ptr<core::InferenceProvider> providerOverride,
                                                                   std::optional<std::uint64_t> pushToTalkSessionID,
                                                                   async::CancellationToken cancel)
{
    auto model = m_model.lock();
    if (!model)
        co_return;
    // QCoro tasks start eagerly, so this call already runs the pass up to its first suspension
    // while the model is locked. The task is kept in a local so that the lock can be dropped
    // between starting and awaiting.
    auto transcribing = model->transcribeAndInsert(std::move(recordingURL), generation, std::move(providerOverride),
                                                   pushToTalkSessionID, std::move(cancel));
    // Must come before the await: otherwise this frame would own the model until recognition ends.
    model.reset();
    co_await std::move(transcribing);
}

QCoro::Task<> QuilloModelRecordingStopRuntime::transcribeAndCompose(std::filesystem::path recordingURL,
                                                                    std::uint64_t generation, std::uint64_t sessionID,
                                                                    async::CancellationToken cancel)
{
    auto model = m_model.lock();
    if (!model)
        co_return;
    auto transcribing = model->transcribeAndCompose(std::move(recordingURL), generation, sessionID, std::move(cancel));
    // Released for the same reason as in transcribeAndInsert; the arguments have already been
    // moved into the running pass.
    model.reset();
    co_await std::move(transcribing);
}

void QuilloModelRecordingStopRuntime::finishInteraction(std::uint64_t sessionID, bool clearComposeSessionIfMatching,
                                                        bool notifyCoordinator)
{
    if (auto model = m_model.lock())
        model->finishInteraction(sessionID, clearComposeSessionIfMatching, notifyCoordinator);
}

} // namespace quillo::orchestrator
