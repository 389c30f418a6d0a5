#include "quillo/core/UnavailableInferenceProvider.h"

namespace quillo::core {

QCoro::Task<bool> UnavailableInferenceProvider::isAvailable()
{
    co_return false;
}

TranscriptionPartStream UnavailableInferenceProvider::transcribe(AudioChunkStream audio, AudioFormat, TranscriptionOptions)
{
    // The audio is never read: dropping it tells its sender at once.
    { auto unread = std::move(audio); }
    return TranscriptionStream::make(
        [reason = m_reason](TranscriptionStreamContinuation, async::CancellationToken) -> QCoro::Task<TranscriptionProducerResult> {
            co_return fail(InferenceError::providerUnavailable(reason));
        });
}

} // namespace quillo::core
