// Flows that answer neutrally for now: no recognition pass runs, no rewrite
// is made, no cloud-token refresh before a compose, every press passes the
// preflight, no compose processing HUD is shown. Each moves to its own topic
// file as the flow is built.
#include "quillo/orchestrator/QuilloModel.h"

namespace quillo::orchestrator {

// Recognition passes.

QCoro::Task<> QuilloModel::transcribeStreamingAndInsert(core::AudioChunkStream, AudioFormat,
                                                        std::shared_ptr<core::InferenceProvider>, TranscriptionOptions,
                                                        bool, std::uint64_t, std::optional<std::uint64_t>,
                                                        TranscriptionFailureInterceptor, ReleaseWaiter,
                                                        core::InferenceTrace)
{
    co_return;
}

QCoro::Task<> QuilloModel::transcribeStreamingAndCompose(core::AudioChunkStream, AudioFormat,
                                                         std::shared_ptr<core::InferenceProvider>, TranscriptionOptions,
                                                         bool, std::uint64_t, std::uint64_t,
                                                         TranscriptionFailureInterceptor, core::InferenceTrace)
{
    co_return;
}

QCoro::Task<> QuilloModel::transcribeAndInsert(std::filesystem::path, std::uint64_t,
                                               std::shared_ptr<core::InferenceProvider>, std::optional<std::uint64_t>)
{
    co_return;
}

QCoro::Task<> QuilloModel::transcribeAndCompose(std::filesystem::path, std::uint64_t, std::uint64_t)
{
    co_return;
}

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
