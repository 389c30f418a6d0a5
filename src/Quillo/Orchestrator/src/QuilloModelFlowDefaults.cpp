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

// Preflight.

bool QuilloModel::ensureReadyForTranscription()
{
    return true;
}

} // namespace quillo::orchestrator
