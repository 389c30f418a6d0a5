// Flows that answer neutrally for now: no rewrite is made, no cloud-token
// refresh before a compose, every press passes the preflight, no compose
// processing HUD is shown. Each moves to its own topic
// file as the flow is built.
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

// Compose.

QCoro::Task<> QuilloModel::composeTranscriptionAndFinish(std::string, std::optional<core::TranscriptionPipelineContext>,
                                                         std::uint64_t, std::shared_ptr<core::TranscriptionTraceSpan>,
                                                         bool, core::InferenceTrace)
{
    co_return;
}

AIProviderConfig QuilloModel::selectedComposeProvider() const
{
    return {defaultComposeProviderId(), "Qwen Flash", OpenAIChatProviderConfig("", "")};
}

QCoro::Task<std::optional<rewrite::ChatCompletionRewriter>> QuilloModel::makeComposeRewriter()
{
    co_return std::nullopt;
}

QCoro::Task<bool> QuilloModel::refreshComposeCloudTokenIfNeeded(const std::string &)
{
    co_return false;
}

QCoro::Task<> QuilloModel::requestComposeCloudTokenRefreshIfNeeded(const std::string &)
{
    co_return;
}

void QuilloModel::showComposeProcessingHUD(const std::string &, std::optional<std::uint64_t>) {}

// Preflight.

bool QuilloModel::ensureReadyForTranscription()
{
    return true;
}

} // namespace quillo::orchestrator
